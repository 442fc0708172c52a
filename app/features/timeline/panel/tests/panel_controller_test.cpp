// The timeline panel controller fed scripted app states and engine messages; its commands land in
// a recording sink, its timers on a manual scheduler and its clock is the test's.

#include "panel_fixture.h"
#include "timeline_panel/timeline_store_sync.h"

namespace {

using namespace qm::timeline_panel;
using namespace qm::timeline_panel::test;
using namespace std::chrono_literals;
using qm::history::EngineCommand;
namespace proto = qm::protocol;
namespace st = qm::state;

TEST(StoreSync, CopiesOnlyChangedLists) {
    qm::timeline::TimelineStoreState store;
    TimelineStoreSync sync(store);
    auto s = st::createInitialState();
    auto next = std::make_shared<st::AppState>(*s);
    next->timeline = st::copyWith(next->timeline, [](st::TimelineState& t) {
        t.clipsByTrack = st::withEntry(t.clipsByTrack, std::int64_t{0},
                                       st::List<proto::ClipDto>(std::make_shared<const std::vector<proto::ClipDto>>(std::vector{clip(1, 1, 0, 0, 1)})));
    });
    EXPECT_TRUE(sync.sync(*next));
    EXPECT_FALSE(sync.sync(*next)) << "the same state twice syncs once";
    store.clipsByTrack.erase(0);
    EXPECT_TRUE(sync.sync(*next)) << "an entry removed by other code comes back";
    EXPECT_EQ(store.clipsByTrack.at(0).size(), 1u);
    auto without = std::make_shared<st::AppState>(*next);
    without->timeline = st::copyWith(without->timeline, [](st::TimelineState& t) { t.clipsByTrack = st::emptyMap<std::int64_t, st::List<proto::ClipDto>>(); });
    EXPECT_TRUE(sync.sync(*without));
    EXPECT_TRUE(store.clipsByTrack.empty());
    sync.reset();
    EXPECT_TRUE(sync.sync(*next)) << "after a reset everything converts again";
}

TEST_F(PanelTest, FirstStateRowsAndHeights) {
    controller->onAppState(state);
    ASSERT_TRUE(controller->viewModel.viewport.defaultVisibleWidth);
    EXPECT_EQ(*controller->viewModel.viewport.defaultVisibleWidth, 1'440'000);
    setTracks({track(7, 0, 120), track(9, 1, 200)});
    EXPECT_DOUBLE_EQ(controller->viewModel.layout.heightFor(0), 165);
    EXPECT_DOUBLE_EQ(controller->viewModel.layout.heightFor(1), 200);
    EXPECT_EQ(types(), (std::vector<std::string>{"C2S_RequestClipList", "C2S_RequestClipList"}));
    change([](st::AppState& s) {
        s.buses = st::copyWith(s.buses, [](st::BusesState& b) {
            proto::BusInfoDto bus;
            bus.id = 2;
            b.buses = std::make_shared<const std::vector<proto::BusInfoDto>>(std::vector{bus});
        });
    });
    EXPECT_EQ(rowOrderKey(*state), "7:0,9:1,|,2:0");
    EXPECT_TRUE(take().empty()) << "a bus change re-applies the row order without asking for clip lists";
}

TEST_F(PanelTest, ExpandedLanesFollowTheirTracks) {
    const std::vector<std::uint32_t> ids{4, 6, 8};
    const struct {
        std::set<std::int64_t> expanded;
        std::vector<std::uint32_t> now;
        std::set<std::int64_t> expected;
    } cases[] = {{{1}, {6, 8}, {0}}, {{1}, {4, 8}, {}}, {{5}, {6, 8}, {5}}};
    for (const auto& c : cases) EXPECT_EQ(remapExpandedLanes(c.expanded, ids, c.now), c.expected);

    std::set<std::int64_t> told;
    controller->onExpandedAutomationChanged = [&](const std::set<std::int64_t>& s) { told = s; };
    setTracks({track(4), track(6), track(8)});
    controller->syncExpandedAutomation({1});
    setTracks({track(6), track(8)});
    EXPECT_EQ(controller->expandedAutomationTracks(), (std::set<std::int64_t>{0}));
    EXPECT_EQ(told, (std::set<std::int64_t>{0}));
}

TEST_F(PanelTest, LocalSeekHoldsThePlayheadFor300Ms) {
    controller->onAppState(state);
    controller->seek(96000);
    EXPECT_EQ(take().back(), EngineCommand("C2S_SetTimelinePlayhead", {{"value", 2.0}}));
    EXPECT_EQ(controller->viewModel.viewport.playhead, 96000);
    now += 200;
    transport([](st::TransportState& t) { t.timelinePlayheadSeconds = 0.5; });
    EXPECT_EQ(controller->viewModel.viewport.playhead, 96000) << "an old engine position within 300 ms keeps the playhead";
    now += 200;
    transport([](st::TransportState& t) { t.timelinePlayheadSeconds = 0.75; });
    EXPECT_EQ(controller->viewModel.viewport.playhead, 36000);
}

TEST_F(PanelTest, StoppedRecordingAsksEveryClipListAndCapturesLater) {
    setTracks({track(1, 0, 200, true), track(2)});
    setClips(0, {});
    setClips(1, {});
    take();
    transport([](st::TransportState& t) { t.recording = true; });
    setClips(0, {clip(5, 50, 0, 0, 3)});
    take();
    transport([](st::TransportState& t) { t.recording = false; });
    EXPECT_EQ(types(), (std::vector<std::string>{"C2S_RequestClipList", "C2S_RequestClipList"}));
    EXPECT_FALSE(manager.canUndo());
    scheduler.advance(349ms);
    EXPECT_FALSE(manager.canUndo());
    scheduler.advance(1ms);
    EXPECT_TRUE(manager.canUndo()) << "the take's entry is captured 350 ms after the stop";
}

TEST_F(PanelTest, PeaksAreAskedOncePerBuffer) {
    setTracks({track(1)});
    take();
    setClips(0, {clip(1, 40, 0, 0, 1), clip(2, 40, 0, 2, 1)});
    setClips(0, {clip(1, 40, 0, 0, 1), clip(2, 40, 0, 3, 1)});
    EXPECT_EQ(take(), std::vector{EngineCommand("C2S_RequestAudioBufferPeaks", {{"bufferId", std::int64_t{40}}, {"blockFrames", std::int64_t{0}}})});
}

class ImportTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        setTracks({track(1)});
        setClips(0, {});
        take();
    }
    static ImportFile file(std::string name) { return {std::move(name), [] { return proto::Bytes{1, 2, 3}; }}; }
    // Answers each import command: ok with a buffer, and the clip at the asked start.
    void answerImports(bool ok = true, const std::string& error = "") {
        for (const auto& c : take()) {
            if (c.type() != "C2S_ImportAudioFile") continue;
            starts.push_back(std::get<double>(c["timelineStart"]));
            auto result = std::make_shared<proto::S2C_ImportAudioResult>();
            result->ok = ok;
            result->error = error;
            result->bufferId = nextBuffer;
            result->durationSeconds = 1.0;
            messages.publish(result);
            if (ok) {
                clips.push_back(clip(nextBuffer, nextBuffer, 0, starts.back(), 1.0));
                setClips(0, clips);
            }
            ++nextBuffer;
        }
    }
    std::vector<double> starts;
    std::vector<proto::ClipDto> clips;
    std::uint32_t nextBuffer = 10;
};

