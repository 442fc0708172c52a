// The studio window's editor page with its timeline panel, offscreen over a scripted engine that
// holds a project with one clip and its peaks: the rows, the clip's waveform and the playhead are
// drawn, peaks are asked once per buffer and a drag of the clip reaches the engine as one move.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QTest>

#include "audio_editor/audio_editor_page.h"
#include "projects/find_spoken_dialog.h"
#include "projects/insert_mode_dialog.h"
#include "ui/kit/qm_controls.h"
#include "fakes.h"
#include "shell/app_menu_bar.h"
#include "shell/app_shell.h"
#include "state/app_providers.h"
#include "timeline_canvas/timeline_canvas.h"
#include "timeline_panel/clip_transcript.h"
#include "timeline_panel/timeline_panel.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "wiring/app_wiring.h"

#include <cstdlib>

using namespace qm::shell;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

int argc = 1;
char arg0[] = "app_shell_timeline_tests";
char* argv[] = {arg0, nullptr};
QApplication& app() {
    if (!qApp) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

constexpr std::uint32_t kBuffer = 5;
constexpr int kBlocks = 375;  // 2 s at 48 kHz in blocks of 256 frames

struct StudioRig {
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::state::ProviderContainer container;
    std::shared_ptr<qm::state::EngineStoreLink> link;
    std::unique_ptr<AppShell> shell;

    StudioRig() {
        app();
        link = qm::wiring::wireApp(container, connection);
        container.read(qm::state::appSettingsProvider)->update([](qm::persistence::AppSettings s) {
            s.setupSeen = true;
            return s;
        });
        ShellEngineHost host;
        host.hostState = [] { return qm::connection::EngineHostState{}; };
        host.supervisorState = [] { return qm::connection::SupervisorState::stopped; };
        host.bootstrap = [] {};
        shell = std::make_unique<AppShell>(container, host, 20);
        shell->resize(1200, 800);
        engine(make<proto::S2C_EngineStateChanged>([](auto& m) {
            m.running = true;
            m.sampleRate = 48000;
            m.blockFrames = 256;
        }));
        engine(make<proto::S2C_ProjectOpResult>([](auto& m) {
            m.op = 0;
            m.ok = true;
            m.name = "song";
        }));
        engine(make<proto::S2C_TrackListSnapshot>([](auto& m) {
            proto::TrackInfoDto t;
            t.id = 1;
            t.name = "Voice";
            t.heightPx = 200;
            m.tracks = {t};
        }));
        clipList();
        engine(make<proto::S2C_TransportSnapshot>([](auto& m) {
            m.running = true;
            m.sampleRate = 48000;
            m.timelinePlayheadSeconds = 4.0;
        }));
    }
    void engine(const proto::MessagePtr& m) { connection->allIncoming.publish(m); }
    // Shows the window and gives its timeline panel (none when the window shows none).
    qm::timeline_panel::TimelinePanel* showPanel() {
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get())) return nullptr;
        return shell->findChild<qm::timeline_panel::TimelinePanel*>();
    }
    // Track 0 holds one clip of the buffer, from 1 s to 3 s.
    void clipList() {
        engine(make<proto::S2C_ClipListSnapshot>([](auto& m) {
            proto::ClipDto c;
            c.id = 1;
            c.bufferId = kBuffer;
            c.timelineStart = 1.0;
            c.duration = 2.0;
            c.gain = 1.0;
            m.clips = {c};
        }));
    }
    int sent(const std::string& name) const {
        int n = 0;
        for (const auto& [type, fields] : connection->sent) n += type == name;
        return n;
    }
    void peaks() {
        // A loud first second and a quiet second one.
        engine(make<proto::S2C_AudioBufferPeaks>([](auto& m) {
            m.bufferId = kBuffer;
            m.channels = 1;
            m.sampleRate = 48000;
            m.totalFrames = 96000;
            m.blockFrames = 256;
            for (int i = 0; i < kBlocks; ++i) {
                const float level = i < kBlocks / 2 ? 0.9f : 0.1f;
                m.mins.push_back(-level);
                m.maxs.push_back(level);
            }
        }));
    }
};

