// The export screens offscreen over a scripted engine connection: "EXPORT AUDIO" with a running
// job, "EXPORTS" empty and with a job, "EXPORT CLIP" with result rows, and the folder opener.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include "export/export_dialogs.h"
#include "export/export_folder_opener.h"
#include "fakes.h"
#include "state/app_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "wiring/app_wiring.h"

using namespace qm::exporting;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

QApplication& uiApp() {
    static int argc = 1;
    static char arg0[] = "app_export_tests";
    static char* argv[] = {arg0, nullptr};
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) new QApplication(argc, argv);
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

class RecordingOpener : public ExportFolderOpener {
public:
    bool open(const std::string& folder) override {
        opened.push_back(folder);
        return true;
    }
    std::vector<std::string> opened;
};

struct Rig {
    QApplication& application = uiApp();
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::state::ProviderContainer container;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<qm::state::EngineStoreLink> link;
    QWidget window;

    Rig() {
        uiApp();
        container.overrideWith(exportFolderOpenerProvider, std::shared_ptr<ExportFolderOpener>(opener));
        container.overrideWith(engineDataDirProvider, std::function<std::string()>([] { return std::string("/data/engine"); }));
        link = qm::wiring::wireApp(container, connection);
        window.resize(900, 640);
        window.show();
    }
    void progress(std::uint64_t id, std::uint32_t completed, std::uint32_t total) {
        connection->allIncoming.publish(make<proto::S2C_ExportProgress>([&](auto& m) {
            m.jobId = id;
            m.completed = completed;
            m.total = total;
        }));
    }
    void clips() {
        connection->allIncoming.publish(make<proto::S2C_ClipListSnapshot>([](auto& m) {
            m.trackIndex = 0;
            proto::ClipDto clip;
            clip.id = 1;
            clip.duration = 2;
            m.clips = {clip};
        }));
    }
    void shot(const QString& name) {
        QCoreApplication::processEvents();  // shows the new rows
        QCoreApplication::processEvents();  // lays the dialog out for them
        QDir().mkpath(QStringLiteral(QM_BINARY_DIR "/screenshots"));
        EXPECT_TRUE(window.grab().save(QStringLiteral(QM_BINARY_DIR "/screenshots/") + name));
    }
    QmButton* button(QmDialogRoute* route, const char* name) { return route->findChild<QmButton*>(name); }
    QString status(QmDialogRoute* route) { return route->findChild<QmDialog*>()->statusLabel()->text(); }
};

}  // namespace

TEST(ExportAudioDialog, NoAudioThenAJobAndAnExportThatCouldNotLeave) {
    Rig r;
    auto* route = showExportDialog(&r.window, r.container);
    EXPECT_EQ(r.status(route), "No audio clips available to export yet.");
    EXPECT_FALSE(r.button(route, "export-start")->props().onPressed);
    r.clips();
    r.progress(4, 1, 2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(route->findChild<QLabel*>("export-job-label-4"));
    EXPECT_EQ(route->findChild<QLabel*>("export-job-label-4")->text(), "Current project - 50% (1/2)");
    EXPECT_EQ(r.status(route), "Exporting...");
    r.shot("export_audio_with_job.png");
    route->findChild<QmButton*>("export-job-cancel-4")->props().onPressed();
    ASSERT_EQ(r.connection->sent.back().first, "C2S_CancelExport");

    // All formats off: nothing can start.
    for (auto* box : route->findChildren<QCheckBox*>()) box->setChecked(false);
    EXPECT_FALSE(r.button(route, "export-start")->props().onPressed);
    route->findChild<QCheckBox*>("export-format-opus")->setChecked(true);
    ASSERT_TRUE(r.button(route, "export-start")->props().onPressed);
    QPointer<QmDialogRoute> guard(route);
    r.connection->refuse.insert("C2S_ExportAudio");
    r.button(route, "export-start")->props().onPressed();
    ASSERT_TRUE(guard);  // stays, with the reason
    EXPECT_EQ(r.status(route), "The audio engine is not connected.");
    r.connection->refuse.clear();
    r.button(route, "export-start")->props().onPressed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }, 5000));
    const auto& sent = r.connection->sent.back();
    EXPECT_EQ(sent.first, "C2S_ExportAudio");
    EXPECT_EQ(sent.second.find("opus")->toString(), "true");
    EXPECT_EQ(sent.second.find("wav")->toString(), "false");
}

