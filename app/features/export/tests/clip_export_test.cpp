// The clip render: its request and command line, the launcher over a fake engine program and
// the real one, the runner's queue with cancel and retry, the WAV rate reader and the
// controller's refusals.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "export/clip_export_controller.h"
#include "fakes.h"
#include "state/app_providers.h"
#include "wiring/app_wiring.h"

using namespace qm::exporting;

namespace {

void app() {
    static int argc = 1;
    static char arg0[] = "app_export_tests";
    static char* argv[] = {arg0, nullptr};
    // One application for the whole executable: the dialog tests need widgets.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

ClipExportItem item(const std::string& id, const std::string& scenario) {
    ClipExportItem i;
    i.id = id;
    i.name = "clip-" + id;
    i.inputPath = scenario;
    i.region = {0, 100};
    return i;
}

const ClipExportPreset& preset() { return builtInClipExportPresets().front(); }

// Runs the queue and waits for its end.
void runAll(ClipExportRunner& runner, const std::function<void(ClipExportRunner&, ClipExportRunner::Done)>& how = {}) {
    bool over = false;
    const auto done = [&over](std::optional<std::string>) { over = true; };
    if (how)
        how(runner, done);
    else
        runner.runQueued(preset(), "/projects/demo", done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return over; }, 60000));
}

QByteArray wavHeader(std::uint32_t rate) {
    QByteArray b("RIFF\0\0\0\0WAVEfmt ", 16);
    const auto le = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    };
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(rate, 4);
    le(rate * 2, 4);
    le(2, 2);
    le(16, 2);
    b.append("data", 4);
    le(0, 4);
    return b;
}

}  // namespace

TEST(ClipRender, RequestAndCommandLine) {
    qm::timeline::TimelineClip clip;
    clip.id = 7;
    clip.sourceOffset = 1.5;
    clip.duration = 2;
    qm::timeline::TimelineClip empty = clip;
    empty.id = 8;
    empty.duration = 0;
    const auto items = clipExportItems({clip, empty}, " /in/source.wav ", 44100);
    ASSERT_EQ(items.size(), 1u);
    const auto request = buildClipRenderRequest(items[0], preset(), "/projects/demo");
    EXPECT_EQ(request.dump(),
              R"({"schema":"veln.studio-clip-render","version":1,"project":"/projects/demo","input":"/in/source.wav",)"
              R"("regionFrames":[66150,154350],"track":"selected","bus":"selected","tailMs":4000,"preRollMs":100,)"
              R"("format":{"channels":1,"sampleRate":48000,"sampleFormat":"pcm24"},"presetHash":"studio-full-fx-v1"})");
    auto withSnapshot = items[0];
    withSnapshot.captureFxSnapshot = true;
    withSnapshot.fxSnapshot = std::vector<nlohmann::json>{{{"chain", 1}}};
    const auto second = buildClipRenderRequest(withSnapshot, builtInClipExportPresets()[1], "");
    EXPECT_EQ(second["captureFxSnapshot"], true);
    EXPECT_EQ(second["fxSnapshot"].dump(), R"([{"chain":1}])");
    EXPECT_EQ(second["format"]["channels"], 2);

    EXPECT_EQ(clipRenderArguments({"/w/cancel", "/o/a.wav", "/w/report.json", "/w/request.json"}),
              (QStringList{"--render-clip", "--request", "/w/request.json", "--out", "/o/a.wav", "--report", "/w/report.json",
                           "--cancel-file", "/w/cancel"}));
    EXPECT_EQ(defaultClipExportName(items[0], preset(), "/out"), "/out/clip-7-7-studio-full-fx-v1.wav");
    auto blank = items[0];
    blank.name = "   ";
    EXPECT_EQ(defaultClipExportName(blank, preset(), "/out"), "/out/7-studio-full-fx-v1.wav");
    blank.name = "..a  b__.";
    EXPECT_EQ(defaultClipExportName(blank, preset(), "/out"), "/out/a_b-7-studio-full-fx-v1.wav");
}

TEST(ClipRender, LaunchersThatCannotRun) {
    app();
    QTemporaryDir dir;
    ClipRenderPaths paths{dir.filePath("cancel").toStdString(), dir.filePath("o.wav").toStdString(),
                          dir.filePath("report.json").toStdString(), dir.filePath("request.json").toStdString()};
    for (std::shared_ptr<ClipRenderLauncher> launcher :
         {std::shared_ptr<ClipRenderLauncher>(std::make_shared<NoClipRenderLauncher>()),
          std::shared_ptr<ClipRenderLauncher>(std::make_shared<ProcessClipRenderLauncher>(dir.filePath("no-such-program")))}) {
        std::optional<ClipRenderOutcome> outcome;
        launcher->run(paths, [&](ClipRenderOutcome o) { outcome = o; });
        EXPECT_FALSE(outcome);  // always on a later turn
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(outcome->exitCode, -1);
        EXPECT_EQ(outcome->report["ok"], false);
    }
    std::optional<ClipRenderOutcome> none;
    NoClipRenderLauncher().run(paths, [&](ClipRenderOutcome o) { none = o; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return none.has_value(); }, 30000));
    EXPECT_EQ(none->report["error"], "No audio engine program to run.");
}