// Rows of the clip body whose colour is close to the waveform's: the height of the drawn wave.
int waveHeightAt(const QImage& image, int x, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
        const QColor c = image.pixelColor(x, y);
        rows += c.red() > 200 && c.green() > 200 && c.blue() > 200;
    }
    return rows;
}

}  // namespace

TEST(TimelineWindow, DrawsTheProjectAndSendsADrag) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_EQ(r.shell->page(), AppPage::editor);
    ASSERT_TRUE(panel);
    auto* canvas = panel->canvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->width() > 100; }, 5000));
    EXPECT_EQ(r.sent("C2S_RequestAudioBufferPeaks"), 1);
    r.peaks();
    r.clipList();  // the same clip list again
    EXPECT_EQ(r.sent("C2S_RequestAudioBufferPeaks"), 1) << "peaks are asked once per buffer";

    auto& controller = panel->controller();
    auto& vm = controller.viewModel;
    vm.viewport.setVisibleRange(0, 48000 * 6);  // 6 s across the canvas
    vm.invalidateAll();
    QApplication::processEvents();
    const QImage image = panel->grab().toImage();
    if (const char* dir = std::getenv("QM_SCREENSHOT_DIR")) image.save(QString::fromUtf8(dir) + "/timeline_window.png");

    const QPoint origin = canvas->mapTo(panel, QPoint(0, 0));
    const double pxPerSecond = canvas->width() / 6.0;
    const auto& layout = vm.layout;
    const int top = origin.y() + static_cast<int>(layout.clipBodyTop(0));
    const int bottom = top + static_cast<int>(layout.clipBodyHeight(0));
    const int loud = origin.x() + static_cast<int>(1.4 * pxPerSecond);
    const int quiet = origin.x() + static_cast<int>(2.6 * pxPerSecond);
    const int loudRows = waveHeightAt(image, loud, top, bottom);
    const int quietRows = waveHeightAt(image, quiet, top, bottom);
    EXPECT_GT(loudRows, 5 * quietRows) << "the waveform follows its peaks";
    EXPECT_GT(quietRows, 0);
    const int playheadX = origin.x() + static_cast<int>(std::round(4.0 * pxPerSecond));
    bool playhead = false;
    for (int dx = -1; dx <= 1; ++dx) {
        const QColor c = image.pixelColor(playheadX + dx, bottom + 10);
        playhead = playhead || (c.red() > 200 && c.green() < 120);
    }
    EXPECT_TRUE(playhead) << "the playhead is drawn at 4 s";
    const QColor row = image.pixelColor(origin.x() + 5, top + 10);
    const QColor below = image.pixelColor(origin.x() + 5, origin.y() + static_cast<int>(layout.totalHeight(1)) + 20);
    EXPECT_NE(row, below) << "the track row is drawn over the background";

    // Drag the clip one second to the right.
    const int y = static_cast<int>(layout.clipBodyTop(0)) + 140;  // below the volume line
    const QPoint from(static_cast<int>(2.0 * pxPerSecond), y);
    const QPoint to(static_cast<int>(3.0 * pxPerSecond), y);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 5; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + (to - from) * i / 5), canvas->mapToGlobal(QPointF(from + (to - from) * i / 5)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    EXPECT_EQ(r.sent("C2S_MoveClip"), 0) << "a drag only previews";
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(r.sent("C2S_MoveClip"), 1);
    EXPECT_TRUE(r.container.read(qm::state::historyManagerProvider)->canUndo());
}