TEST_F(ImportTest, FilesGoInOneAfterAnotherAsOneEntry) {
    int imported = -1;
    controller->importFiles({file("a.wav"), file("take.flac"), file("b.WAV"), file("c.mp3")}, 0, 10.0, [&](int n) { imported = n; });
    for (int i = 0; i < 3; ++i) answerImports();
    EXPECT_EQ(imported, 3);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_DOUBLE_EQ(starts[0], 10.0);
    EXPECT_DOUBLE_EQ(starts[1], 10.05);
    EXPECT_DOUBLE_EQ(starts[2], 10.1);
    EXPECT_EQ(notices, std::vector<std::string>{"Unsupported audio format: take.flac (WAV or MP3 only)"});
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Import Audio"});
    EXPECT_EQ(manager.topUndo()->type(), "import");
    EXPECT_EQ(controller->lastImportCommand(), manager.topUndo());
}

TEST_F(ImportTest, RefusalsAreNamed) {
    failUploads = true;
    controller->importFiles({file("a.wav")}, 0, 0.0);
    failUploads = false;
    controller->importFiles({file("b.wav")}, 0, 0.0);
    scheduler.advance(50ms);
    answerImports(false, "bad header");
    EXPECT_EQ(notices, (std::vector<std::string>{"Upload failed for a.wav: not connected", "Import failed for b.wav: bad header"}));
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(ImportTest, UnconfirmedImportsAreNotCounted) {
    int imported = -1;
    controller->importFiles({file("a.wav"), file("b.wav")}, 0, 0.0, [&](int n) { imported = n; });
    // No answer to the first; an answer without its clip for the second.
    take();
    scheduler.advance(8000ms);
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    auto result = std::make_shared<proto::S2C_ImportAudioResult>();
    result->ok = true;
    result->bufferId = 3;
    messages.publish(result);
    // A clip of another buffer appearing meanwhile is not taken for it.
    setClips(0, {clip(99, 77, 0, 0.05, 1.0)});
    scheduler.advance(5000ms);
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(notices, (std::vector<std::string>{"Import of a.wav was not confirmed by the engine", "Import of b.wav was not confirmed by the engine"}));
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(manager.revision(), 0) << "no silent dirty mark";
}

TEST_F(PanelTest, DisposeFailsStateWaiters) {
    controller->onAppState(state);
    std::vector<std::optional<std::string>> results;
    controller->waitForState([](const st::AppState&) { return true; }, [&](std::optional<std::string> e) { results.push_back(e); });
    controller->waitForState([](const st::AppState&) { return false; }, [&](std::optional<std::string> e) { results.push_back(e); });
    bool messageEnded = false;
    controller->nextMessage([](const proto::ProtocolMessage&) { return true; }, [&](proto::MessagePtr m) { messageEnded = !m; });
    controller->dispose();
    controller->dispose();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]) << "an already satisfied test completes at once";
    EXPECT_EQ(results[1], std::optional<std::string>("disposed"));
    EXPECT_TRUE(messageEnded);
}

}  // namespace

