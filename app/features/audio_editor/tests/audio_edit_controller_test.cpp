// The audio edit controller over a real timeline panel controller: its commands land in a
// recording sink, its waits on a manual scheduler, the engine's answers are scripted app states.

#include "audio_editor/audio_edit_controller.h"
#include "audio_editor/engine_library_link.h"

#include "panel_fixture.h"
#include "timeline/locators.h"

#include <QFile>

namespace {

using namespace qm::audio_editor;
using namespace qm::timeline_panel;
using namespace qm::timeline_panel::test;
using namespace std::chrono_literals;

class EditTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        setTracks({track(1, 0), track(2, 1)});
        original = clip(7, 5, 1, 10.0, 4.0);
        original.fadeInDuration = 0.1;
        original.fadeOutDuration = 0.3;
        setClips(1, {original});
        take();
        edit = std::make_unique<AudioEditController>(*controller, link);
    }
    std::vector<EngineCommand> sentOf(const std::string& type) {
        std::vector<EngineCommand> out;
        for (auto& c : take())
            if (c.type() == type) out.push_back(c);
        return out;
    }
    proto::ClipDto original;
    std::shared_ptr<AudioEditLink> link;
    std::unique_ptr<AudioEditController> edit;
};

TEST_F(EditTest, NormaliseSetsTheGainFromTheSourcePeak) {
    const struct {
        std::optional<float> peak;
        std::optional<double> db;
    } cases[] = {{0.25f, 11.0412}, {0.0001f, 12.0}, {0.0000005f, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        controller->viewModel.peakCache.reset();
        if (c.peak) controller->viewModel.peakCache.setStaticPeaks(5, 1, {-*c.peak / 2, -*c.peak / 2}, {*c.peak / 4, *c.peak}, 48000);
        const auto db = edit->normalize(7);
        const auto sent = sentOf("C2S_SetClipVolume");
        if (!c.db) {
            EXPECT_FALSE(db);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_TRUE(db);
        EXPECT_NEAR(*db, *c.db, 1e-4);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(std::get<double>(sent[0]["gainDb"]), *c.db, 1e-4);
    }
    EXPECT_EQ(manager.undoLabel(), "Clip Volume");
    EXPECT_FALSE(edit->normalize(99)) << "a clip that is gone";
}

TEST_F(EditTest, DeleteLaysEdgeFadesAndUndoRestoresTheFadeOut) {
    ASSERT_TRUE(edit->deleteSelection(7, AudioSelection(10.002, 11.0), false));
    const auto deletes = sentOf("C2S_DeleteTimeRange");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(std::get<bool>(deletes[0]["rippleEnabled"]), false);
    scheduler.advance(0ms);
    EXPECT_EQ(manager.undoLabel(), "Delete 998 ms");
    // The engine's answer: the left piece keeps the id, the right one is new.
    auto left = clip(7, 5, 1, 10.0, 0.002);
    left.fadeOutDuration = 0.3;
    auto right = clip(8, 5, 1, 11.0, 3.0);
    setClips(1, {left, right});
    scheduler.advance(50ms);
    auto fades = sentOf("C2S_ApplyClipFade");
    ASSERT_EQ(fades.size(), 2u);
    const struct {
        std::int64_t clipId;
        bool fadeIn;
    } expected[] = {{7, false}, {8, true}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(std::get<std::int64_t>(fades[i]["clipId"]), expected[i].clipId);
        EXPECT_EQ(std::get<bool>(fades[i]["fadeIn"]), expected[i].fadeIn);
        EXPECT_NEAR(std::get<double>(fades[i]["duration"]), 0.002, 1e-9);
    }
    scheduler.advance(2000ms);
    EXPECT_TRUE(take().empty()) << "each side is laid once";

    manager.undo();
    fades = sentOf("C2S_ApplyClipFade");
    ASSERT_FALSE(fades.empty());
    EXPECT_EQ(fades.back(), EngineCommand("C2S_ApplyClipFade", {{"trackIndex", std::int64_t{1}}, {"clipId", std::int64_t{7}}, {"fadeIn", false}, {"duration", 0.3}}));
    setClips(1, {original});
    manager.redo();
    EXPECT_EQ(sentOf("C2S_DeleteTimeRange").size(), 1u);
    setClips(1, {left, right});
    scheduler.advance(50ms);
    EXPECT_EQ(sentOf("C2S_ApplyClipFade").size(), 2u) << "redo lays the fades again";
}

TEST_F(EditTest, DeleteLabelsAndFadeLengths) {
    const struct {
        double a, b, edge;
        const char* label;
        std::optional<double> fade;  // none: no fades at all
    } cases[] = {{11.0, 12.5, 0.005, "Delete 1.50 s", 0.005}, {11.0, 11.0374, 0.08, "Delete 37 ms", 0.05}, {9.0, 15.0, 0.005, "Delete 4.00 s", std::nullopt}};
    for (const auto& c : cases) {
        setClips(1, {original});
        take();
        edit->edgeFadeSeconds = c.edge;
        ASSERT_TRUE(edit->deleteSelection(7, AudioSelection(c.a, c.b), false));
        scheduler.advance(0ms);
        EXPECT_EQ(manager.undoLabel(), c.label);
        const double a = std::max(c.a, 10.0), b = std::min(c.b, 14.0);
        std::vector<proto::ClipDto> after;
        if (a > 10.0) after.push_back(clip(7, 5, 1, 10.0, a - 10.0));
        if (b < 14.0) after.push_back(clip(9, 5, 1, b, 14.0 - b));
        setClips(1, after);
        scheduler.advance(50ms);
        const auto fades = sentOf("C2S_ApplyClipFade");
        if (!c.fade) {
            EXPECT_TRUE(fades.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(fades.size(), 2u) << c.label;
        for (const auto& f : fades) EXPECT_NEAR(std::get<double>(f["duration"]), *c.fade, 1e-9) << c.label;
    }
    EXPECT_FALSE(edit->deleteSelection(7, AudioSelection(20.0, 21.0), false)) << "a range outside the clip";
}

TEST_F(EditTest, CopyCutAndPaste) {
    EXPECT_FALSE(edit->cut(7, AudioSelection(11.0, 11.0), false)) << "a cursor cuts nothing";
    EXPECT_TRUE(edit->copy(7, AudioSelection(11.0, 12.0)));
    ASSERT_TRUE(qm::timeline::AudioClipboard::instance().clip());
    EXPECT_DOUBLE_EQ(qm::timeline::AudioClipboard::instance().clip()->duration, 1.0);
    EXPECT_TRUE(edit->paste(7, 20.0));
    scheduler.advance(0ms);
    EXPECT_EQ(manager.undoLabel(), "Paste Clip");
    EXPECT_FALSE(edit->paste(99, 20.0));
}

TEST_F(EditTest, TransportInSamples) {
    edit->playFrom(1.5);
    EXPECT_EQ(take(), (std::vector{EngineCommand("C2S_SetTimelinePlayhead", {{"value", 1.5}}),
                                   EngineCommand("C2S_SetTimelinePlaying", {{"value", true}})}));
    edit->stop();
    EXPECT_EQ(take(), std::vector{EngineCommand("C2S_SetTimelinePlaying", {{"value", false}})});
}

// The engine library's analysis in the app's process, as a fake that writes a small file.
class FakeLink : public AudioEditLink {
public:
    std::optional<std::string> renderClipRange(const std::string& bufferId, const std::string& path, double a, double b, bool reverse) override {
        renders.push_back({bufferId, path, a, b, reverse});
        if (refuse) return std::string("render refused");
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly)) return std::string("cannot write");
        f.write("RIFF");
        return std::nullopt;
    }
    std::optional<double> zeroCrossing(std::int64_t, double p) override { return p + 0.003; }
    struct Render {
        std::string bufferId, path;
        double a, b;
        bool reverse;
    };
    std::vector<Render> renders;
    bool refuse = false;
};

class ReverseTest : public EditTest {
protected:
    void SetUp() override {
        fake = std::make_shared<FakeLink>();
        link = fake;
        EditTest::SetUp();
    }
    std::optional<std::optional<std::string>> run(std::optional<AudioSelection> selection) {
        std::optional<std::optional<std::string>> result;
        edit->reverse(7, selection, [&](std::optional<std::string> r) { result = r; });
        return result.has_value() ? result : drive(result);
    }
    std::optional<std::optional<std::string>> drive(std::optional<std::optional<std::string>>& result) {
        scheduler.advance(0ms);
        // The delete's answer, then the import's.
        setClips(1, {clip(7, 5, 1, 10.0, 1.0), clip(8, 5, 1, 12.5, 1.5)});
        for (const auto& c : take()) {
            if (c.type() != "C2S_ImportAudioFile") continue;
            auto answer = std::make_shared<proto::S2C_ImportAudioResult>();
            answer->ok = importOk;
            answer->bufferId = 40;
            answer->durationSeconds = 1.5;
            messages.publish(answer);
            if (importOk) setClips(1, {clip(7, 5, 1, 10.0, 1.0), clip(20, 40, 1, 11.0, 1.5), clip(8, 5, 1, 12.5, 1.5)});
        }
        scheduler.advance(20000ms);
        return result;
    }
    std::shared_ptr<FakeLink> fake;
    bool importOk = true;
};

TEST_F(EditTest, ReverseNeedsTheEngineLibraryInProcess) {
    std::optional<std::string> result;
    edit->reverse(7, AudioSelection(11.0, 12.5), [&](std::optional<std::string> r) { result = r; });
    EXPECT_EQ(result, "Reverse is not available in this build");
    EXPECT_EQ(edit->zeroCrossingNear(*edit->clipById(7), 11.0), 11.0);
}

TEST_F(ReverseTest, OneEntryAndTheFileGone) {
    EXPECT_EQ(run(AudioSelection(11.0, 11.001)), std::optional<std::string>("Select a range to reverse"));
    const auto result = run(AudioSelection(11.0, 12.5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_EQ(fake->renders.size(), 1u);
    EXPECT_EQ(fake->renders[0].bufferId, "5");
    EXPECT_DOUBLE_EQ(fake->renders[0].a, 1.0);
    EXPECT_DOUBLE_EQ(fake->renders[0].b, 2.5);
    EXPECT_TRUE(fake->renders[0].reverse);
    EXPECT_EQ(uploads, std::vector<std::string>{"reversed.wav"});
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Reverse 1.50 s"});
    EXPECT_EQ(manager.topUndo()->type(), "clip:Reverse");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fake->renders[0].path)));
    EXPECT_DOUBLE_EQ(edit->zeroCrossingNear(*edit->clipById(7), 10.5), 10.503);
}

TEST_F(ReverseTest, FoldsAtTheHistoryCap) {
    for (size_t i = 0; i < qm::history::HistoryManager::kMaxUndo; ++i)
        manager.push(std::make_shared<qm::history::FnCommand>("x", "filler", nullptr, nullptr));
    const auto result = run(AudioSelection(11.0, 12.5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(manager.undoLabel(), "Reverse 1.50 s");
    // Two entries pushed at the cap (the oldest filler dropped), folded into one.
    const auto labels = manager.undoLabels();
    EXPECT_EQ(labels.size(), qm::history::HistoryManager::kMaxUndo - 1);
    EXPECT_EQ(labels[labels.size() - 2], "filler");
}

TEST_F(ReverseTest, FailedImportPutsTheRangeBack) {
    importOk = false;
    const auto result = run(AudioSelection(11.0, 12.5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "The reversed audio could not be imported");
    EXPECT_FALSE(manager.canUndo()) << "the delete was undone";
    EXPECT_TRUE(manager.canRedo());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fake->renders[0].path)));
    fake->refuse = true;
    EXPECT_EQ(run(std::nullopt), std::optional<std::string>("render refused"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fake->renders[1].path)));
}

class LibraryReverseTest : public ReverseTest {
protected:
    void SetUp() override {
        ReverseTest::SetUp();
        edit = std::make_unique<AudioEditController>(*controller, EngineLibraryLink::open(QM_FAKE_ENGINE_ANALYSIS, nullptr));
    }
};

TEST_F(LibraryReverseTest, ThroughTheEngineLibrary) {
    ASSERT_TRUE(edit->link());
    const auto result = run(AudioSelection(11.0, 12.5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(uploads, std::vector<std::string>{"reversed.wav"});
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Reverse 1.50 s"});
    EXPECT_EQ(edit->zeroCrossingNear(*edit->clipById(7), 10.5), 10.505);
}

}  // namespace
