#include "timeline/cut_and_fill.h"

#include "clip_records.h"
#include "history/tests/fakes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace qm::timeline;
using qm::history::CommandHistory;
using qm::history::EngineCommand;
using qm::history::HistoryManager;
using qm::history::test::RecordingSink;
namespace Cmd = qm::history::Cmd;

using qm::timeline::test::clipRecord;
constexpr auto clip = clipRecord;

// Answers at once and mirrors what the engine would do to the store.
class FakeEnvironment : public CutAndFillEnvironment {
public:
    explicit FakeEnvironment(TimelineStoreState& s) : store(s) {}
    void decodeDurationSeconds(std::function<void(double)> done) override { done(duration); }
    void importIntoGap(std::int64_t track, double at, std::function<void(std::optional<ImportedClip>)> done) override {
        if (!importWorks) return done(std::nullopt);
        store.clipsByTrack[track].push_back(clip(track, 50, 500, at, duration));
        done(ImportedClip{50, Cmd::insertClipFromBuffer(track, 500, at, duration)});
    }
    void recordRoomToneTake(double, double, std::function<void(std::optional<RecordedTake>)> done) override {
        if (throwOnRoomTone) throw std::runtime_error("no input device");
        done(roomTone ? std::optional(RecordedTake{600}) : std::nullopt);
    }
    void placeTake(std::int64_t track, const RecordedTake& take, double at, double d, std::function<void(std::optional<std::int64_t>)> done) override {
        const auto id = nextId++;
        store.clipsByTrack[track].push_back(clip(track, id, take.bufferId, at, d));
        done(id);
    }
    void deleteTempTrack(std::function<void()> done) override {
        ++tempDeleted;
        done();
    }
    void delay(int, std::function<void()> done) override { delays.push_back(std::move(done)); }
    // Runs the waiting continuations, oldest first, until none is left or `rounds` ran.
    void runDelays(int rounds = 1000) {
        while (!delays.empty() && rounds-- > 0) {
            auto next = std::move(delays.front());
            delays.erase(delays.begin());
            next();
        }
    }
    std::vector<std::function<void()>> delays;
    void logSwallowed(const std::string&, const std::string&, const std::string&) override {}

    TimelineStoreState& store;
    double duration = 2.0;
    bool importWorks = true;
    bool roomTone = true;
    bool throwOnRoomTone = false;
    std::int64_t nextId = 60;
    int tempDeleted = 0;
};

struct CutAndFillTest : ::testing::Test {
    void SetUp() override {
        store.trackCount = 4;
        store.ambienceTrackIndex = 3;
        store.clipsByTrack[0] = {clip(0, 1, 10, 0.0, 20.0)};
        store.clipsByTrack[1] = {clip(1, 2, 11, 10.0, 5.0)};  // starts at the cut: not cut
        store.clipsByTrack[2] = {clip(2, 3, 12, 5.0, 10.0)};
        store.clipsByTrack[3] = {clip(3, 4, 13, 0.0, 60.0)};
    }
    std::optional<bool> run(std::int64_t target, double at) {
        std::optional<bool> result;
        CutAndFill fill(store, history, env, 0.03);
        fill.run(target, at, [&](bool ok) { result = ok; });
        env.runDelays();
        return result;
    }
    std::vector<EngineCommand> take() { return std::exchange(sink.sent, {}); }
    RecordingSink sink;
    HistoryManager manager;
    CommandHistory history{sink, &manager};
    TimelineStoreState store;
    FakeEnvironment env{store};
};

TEST_F(CutAndFillTest, FindsCutTracksAndNeighbours) {
    EXPECT_EQ(findCutTracks(store, 10.0), (std::set<std::int64_t>{0, 2}));
    store.clipsByTrack[1].push_back(clip(1, 9, 19, 2.0, 8.0));
    const auto n = findGapNeighbors(store, 1, 10.0, 10.0);
    EXPECT_EQ(n.before, 9);
    EXPECT_EQ(n.after, 2);
}

