#include "timeline/recording_history.h"

#include "clip_records.h"
#include "history/tests/fakes.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;
using qm::history::CommandHistory;
using qm::history::EngineCommand;
using qm::history::HistoryManager;
using qm::history::test::RecordingSink;
namespace Cmd = qm::history::Cmd;

struct RecordingHistoryTest : ::testing::Test {
    static ClipDto clip(std::int64_t track, std::int64_t id, std::int64_t buffer, double start, double duration) {
        return qm::timeline::test::clipRecord(track, id, buffer, start, duration);
    }
    std::vector<EngineCommand> take() { return std::exchange(sink.sent, {}); }
    RecordingSink sink;
    HistoryManager manager;
    CommandHistory history{sink, &manager};
    TimelineStoreState store;
    RecordingHistoryCapture capture{store, history};
};

TEST_F(RecordingHistoryTest, PlainRecordingAndNothingRecorded) {
    store.trackCount = 2;
    store.clipsByTrack[0] = {clip(0, 1, 10, 0.0, 4.0)};
    store.clipsByTrack[1] = {};
    EXPECT_EQ(capture.capture(), std::nullopt) << "no recording waiting";
    capture.recordingStarted();
    capture.recordingStopped();
    EXPECT_EQ(capture.capture(), std::nullopt) << "no new clip";

    capture.recordingStarted();
    // A split of an existing take reuses its buffer and is not a recording.
    store.clipsByTrack[0].push_back(clip(0, 2, 10, 2.0, 2.0));
    store.clipsByTrack[0].push_back(clip(0, 3, 11, 5.0, 1.0));
    store.clipsByTrack[1].push_back(clip(1, 4, 12, 5.0, 1.5));
    capture.recordingStopped();
    EXPECT_EQ(capture.capture(), "Recording");
    EXPECT_EQ(manager.topUndo()->type(), "recording");
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::deleteClip(1, 4), Cmd::deleteClip(0, 3)}));
    store.clipsByTrack[0].pop_back();
    store.clipsByTrack[1].pop_back();
    manager.redo();
    EXPECT_EQ(take(), (std::vector{Cmd::insertClipFromBuffer(0, 11, 5.0, 1.0), Cmd::insertClipFromBuffer(1, 12, 5.0, 1.5)}));
}

TEST_F(RecordingHistoryTest, InsertRecordingClosesTheGapOnEveryTrackButAmbience) {
    store.trackCount = 4;
    store.ambienceTrackIndex = 3;
    store.clipsByTrack[0] = {clip(0, 1, 10, 0.0, 10.0)};
    store.clipsByTrack[1] = {clip(1, 2, 11, 6.0, 2.0)};
    store.clipsByTrack[2] = {};
    store.clipsByTrack[3] = {clip(3, 3, 12, 0.0, 30.0)};
    capture.recordingStarted();
    store.clipsByTrack[0] = {clip(0, 1, 10, 0.0, 4.0), clip(0, 5, 10, 7.0, 6.0)};  // cut at 4 s
    store.clipsByTrack[1] = {clip(1, 2, 11, 9.0, 2.0)};                            // moved right by 3 s
    store.clipsByTrack[2] = {clip(2, 6, 20, 4.0, 3.0)};
    capture.recordingStopped();
    EXPECT_EQ(capture.capture(), "Insert");
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Insert"});
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::deleteClip(2, 6), Cmd::deleteTimeRange(0, 4.0, 7.0, true), Cmd::deleteTimeRange(1, 4.0, 7.0, true),
                                   Cmd::deleteTimeRange(2, 4.0, 7.0, true), Cmd::joinClipsAt(0, 4.0)}));
    store.clipsByTrack[2].clear();
    manager.redo();
    EXPECT_EQ(take(), (std::vector{Cmd::rippleInsertAllTracks(4.0, 3.0), Cmd::insertClipFromBuffer(2, 20, 4.0, 3.0)}));
    store.clipsByTrack[2] = {clip(2, 7, 20, 4.0, 3.0)};
    manager.undo();
    EXPECT_EQ(take().front(), Cmd::deleteClip(2, 7)) << "the re-inserted clip is deleted under the id it was predicted to get";
}

TEST_F(RecordingHistoryTest, ImportedClipIsDeletedByItsLastKnownId) {
    store.clipsByTrack[1] = {clip(1, 9, 30, 2.0, 3.0)};
    manager.pushComposite("import", "Import Audio", {importedClipStep(30, 9, history, store, 1, 3.0, 2.0)});
    EXPECT_TRUE(sink.sent.empty()) << "the step is not run when made";
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::deleteClip(1, 9)});
    store.clipsByTrack[1].clear();
    manager.redo();
    EXPECT_EQ(take(), std::vector{Cmd::insertClipFromBuffer(1, 30, 2.0, 3.0)});
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::deleteClip(1, 10)}) << "not found by content: the predicted id";
}

}  // namespace