TEST(TimelineWindow, TranscriptDialogSeeksToAWord) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    qm::timeline::TimelineClip clip;
    clip.timelineStart = 1.0;
    clip.duration = 2.0;
    clip.transcript = {{0.5, 0.9, "hello", 0.9}};
    auto* route = qm::timeline_panel::showClipTranscriptDialog(panel, panel->controller(), clip);
    ASSERT_TRUE(route);
    QmButton* word = nullptr;
    for (auto* b : route->findChildren<QmButton*>())
        if (b->props().label == "hello") word = b;
    ASSERT_TRUE(word);
    word->props().onPressed();
    EXPECT_EQ(panel->controller().viewModel.viewport.playhead, 72000) << "1.5 s";
    EXPECT_EQ(r.connection->sent.back().first, "C2S_SetTimelinePlayhead");
    route->close(std::nullopt);

    clip.transcript.clear();
    auto* empty = qm::timeline_panel::showClipTranscriptDialog(panel, panel->controller(), clip);
    bool copyDisabled = false;
    for (auto* b : empty->findChildren<QmButton*>())
        if (b->props().label == "Copy") copyDisabled = !b->props().onPressed;
    EXPECT_TRUE(copyDisabled);
    bool noneText = false;
    for (auto* l : empty->findChildren<QLabel*>()) noneText = noneText || l->text() == "No transcript for this clip yet.";
    EXPECT_TRUE(noneText);
    empty->close(std::nullopt);
}

TEST(TimelineWindow, FindSpokenWordsFromTheMenuSelectsTheClip) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    r.clipList();
    r.engine(make<proto::S2C_ClipTranscriptSnapshot>([](auto& m) {
        m.clipId = 1;
        proto::ClipTranscriptWordDto w;
        w.text = "Welcome";
        m.words = {w};
    }));
    QCoreApplication::processEvents();
    auto* menuBar = r.shell->findChild<AppMenuBar*>();
    ASSERT_TRUE(menuBar);
    ASSERT_TRUE(menuBar->trigger(QStringLiteral("Edit"), QStringLiteral("Find Spoken Words...")));
    auto* dialog = r.shell->window()->findChild<qm::projects::FindSpokenDialog*>();
    ASSERT_TRUE(dialog);
    dialog->field()->setText(QStringLiteral("welcome"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Match 1 of 1"));
    EXPECT_EQ(panel->controller().editState().selectedClipIds, (std::set<std::int64_t>{1}));
    dialog->button(QStringLiteral("Close"))->props().onPressed();
}

TEST(TimelineWindow, EnterOpensTheAudioEditorAndItsDeleteSendsOneRange) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    r.clipList();
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->controller().selectAndScrollToClip(1));
    const int before = r.sent("C2S_DeleteTimeRange");
    panel->canvas()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(r.shell->window()->windowHandle(), Qt::Key_Return);
    QCoreApplication::processEvents();
    auto* page = r.shell->window()->findChild<qm::audio_editor::AudioEditorPage*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("Audio editor  -  clip 1, track 1"));
    page->setFocus();
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.sent("C2S_DeleteTimeRange") - before, 1);
    EXPECT_EQ(r.sent("C2S_DeleteClip"), 0) << "the arrangement's own keys stand aside";
    EXPECT_EQ(r.sent("C2S_ApplyClipFade"), 0) << "a whole-clip delete lays no fades";
    QTest::keyClick(page, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(r.shell->window()->findChild<qm::audio_editor::AudioEditorPage*>());
    EXPECT_FALSE(qm::audio_editor::audioEditorOpen());
}

TEST(TimelineWindow, KeysReachTheTimelineWhereverTheFocusIs) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    auto& controller = panel->controller();
    // A text field keeps its keys.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(field);
    QTest::keyClick(field, Qt::Key_R);
    EXPECT_EQ(controller.toolMode(), qm::timeline::ToolMode::move);
    auto* import = panel->findChild<QWidget*>("timeline-import");
    ASSERT_TRUE(import);
    import->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), import);
    QTest::keyClick(import, Qt::Key_R);
    EXPECT_EQ(controller.toolMode(), qm::timeline::ToolMode::razor);
    QTest::keyClick(import, Qt::Key_V);
    EXPECT_EQ(controller.toolMode(), qm::timeline::ToolMode::move);

    // A page that is not shown keeps its keys to itself.
    panel->hide();
    auto* other = new QPushButton(QStringLiteral("other"), r.shell.get());
    other->show();
    other->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), other);
    QTest::keyClick(other, Qt::Key_R);
    EXPECT_EQ(controller.toolMode(), qm::timeline::ToolMode::move);
    panel->show();
    import->setFocus(Qt::OtherFocusReason);

    controller.input().selectClip(1);
    const auto before = r.connection->sent.size();
    QTest::keyClick(import, Qt::Key_D, Qt::ControlModifier);
    ASSERT_GT(r.connection->sent.size(), before);
    EXPECT_EQ(r.connection->sent[before].first, "C2S_InsertClipFromBuffer") << "Mod+D duplicates the clip after its end";
    EXPECT_EQ(r.container.read(qm::state::historyManagerProvider)->undoLabel(), std::optional<std::string>("Duplicate Clip"));
}