TEST_F(CutAndFillTest, FillIsOneUndoStep) {
    EXPECT_EQ(run(0, 10.0), true);
    EXPECT_EQ(env.tempDeleted, 1);
    EXPECT_EQ(manager.undoLabel(), "Cut and Fill");
    EXPECT_EQ(manager.topUndo()->type(), "clip:CutAndFill");
    take();
    manager.undo();
    EXPECT_EQ(take(), (std::vector{
                          Cmd::applyClipFade(2, 60, true, 0.0), Cmd::applyClipFade(2, 60, false, 0.0),  // zero fades, last filled first
                          Cmd::applyClipFade(0, 50, true, 0.0), Cmd::applyClipFade(0, 50, false, 0.0),
                          Cmd::deleteClip(2, 60), Cmd::deleteClip(0, 50),  // deletes, last filled to target
                          Cmd::deleteTimeRange(0, 10.0, 12.0, true), Cmd::deleteTimeRange(1, 10.0, 12.0, true),
                          Cmd::deleteTimeRange(2, 10.0, 12.0, true),  // every track but ambience
                          Cmd::joinClipsAt(0, 10.0), Cmd::joinClipsAt(2, 10.0)}));
    store.clipsByTrack[0].pop_back();
    store.clipsByTrack[2].pop_back();
    manager.redo();
    const auto redo = take();
    ASSERT_GE(redo.size(), 3u);
    EXPECT_EQ(redo[0], Cmd::rippleInsertAllTracks(10.0, 2.0));
    EXPECT_EQ(redo[1], Cmd::insertClipFromBuffer(0, 500, 10.0, 2.0));
    EXPECT_EQ(redo[2], Cmd::insertClipFromBuffer(2, 600, 10.0, 2.0));
}

TEST_F(CutAndFillTest, RedoFadesTheGapClipsOnceTheyAppear) {
    CutAndFill fill(store, history, env, 0.03);
    fill.run(0, 10.0, [](bool) {});
    env.runDelays();
    manager.undo();
    store.clipsByTrack[0].pop_back();
    store.clipsByTrack[2].pop_back();
    take();
    manager.redo();
    EXPECT_EQ(take().size(), 3u) << "no clip in the gap yet: no fades";
    store.clipsByTrack[0].push_back(clip(0, 70, 500, 10.0, 2.0));
    env.runDelays(1);
    EXPECT_EQ(take(), (std::vector{Cmd::applyClipFade(0, 70, true, 0.03), Cmd::applyClipFade(0, 70, false, 0.03)}));
    fill.dispose();
    env.runDelays();
    EXPECT_TRUE(env.delays.empty()) << "a disposed fill stops its retries";
    EXPECT_TRUE(take().empty());
}

TEST_F(CutAndFillTest, FailuresAfterTheGapOpenedCloseItAgain) {
    const std::vector<EngineCommand> closeGap{Cmd::deleteTimeRange(0, 10.0, 12.0, true), Cmd::deleteTimeRange(1, 10.0, 12.0, true),
                                              Cmd::deleteTimeRange(2, 10.0, 12.0, true), Cmd::joinClipsAt(0, 10.0), Cmd::joinClipsAt(2, 10.0)};
    struct Case {
        const char* name;
        bool importWorks, roomTone, throwOnRoomTone;
        bool importedDeleted;
    };
    for (const auto& c : {Case{"import refused", false, true, false, false}, Case{"no room tone", true, false, false, true},
                          Case{"thrown error", true, true, true, true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        env.importWorks = c.importWorks;
        env.roomTone = c.roomTone;
        env.throwOnRoomTone = c.throwOnRoomTone;
        EXPECT_EQ(run(0, 10.0), false);
        auto expected = std::vector{Cmd::rippleInsertAllTracks(10.0, 2.0)};
        if (c.importedDeleted) expected.push_back(Cmd::deleteClip(0, 50));
        expected.insert(expected.end(), closeGap.begin(), closeGap.end());
        EXPECT_EQ(take(), expected);
        EXPECT_FALSE(manager.canUndo());
    }
    env.duration = 0.0;
    EXPECT_EQ(run(0, 10.0), false);
    EXPECT_TRUE(sink.sent.empty()) << "a file of no length changes nothing";
}

}  // namespace