namespace {

TEST_F(PanelTest, OverlayHoldsKeepItsPin) {
    controller->holdOverlay(5);
    controller->holdOverlay(5);
    controller->releaseOverlay();
    EXPECT_EQ(controller->overlayClipId(), std::optional<std::int64_t>(5));
    controller->unpinOverlay();
    EXPECT_EQ(controller->overlayClipId(), std::optional<std::int64_t>(5)) << "no unpin during a hold";
    controller->releaseOverlay();
    EXPECT_FALSE(controller->overlayClipId());
    controller->viewModel.setHoveredClipId(9);
    controller->pinOverlay(5);
    EXPECT_EQ(controller->overlayClipId(), std::optional<std::int64_t>(9)) << "the hovered clip comes first";
}

}  // namespace

namespace {

TEST_F(PanelTest, SelectionCommands) {
    setTracks({track(1), track(2), track(3), track(4)});
    change([](st::AppState& s) { s.tracks = st::copyWith(s.tracks, [](st::TracksState& t) { t.selectedIndex = 2; }); });
    setClips(1, {clip(1, 1, 1, 0, 30)});
    setClips(3, {clip(2, 2, 3, 0, 30)});
    take();
    controller->input().canvasWidth = 1000;

    // Without a time selection nothing is deleted and zooming to it fits the project.
    EXPECT_FALSE(controller->deleteTimeSelection(false));
    controller->zoomSelection();
    EXPECT_EQ(controller->viewModel.viewport.visibleStart, 0);
    EXPECT_EQ(controller->viewModel.viewport.visibleEnd(), controller->viewModel.viewport.totalLength);

    controller->input().setTimeSelection(10, 20);
    controller->zoomSelection();
    EXPECT_EQ(controller->viewModel.viewport.visibleStart, 9 * 48000);
    EXPECT_EQ(controller->viewModel.viewport.visibleEnd(), 21 * 48000);

    // No selected clip: the selected track; clips met on tracks 3 then 1: one range delete each, in that order.
    const auto rangeTracks = [&] {
        std::vector<std::int64_t> out;
        scheduler.advance(0ms);
        for (const auto& c : take())
            if (c.type() == "C2S_DeleteTimeRange") out.push_back(*qm::history::asWhole(c["trackIndex"]));
        return out;
    };
    EXPECT_TRUE(controller->deleteTimeSelection(true));
    EXPECT_EQ(rangeTracks(), std::vector<std::int64_t>{2});
    EXPECT_FALSE(controller->editState().hasTimeSelection);
    controller->input().setTimeSelection(10, 20);
    controller->input().selectClips({2, 1});  // clip 1 is the primary one, so the clip list shows it last
    EXPECT_TRUE(controller->deleteTimeSelection(false));
    EXPECT_EQ(rangeTracks(), (std::vector<std::int64_t>{3, 1})) << "one per track, in the order the clip list meets them";

    // The clip at a canvas point includes its end; an unknown clip cannot be revealed.
    controller->viewModel.viewport.setVisibleRange(0, 40 * 48000);  // 25 px per second
    const double y = controller->viewModel.layout.rowTop(1) + 10;
    const auto hit = controller->clipAtCanvasPoint(30 * 25.0, y);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, 1);
    EXPECT_FALSE(controller->selectAndScrollToClip(99));
    EXPECT_TRUE(controller->selectAndScrollToClip(2));
    EXPECT_EQ(take().back(), EngineCommand("C2S_SetTimelinePlayhead", {{"value", 0.0}}));
}

}  // namespace