TEST(TimelineWindow, DropsAskHowASingleFileGoesIn) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    // The studio asks with its "INSERT SOUND" dialog; a cancel imports nothing.
    ASSERT_TRUE(panel->chooseInsertMode);
    panel->importDropped({qm::timeline_panel::ImportFile{"first.wav", [] { return qm::protocol::Bytes{1}; }}}, 0, 1.0);
    auto* question = r.shell->window()->findChild<qm::projects::InsertModeDialog*>();
    ASSERT_TRUE(question);
    question->cancelButton()->props().onPressed();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.sent("C2S_ImportAudioFile"), 0);
    // The insert-mode question answered by the test.
    int asked = 0;
    std::optional<qm::timeline_panel::DropInsertMode> answer;
    panel->chooseInsertMode = [&](std::function<void(std::optional<qm::timeline_panel::DropInsertMode>)> done) {
        ++asked;
        done(answer);
    };
    const auto file = [](std::string name) { return qm::timeline_panel::ImportFile{std::move(name), [] { return qm::protocol::Bytes{1}; }}; };
    std::vector<std::string> notices;
    panel->controller().onNotice = [&](const std::string& text, bool) { notices.push_back(text); };

    // The menu's "Import Audio..." reaches the panel's picker.
    int picked = 0;
    panel->pickFiles = [&] {
        ++picked;
        return std::vector<qm::timeline_panel::ImportFile>{};
    };
    QmMenuItem importItem;
    auto* menuBar = r.shell->findChild<AppMenuBar*>();
    ASSERT_TRUE(menuBar);
    for (const auto& group : menuBar->builtGroups())
        for (const auto& item : group.items)
            if (item.label == "Import Audio...") importItem = item;
    ASSERT_TRUE(importItem.action);
    importItem.action();
    EXPECT_EQ(picked, 1);

    panel->importDropped({file("one.wav")}, 0, 1.0);  // dismissed
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(notices.empty()) << "a dismissed choice imports nothing and says nothing";
    panel->importDropped({file("a.wav"), file("b.wav")}, 0, 1.0);
    EXPECT_EQ(asked, 1) << "several files go in without a question";
    EXPECT_EQ(notices, (std::vector<std::string>{"Upload failed for a.wav: not supported by the fake", "Upload failed for b.wav: not supported by the fake"}));
    notices.clear();
    answer = qm::timeline_panel::DropInsertMode::cutAndFill;
    panel->importDropped({file("c.wav")}, 0, 1.0);
    EXPECT_EQ(asked, 2);
    // Cut-and-fill runs for the file; one byte has no length, so it reports its failure.
    EXPECT_EQ(notices, std::vector<std::string>{"Cut and Fill failed for c.wav"});
    EXPECT_FALSE(panel->controller().cutAndFillRunning());
}