TEST(ClipExportRunner, OutcomesOfTheFakeProgram) {
    app();
    QTemporaryDir work, out;
    auto launcher = std::make_shared<ProcessClipRenderLauncher>(QStringLiteral(QM_FAKE_CLIP_RENDER));
    ClipExportRunner runner(launcher, work.path().toStdString());
    struct Case {
        const char* scenario;
        ClipExportStatus status;
        std::string message;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"ok", ClipExportStatus::done, "96000 frames", {}},
        {"exit0-without-ok", ClipExportStatus::failed, "The render failed (exit 0).", {}},
        {"exit6", ClipExportStatus::cancelled, "Cancelled. The existing file, if any, was not touched.", {}},
        {"stderr", ClipExportStatus::failed, "boom", {}},
        {"warnings-numbers", ClipExportStatus::done, "5 frames", {"1.5", "clipped"}},
        {"warnings-text", ClipExportStatus::failed, "Could not run the render: the report's warnings are not a list", {}},
    };
    std::vector<ClipExportItem> items;
    for (std::size_t i = 0; i < cases.size(); ++i) items.push_back(item(std::to_string(i), cases[i].scenario));
    runner.prepare(items, preset(), (out.path() + "/clips").toStdString());
    runAll(runner);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& r = runner.results()[i];
        EXPECT_EQ(r.status, cases[i].status) << cases[i].scenario;
        EXPECT_EQ(r.message, cases[i].message) << cases[i].scenario;
        EXPECT_EQ(r.warnings, cases[i].warnings) << cases[i].scenario;
        EXPECT_EQ(r.attempts, 1);
    }
    const auto& ok = runner.results()[0];
    EXPECT_EQ(ok.frames, 96000);
    EXPECT_EQ(ok.peakDbfs, -3.5);
    EXPECT_TRUE(ok.tailTruncated);
    EXPECT_EQ(ok.report["extra"], 1);  // unknown members are kept
    EXPECT_TRUE(QFile::exists(QString::fromStdString(ok.outputPath)));  // the work folder's link to it was not followed
    // Every work folder is gone.
    EXPECT_TRUE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ClipExportRunner, CancelDuringTheSecondOfFourAndRetry) {
    app();
    QTemporaryDir work, out;
    auto launcher = std::make_shared<ProcessClipRenderLauncher>(QStringLiteral(QM_FAKE_CLIP_RENDER));
    ClipExportRunner* self = nullptr;
    bool cancelSent = false;
    ClipExportRunner runner(launcher, work.path().toStdString(), [&](const ClipExportRunner::Results& results) {
        if (!cancelSent && results.size() == 4 && results[1].status == ClipExportStatus::running) {
            cancelSent = true;
            self->cancel();
        }
    });
    self = &runner;
    runner.prepare({item("1", "ok"), item("2", "wait-for-cancel"), item("3", "ok"), item("4", "ok")}, preset(), out.path().toStdString());
    bool secondRunReturned = false;
    runAll(runner, [&](ClipExportRunner& r, ClipExportRunner::Done done) {
        r.runQueued(preset(), "/p", std::move(done));
        r.runQueued(preset(), "/p", [&](std::optional<std::string>) { secondRunReturned = true; });  // joins nothing
    });
    EXPECT_TRUE(secondRunReturned);
    const auto& r = runner.results();
    EXPECT_EQ(r[0].status, ClipExportStatus::done);
    EXPECT_EQ(r[1].status, ClipExportStatus::cancelled);
    EXPECT_EQ(r[1].message, "Cancelled. The existing file, if any, was not touched.");
    for (int i : {2, 3}) {
        EXPECT_EQ(r[i].status, ClipExportStatus::cancelled);
        EXPECT_EQ(r[i].message, "Cancelled before it started.");
        EXPECT_EQ(r[i].attempts, 0);
    }
    runAll(runner, [](ClipExportRunner& r, ClipExportRunner::Done done) { r.retryFailed(preset(), "/p", std::move(done)); });
    EXPECT_EQ(runner.results()[1].status, ClipExportStatus::done);
    EXPECT_EQ(runner.results()[2].status, ClipExportStatus::done);
    EXPECT_EQ(runner.results()[3].status, ClipExportStatus::done);
    EXPECT_EQ(runner.results()[0].attempts, 1);
    EXPECT_EQ(runner.results()[2].attempts, 1);
    EXPECT_EQ(runner.results()[1].attempts, 2);
}