TEST(BackgroundExportsDialog, EmptyThenAJobWithCancel) {
    Rig r;
    auto* route = showBackgroundExportsDialog(&r.window, r.container);
    ASSERT_TRUE(route->findChild<QLabel*>("exports-empty"));
    EXPECT_EQ(route->findChild<QLabel*>("exports-empty")->text(), "No exports are currently running.");
    EXPECT_FALSE(r.button(route, "exports-cancel-all")->props().onPressed);
    r.shot("exports_empty.png");
    r.button(route, "exports-show-folder")->props().onPressed();
    EXPECT_EQ(r.opener->opened, std::vector<std::string>{"/data/engine/projects"});

    r.progress(9, 6, 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(route->findChild<QLabel*>("exports-percent-9")->text(), "100%");
    route->findChild<QmButton*>("exports-cancel-9")->props().onPressed();
    QCoreApplication::processEvents();
    EXPECT_EQ(route->findChild<QmButton*>("exports-cancel-9")->props().label, "Cancelling...");
    EXPECT_FALSE(route->findChild<QmButton*>("exports-cancel-9")->props().onPressed);
    r.button(route, "exports-cancel-all")->props().onPressed();
    EXPECT_EQ(r.connection->sent.size(), 2u);

    // A remote engine: where its files are, and no folder to show here.
    r.container.read(qm::state::appSettingsProvider)->update([](qm::persistence::AppSettings s) {
        s.connectionMode = qm::persistence::ConnectionMode::remote;
        s.remoteHost = "10.0.0.5";
        return s;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(route->findChild<QLabel*>("exports-remote-folder")->text(), "Exports are saved on 10.0.0.5, the engine computer.");
    EXPECT_FALSE(r.button(route, "exports-show-folder")->isVisibleTo(route));
    EXPECT_FALSE(r.button(route, "exports-copy-path")->isVisibleTo(route));
}

TEST(ClipExportDialog, RowsOfARunThroughTheEngineProgram) {
    Rig r;
    QTemporaryDir dir;
    QFile wav(dir.filePath("source.wav"));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    QByteArray header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0", 44);
    wav.write(header);
    wav.close();
    std::vector<qm::timeline::TimelineClip> clips(3);
    for (int i = 0; i < 3; ++i) {
        clips[i].id = 10 + i;
        clips[i].sourceOffset = 1.5;
        clips[i].duration = i == 2 ? 0 : 2;
    }
    r.container.overrideWith(clipRenderLauncherProvider,
                             std::shared_ptr<ClipRenderLauncher>(std::make_shared<ProcessClipRenderLauncher>(QStringLiteral(QM_ENGINE_PROGRAM))));
    auto* route = showClipExportDialog(&r.window, r.container, clips);
    EXPECT_TRUE(route->findChild<QLabel*>("clip-export-intro")->text().startsWith("3 clip(s) selected."));
    route->findChild<QLineEdit*>("clip-export-source")->setText(dir.filePath("missing.wav"));
    EXPECT_EQ(r.status(route), "File not found.");
    route->findChild<QLineEdit*>("clip-export-source")->setText(wav.fileName());
    auto c = r.container.read(clipExportProvider);
    ASSERT_EQ(c->state().results.size(), 2u);
    EXPECT_EQ(c->state().results[0].item.region, (std::pair<std::int64_t, std::int64_t>{66150, 154350}));
    r.button(route, "clip-export-start")->props().onPressed();
    EXPECT_EQ(c->state().notice, "Choose the saved project folder first: its FX chains are what the render uses.");
    route->findChild<QLineEdit*>("clip-export-project")->setText(dir.filePath("project"));
    c->setPaths(dir.filePath("project").toStdString(), dir.filePath("out").toStdString());
    r.button(route, "clip-export-start")->props().onPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->state().running; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(route->findChild<QLabel*>("clip-export-status-10")->text(), "Failed");
    EXPECT_TRUE(route->findChild<QLabel*>("clip-export-text-10")->text().contains("The project could not be read"));
    EXPECT_EQ(r.status(route), "0 of 2 written -- 2 failed");
    EXPECT_TRUE(r.button(route, "clip-export-retry-failed")->isVisibleTo(route));
    r.shot("export_clip_rows.png");
}

TEST(ExportFolderOpener, OnlyAnExistingAbsoluteFolder) {
    uiApp();
    QTemporaryDir dir;
    std::vector<QString> shown;
    SystemExportFolderOpener opener([&](const QString& folder) {
        shown.push_back(folder);
        return true;
    });
    EXPECT_FALSE(opener.open("relative/folder"));
    EXPECT_FALSE(opener.open(""));
    const auto nested = dir.filePath("p/export").toStdString();
    EXPECT_TRUE(opener.open(nested));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(nested)).isDir());
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(opener.open(dir.filePath("plain").toStdString()));
    EXPECT_EQ(shown, std::vector<QString>{QString::fromStdString(nested)});
}

TEST(ExportFileDragTile, OffersAnExistingFileOnly) {
    uiApp();
    QTemporaryDir dir;
    QFile file(dir.filePath("mix.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ExportFileDragTile present(file.fileName());
    std::unique_ptr<QMimeData> data(present.dragData());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(file.fileName())});
    ExportFileDragTile gone(dir.filePath("gone.wav"));
    EXPECT_EQ(gone.dragData(), nullptr);
}

TEST(ExportAudioDialog, SelectedClipsLeadToTheClipDialog) {
    Rig r;
    qm::timeline::TimelineClip clip;
    clip.id = 3;
    clip.duration = 1;
    r.container.overrideWith(selectedTimelineClipsProvider, std::function<std::vector<qm::timeline::TimelineClip>()>([clip] {
                                 return std::vector<qm::timeline::TimelineClip>{clip};
                             }));
    auto* route = showExportDialog(&r.window, r.container);
    QPointer<QmDialogRoute> guard(route);
    ASSERT_TRUE(route->findChild<QmButton*>("export-selected-clip"));
    route->findChild<QmButton*>("export-selected-clip")->props().onPressed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }, 5000));
    auto* clips = QmDialogRoute::topmost();
    ASSERT_TRUE(clips);
    EXPECT_TRUE(clips->findChild<QLabel*>("clip-export-intro")->text().startsWith("1 clip(s) selected."));
    clips->close(std::nullopt);
}