TEST(TimelineWindow, TheRunningTakeIsDrawnOnItsArmedTrack) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    auto* canvas = panel->canvas();
    r.engine(make<proto::S2C_TrackListSnapshot>([](auto& m) {
        proto::TrackInfoDto t;
        t.id = 1;
        t.heightPx = 200;
        t.armed = true;
        m.tracks = {t};
    }));
    // A take that began at 4 s and has captured 1 s of loud audio.
    r.engine(make<proto::S2C_TransportSnapshot>([](auto& m) {
        m.running = true;
        m.recording = true;
        m.sampleRate = 48000;
        m.capturedSamples = 0;
        m.timelinePlayheadSeconds = 4.0;
    }));
    r.engine(make<proto::S2C_TransportSnapshot>([](auto& m) {
        m.running = true;
        m.recording = true;
        m.sampleRate = 48000;
        m.capturedSamples = 48000;
        m.timelinePlayheadSeconds = 5.0;
    }));
    for (std::uint64_t block = 0; block < 48000 / 256; ++block)
        r.engine(make<proto::S2C_WaveformPeak>([&](auto& m) {
            m.trackIndex = 0;
            m.recordingGeneration = 1;
            m.blockIndex = block;
            m.minVal = -0.8;
            m.maxVal = 0.8;
        }));
    auto& vm = panel->controller().viewModel;
    vm.viewport.setVisibleRange(0, 48000 * 6);
    vm.invalidateAll();
    QApplication::processEvents();
    const QImage image = canvas->grab().toImage();
    const double pxPerSecond = canvas->width() / 6.0;
    const int top = static_cast<int>(vm.layout.clipBodyTop(0));
    const int bottom = top + static_cast<int>(vm.layout.clipBodyHeight(0));
    EXPECT_GT(waveHeightAt(image, static_cast<int>(4.5 * pxPerSecond), top, bottom), 100) << "the live peaks of the take";
    EXPECT_EQ(waveHeightAt(image, static_cast<int>(5.5 * pxPerSecond), top, bottom), 0) << "nothing past what is captured";
}

TEST(TimelineWindow, AFadeHandleOfTheHoveredClipSetsItsFade) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    auto* canvas = panel->canvas();
    auto& vm = panel->controller().viewModel;
    vm.viewport.setVisibleRange(0, 48000 * 6);
    vm.invalidateAll();
    const double pxPerSecond = canvas->width() / 6.0;
    const QPointF over(2.0 * pxPerSecond, vm.layout.clipBodyTop(0) + 140);
    QMouseEvent hover(QEvent::MouseMove, over, canvas->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &hover);
    auto* handle = canvas->findChild<QWidget*>("fade-out-handle");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->toolTip(), "Drag to adjust this clip fade-out");
    EXPECT_NEAR(handle->geometry().right() + 1, 3.0 * pxPerSecond, 1.5) << "at the clip's end without a fade";

    const QPoint from = handle->rect().center();
    const QPoint to = from - QPoint(static_cast<int>(pxPerSecond / 2), 0);  // half a second to the left
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), handle->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    EXPECT_EQ(r.sent("C2S_ApplyClipFade"), 0) << "only a preview while dragging";
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_EQ(r.sent("C2S_ApplyClipFade"), 1);
    for (const auto& [type, fields] : r.connection->sent)
        if (type == "C2S_ApplyClipFade") {
            ASSERT_TRUE(fields.find("fadeIn"));
            EXPECT_FALSE(fields.find("fadeIn")->asBool());
        }
    EXPECT_EQ(r.container.read(qm::state::historyManagerProvider)->undoLabel(), std::optional<std::string>("Fade Out"));
}

TEST(TimelineWindow, ATrackpadPinchZoomsAtThePointer) {
    StudioRig r;
    auto* panel = r.showPanel();
    ASSERT_TRUE(panel);
    auto* canvas = panel->canvas();
    auto& vm = panel->controller().viewModel;
    vm.viewport.setVisibleRange(0, 48000 * 6);
    const QPointF at(canvas->width() / 2.0, 50);
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, canvas->mapToGlobal(at), at, 0.5, {}, {});
    QApplication::sendEvent(canvas, &zoom);
    EXPECT_NEAR(static_cast<double>(vm.viewport.visibleEnd() - vm.viewport.visibleStart), 48000 * 6 / 1.5, 2);
    EXPECT_NEAR(static_cast<double>(vm.viewport.visibleStart + vm.viewport.visibleEnd()) / 2, 48000 * 3, 48) << "around the pointer";
}