TEST(ClipExportRunner, TimeOutKillsASleeper) {
    app();
    QTemporaryDir work, out;
    auto launcher = std::make_shared<ProcessClipRenderLauncher>(QStringLiteral(QM_FAKE_CLIP_RENDER), std::chrono::seconds(1));
    ClipExportRunner runner(launcher, work.path().toStdString());
    runner.prepare({item("1", "sleep")}, preset(), out.path().toStdString());
    runAll(runner);
    const auto& r = runner.results()[0];
    EXPECT_EQ(r.status, ClipExportStatus::failed);
    EXPECT_EQ(r.errorCode, "timeout");
    EXPECT_EQ(r.message, "The render did not finish in 0 minutes and was stopped.");
    EXPECT_EQ(r.report["partial"], true);  // the partial report's other members survive
}

TEST(ClipExportRunner, TheEngineProgramsReportReachesItsRow) {
    app();
    QTemporaryDir work, out;
    auto launcher = std::make_shared<ProcessClipRenderLauncher>(QStringLiteral(QM_ENGINE_PROGRAM));
    ClipExportRunner runner(launcher, work.path().toStdString());
    runner.prepare({item("1", "/in/source.wav")}, preset(), out.path().toStdString());
    runAll(runner);
    const auto& r = runner.results()[0];
    // The engine program's own sentence reaches the row, which never reads as written.
    EXPECT_EQ(r.status, ClipExportStatus::failed);
    EXPECT_EQ(r.message.rfind("The project could not be read: ", 0), 0u) << r.message;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(r.outputPath)));
}

TEST(ClipExport, ReadWavSampleRate) {
    EXPECT_EQ(readWavSampleRate(QByteArray(20, 'x')), std::nullopt);
    EXPECT_EQ(readWavSampleRate(wavHeader(44100)), 44100);
    // A chunk of odd size before "fmt ": its pad byte is skipped.
    QByteArray odd = wavHeader(48000);
    odd.insert(12, QByteArray("LIST\x03\0\0\0abc\0", 12));
    EXPECT_EQ(readWavSampleRate(odd), 48000);
    // "fmt " starting less than 16 bytes before the end of the bytes read.
    EXPECT_EQ(readWavSampleRate(odd.left(24 + 15)), std::nullopt);
    EXPECT_EQ(readWavSampleRate(odd.left(24 + 16)), 48000);
    // A huge chunk size ends the walk instead of wrapping it.
    QByteArray huge = wavHeader(44100);
    huge.insert(12, QByteArray("JUNK\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(readWavSampleRate(huge), std::nullopt);
    QByteArray notWave = wavHeader(44100);
    notWave[8] = 'X';
    EXPECT_EQ(readWavSampleRate(notWave), std::nullopt);

    const auto target = clipExportTargetFromMixExport({"/a/b/c/mix.wav"});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->outDir, "/a/b/c/clips");
    EXPECT_EQ(target->projectPath, "/a");
    EXPECT_EQ(clipExportTargetFromMixExport({"/c/mix.wav"})->projectPath, "");
    EXPECT_FALSE(clipExportTargetFromMixExport({"mix.wav"}));
}

TEST(ClipExportController, RefusalsInOrderAndRenaming) {
    app();
    auto connection = std::make_shared<qm::state::test::FakeConnection>();
    qm::state::ProviderContainer container;
    container.overrideWith(clipRenderLauncherProvider, std::shared_ptr<ClipRenderLauncher>());
    auto link = qm::wiring::wireApp(container, connection);
    auto c = container.read(clipExportProvider);
    c->start();
    EXPECT_EQ(c->state().notice, "Nothing to export.");
    c->prepare({item("1", "ok")});
    EXPECT_EQ(c->state().notice, "");
    c->start();
    EXPECT_EQ(c->state().notice, "Choose the saved project folder first: its FX chains are what the render uses.");
    c->setPaths(std::string("/p"), std::nullopt);
    c->start();
    EXPECT_EQ(c->state().notice, "Choose an output folder.");
    c->setPaths(std::nullopt, std::string("/out"));
    EXPECT_EQ(c->state().results[0].outputPath, "/out/clip-1-1-studio-full-fx-v1.wav");  // renamed by the new folder
    c->setPreset(builtInClipExportPresets()[1]);
    EXPECT_EQ(c->state().results[0].outputPath, "/out/clip-1-1-studio-fx-stereo-v1.wav");
    c->start();
    EXPECT_EQ(c->state().notice, "The audio engine program was not found on this computer, so a clip cannot be rendered here.");
    EXPECT_FALSE(c->state().running);
    EXPECT_EQ(c->state().summary(), "0 of 1 written");
}
