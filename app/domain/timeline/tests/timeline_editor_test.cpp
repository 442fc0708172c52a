#include "timeline/timeline_editor.h"

#include "history/tests/fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using namespace qm::timeline;
using namespace std::chrono_literals;
using qm::history::CommandHistory;
using qm::history::EngineCommand;
using qm::history::HistoryManager;
using qm::history::test::RecordingSink;
using qm::platform::test::ManualScheduler;
namespace Cmd = qm::history::Cmd;

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.trackCount = 4;
        editor = std::make_unique<TimelineEditor>(
            history, scheduler, [this] { return now; }, [this] { ++redraws; },
            [this](const ClipEditIntent&) { ++unsupported; }, store);
    }
    ClipDto& add(std::int64_t track, std::int64_t id, double start, double duration, double offset = 0.0) {
        ClipDto r;
        r.id = id;
        r.bufferId = 100 + id;
        r.trackIndex = track;
        r.timelineStart = start;
        r.duration = duration;
        r.sourceOffset = offset;
        return store.clipsByTrack[track].emplace_back(r);
    }
    void endTurn() { scheduler.advance(0ms); }
    std::vector<EngineCommand> take() { return std::exchange(sink.sent, {}); }

    RecordingSink sink;
    HistoryManager manager;
    CommandHistory history{sink, &manager};
    ManualScheduler scheduler;
    TimelineStoreState store;
    std::int64_t now = 1'000'000;
    int redraws = 0;
    int unsupported = 0;
    std::unique_ptr<TimelineEditor> editor;
};

TEST_F(EditorTest, RefusedIntentsSendNothingAndLeaveNoOverlay) {
    add(1, 7, 1.0, 2.0);
    EXPECT_FALSE(editor->sendClipEdit(StretchClipIntent(1, 7)));
    EXPECT_EQ(unsupported, 1);
    for (std::int64_t target : {1, -1, 4}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(editor->sendClipEdit(MoveClipToTrackIntent(1, 7, target, 3.0)));
        endTurn();
        EXPECT_EQ(editor->pendingMoves.size(), 0u);
        EXPECT_EQ(editor->getClips().front().trackIndex, 1);
    }
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(EditorTest, LocalUpdatesAndTheirEntries) {
    add(0, 1, 0.0, 0.0004);
    add(0, 2, 1.0, 2.0).fadeInDuration = 0.25;

    editor->sendClipEdit(ToggleClipLoopIntent(0, 1));
    EXPECT_EQ(take(), std::vector{Cmd::trimClipRight(0, 1, -0.001)});
    EXPECT_TRUE(store.clipsByTrack[0][0].loop);
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::trimClipRight(0, 1, -0.001)}) << "undo sends the same toggle";
    EXPECT_FALSE(store.clipsByTrack[0][0].loop);

    struct VolumeCase {
        double db;
        double linear;
    };
    for (const auto& c : {VolumeCase{-80.0, 0.0}, VolumeCase{-6.0, std::pow(10.0, -6.0 / 20.0)}, VolumeCase{20.0, std::pow(10.0, 12.0 / 20.0)}}) {
        SCOPED_TRACE(c.db);
        editor->sendClipEdit(SetClipVolumeIntent(0, 2, c.db));
        EXPECT_EQ(take(), std::vector{Cmd::setClipVolume(0, 2, c.db)}) << "the dB value is sent unchanged";
        EXPECT_NEAR(store.clipsByTrack[0][1].gain, c.linear, 1e-12);
        manager.undo();
        EXPECT_EQ(take(), std::vector{Cmd::setClipVolume(0, 2, 0.0)});
        EXPECT_EQ(store.clipsByTrack[0][1].gain, 1.0);
    }

    editor->sendClipEdit(ApplyFadeIntent(0, 2, FadeSide::fadeIn, 0.5));
    EXPECT_EQ(store.clipsByTrack[0][1].fadeInDuration, 0.5);
    EXPECT_EQ(manager.topUndo()->type(), "clip:Fade In");
    manager.undo();
    EXPECT_EQ(take().back(), Cmd::applyClipFade(0, 2, true, 0.25));

    editor->sendClipEdit(SlipAudioIntent(0, 99, 1.0));
    EXPECT_EQ(take(), std::vector{Cmd::slipClip(0, 99, 1.0)}) << "a clip not in the view is still sent";
    EXPECT_EQ(manager.undoLabel(), std::nullopt) << "but records nothing";
}

TEST_F(EditorTest, OneGestureIsOneEntry) {
    add(0, 1, 0.0, 2.0);
    add(0, 2, 3.0, 2.0).fadeOutDuration = 0.1;
    add(0, 3, 6.0, 2.0).fadeInDuration = 0.2;
    editor->sendClipEdit(MoveClipIntent(0, 1, 0.5));
    editor->sendClipEdit(MoveClipIntent(0, 2, 3.5));
    editor->sendClipEdit(MoveClipIntent(0, 3, 5.0));
    editor->sendClipEdit(CrossfadeClipsIntent(0, 3, 2, 0.5));
    EXPECT_EQ(store.clipsByTrack[0][1].fadeOutDuration, 0.5) << "earlier clip B gets the fade-out";
    EXPECT_EQ(store.clipsByTrack[0][2].fadeInDuration, 0.5);
    EXPECT_FALSE(manager.canUndo()) << "the batch is still open in this turn";
    endTurn();
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Move Clip with Crossfade"});
    EXPECT_EQ(manager.topUndo()->type(), "clip:Gesture");
    take();
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::applyClipFade(0, 2, false, 0.1), Cmd::applyClipFade(0, 3, true, 0.2), Cmd::moveClip(0, 3, 6.0),
                                   Cmd::moveClip(0, 2, 3.0), Cmd::moveClip(0, 1, 0.0)}));
    EXPECT_EQ(store.clipsByTrack[0][0].timelineStart, 0.0);

    editor->sendClipEdit(DeleteClipIntent(0, 1));
    editor->sendClipEdit(DeleteClipIntent(0, 2));
    endTurn();
    editor->sendClipEdit(DeleteClipIntent(0, 3));
    endTurn();
    EXPECT_EQ(manager.undoLabels(), (std::vector<std::string>{"Delete Clips", "Delete Clip"}));
    EXPECT_EQ(manager.topUndo()->type(), "clip:Delete");

    editor->sendClipEdit(MoveClipIntent(0, 1, 9.0));
    manager.undo();  // the open move batch is recorded first and undone as one entry
    EXPECT_EQ(manager.redoLabel(), "Move Clip");
    EXPECT_EQ(manager.undoLabels().size(), 2u);
}

TEST_F(EditorTest, UndoneDeleteRecreatesUnderThePredictedId) {
    struct Case {
        double start, offset;
        std::vector<EngineCommand> placed;  // addressed to the predicted id 8
    };
    const std::vector<Case> cases{
        {1.0, 2.0, {Cmd::insertClipFromBuffer(2, 107, 0.0, 5.0), Cmd::trimClipLeft(2, 8, 2.0), Cmd::moveClip(2, 8, 1.0)}},
        {5.0, 2.0, {Cmd::insertClipFromBuffer(2, 107, 3.0, 5.0), Cmd::trimClipLeft(2, 8, 5.0)}},
        {5.0, 0.0, {Cmd::insertClipFromBuffer(2, 107, 5.0, 3.0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SetUp();
        store = {};
        store.trackCount = 4;
        history.aliases() = {};
        manager.clear();
        auto& r = add(2, 7, c.start, 3.0, c.offset);
        r.gain = 0.5;
        r.fadeInDuration = 0.1;
        r.loop = true;
        store.clipVolumeEnvelopeByClipId[7] = {{0.5, -3.0}};
        store.clipPanEnvelopeByClipId[7] = {{1.0, 0.25}};
        editor->sendClipEdit(DeleteClipIntent(2, 7));
        endTurn();
        EXPECT_EQ(take(), std::vector{Cmd::deleteClip(2, 7)});
        manager.undo();
        auto expected = c.placed;
        expected.push_back(Cmd::setClipVolume(2, 8, gainToDb(0.5)));
        expected.push_back(Cmd::applyClipFade(2, 8, true, 0.1));
        expected.push_back(Cmd::setClipVolumeEnvelopePoint(2, 8, Cmd::kAddPoint, 0.5, -3.0));
        expected.push_back(Cmd::setClipPanEnvelopePoint(2, 8, Cmd::kAddPoint, 1.0, 0.25));
        expected.push_back(Cmd::trimClipRight(2, 8, -3.0));
        EXPECT_EQ(take(), expected);
        manager.redo();
        EXPECT_EQ(take(), std::vector{Cmd::deleteClip(2, 8)}) << "redo deletes the re-created clip";
    }
}

TEST_F(EditorTest, SplitUndoRedoFollowsTheRightPart) {
    add(0, 1, 0.0, 4.0);
    editor->sendClipEdit(SplitClipAtIntent(0, 0.0));
    EXPECT_FALSE(manager.canUndo()) << "a split at a clip's edge finds no cut clip";
    editor->sendClipEdit(SplitClipAtIntent(0, 2.0));
    EXPECT_EQ(manager.undoLabel(), "Cut Clip");
    store.clipsByTrack[0] = {store.clipsByTrack[0][0], store.clipsByTrack[0][0]};
    store.clipsByTrack[0][0].duration = 2.0;
    store.clipsByTrack[0][1].id = 2;
    store.clipsByTrack[0][1].timelineStart = 2.0;
    store.clipsByTrack[0][1].sourceOffset = 2.0;
    store.clipsByTrack[0][1].duration = 2.0;
    editor->sendClipEdit(SetClipVolumeIntent(0, 2, -6.0));
    take();

    manager.undo();  // volume
    manager.undo();  // split
    EXPECT_EQ(take().back(), Cmd::joinClipsAt(0, 2.0));
    store.clipsByTrack[0] = {store.clipsByTrack[0][0]};
    store.clipsByTrack[0][0].duration = 4.0;
    manager.redo();
    EXPECT_EQ(take(), std::vector{Cmd::splitClipAt(0, 2.0)});
    auto right = store.clipsByTrack[0][0];
    right.id = 3;  // the engine's new id for the right part
    right.timelineStart = 2.0;
    store.clipsByTrack[0].push_back(right);
    manager.redo();
    EXPECT_EQ(take(), std::vector{Cmd::setClipVolume(0, 3, -6.0)}) << "the later entry reaches the redone right part";
}

TEST_F(EditorTest, SplitUndoJoinsAgain) {
    add(0, 1, 0.0, 4.0);
    editor->sendClipEdit(SplitClipAtIntent(0, 2.0));
    take();
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::joinClipsAt(0, 2.0)}) << "no points: the join is the only command";

    // Points that a split and join give back unchanged are not set again.
    store.clipVolumeEnvelopeByClipId[1] = {{1.0, -6.0}, {3.0, 0.0}};
    editor->sendClipEdit(SplitClipAtIntent(0, 2.0));
    take();
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::joinClipsAt(0, 2.0)});
}

TEST_F(EditorTest, PasteClip) {
    add(0, 5, 1.0, 2.0);
    const auto clip = editor->getClips().front();
    editor->pasteClip(clip, 1, std::numeric_limits<double>::quiet_NaN());
    editor->pasteClip(clip, 1, std::numeric_limits<double>::infinity());
    auto empty = clip;
    empty.duration = 0.0;
    editor->pasteClip(empty, 1, 1.0);
    EXPECT_TRUE(sink.sent.empty());

    editor->pasteClip(clip, 1, -3.0, "Duplicate Clip");
    EXPECT_EQ(take(), std::vector{Cmd::insertClipFromBuffer(1, 105, 0.0, 2.0)});
    EXPECT_EQ(manager.undoLabel(), "Duplicate Clip");
    EXPECT_EQ(manager.topUndo()->type(), "clip:Paste");
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::deleteClip(1, 6)});
    manager.redo();
    EXPECT_EQ(take(), std::vector{Cmd::insertClipFromBuffer(1, 105, 0.0, 2.0)});
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::deleteClip(1, 7)}) << "the redo pasted under a new predicted id";
}

TEST_F(EditorTest, PendingMovesPreviewsAndOrder) {
    add(0, 1, 1.0, 2.0);
    add(0, 2, 4.0, 2.0);
    add(1, 3, 0.0, 2.0);
    editor->sendClipEdit(MoveClipIntent(0, 1, -2.0));
    EXPECT_EQ(sink.sent.back(), Cmd::moveClip(0, 1, -2.0)) << "the command carries the value as given";
    EXPECT_EQ(store.clipsByTrack[0][0].timelineStart, -2.0);
    auto clips = editor->getClips();
    EXPECT_EQ(clips.back().id, 1) << "overlaid moves come after the rest";
    EXPECT_EQ(clips.back().timelineStart, 0.0);
    store.clipsByTrack[0][0].timelineStart = 0.0000005;
    editor->getClips();
    EXPECT_EQ(editor->pendingMoves.size(), 0u) << "confirmed by the store";

    editor->sendClipEdit(MoveClipToTrackIntent(0, 2, 2, 8.0));
    EXPECT_EQ(editor->getClips().back().trackIndex, 2);
    now += 4999;
    EXPECT_EQ(editor->pendingMoves.size(), 1u);
    editor->getClips();
    EXPECT_EQ(editor->pendingMoves.size(), 1u);
    now += 1;
    EXPECT_EQ(editor->getClips()[1].trackIndex, 0) << "expired after 5000 ms";
    const int before = redraws;
    scheduler.advance(5000ms);
    EXPECT_GT(redraws, before) << "the expired overlay is repainted away";

    ClipPatch start, length;
    start.timelineStart = 2.0;
    length.duration = 5.0;
    editor->previewClip(3, start);
    editor->previewClip(3, length);
    editor->editState.primaryClipId = 2;
    clips = editor->getClips();
    EXPECT_EQ(clips.back().id, 2) << "the primary clip is listed last";
    EXPECT_EQ(clips[1].timelineStart, 2.0);
    EXPECT_EQ(clips[1].duration, 5.0);
    EXPECT_EQ(store.clipsByTrack[1][0].duration, 2.0) << "previews never reach the store";
    editor->clearPreview();
    EXPECT_EQ(editor->getClips()[1].duration, 2.0);
}

// The editor lays pending moves over the store's records as it builds its list; the result must be
// what apply gives for the plain list: duplicate ids, a confirmed move, an expired one, a moved clip
// the list lacks, and the order of the clips that stay.
TEST_F(EditorTest, PendingMovesOverRecordsMatchApply) {
    add(0, 1, 0.0, 1.0);
    add(0, 2, 2.0, 1.0);
    add(1, 2, 5.0, 1.0);
    add(1, 3, 1.0, 1.0);
    add(2, 4, 0.0, 1.0);
    add(3, 5, 3.0, 1.0);
    auto moved = [](std::int64_t id, std::int64_t track, double start) {
        TimelineClip c;
        c.id = id;
        c.trackIndex = track;
        c.timelineStart = start;
        c.duration = 9.0;
        return c;
    };
    PendingClipMoves reference;
    for (auto* moves : {&editor->pendingMoves, &reference}) {
        moves->set(moved(4, 0, 7.0), now - PendingClipMoves::kLifetimeMs);  // expired
        moves->set(moved(2, 3, 6.0), now);
        moves->set(moved(3, 1, 1.0), now);  // confirmed by the list
        moves->set(moved(9, 2, 4.0), now);  // not in the list
    }
    std::vector<TimelineClip> plain;
    for (const auto& [track, records] : store.clipsByTrack)
        for (const auto& r : records) plain.push_back(editor->toTimelineClip(r));
    const auto expected = reference.apply(plain, now);
    const auto clips = editor->getClips();
    ASSERT_EQ(clips.size(), expected.size());
    for (size_t i = 0; i < clips.size(); ++i) EXPECT_EQ(clips[i], expected[i]) << "clip " << i;
    std::vector<std::int64_t> ids;
    for (const auto& c : clips) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 4, 5, 2, 9}));
    EXPECT_EQ(clips[4].trackIndex, 3);
    EXPECT_EQ(clips[4].duration, 1.0) << "shown from the first listed clip of its id";
    EXPECT_EQ(clips[5].duration, 9.0);
    EXPECT_EQ(editor->pendingMoves.size(), 2u);
    EXPECT_EQ(reference.size(), 2u);
}

TEST_F(EditorTest, ViewBurstIsOneEntry) {
    Timeline timeline;
    timeline.setTotalLength(48000 * 600);
    timeline.setVisibleRange(0, 48000 * 10);
    editor->attachTimeline(timeline);
    for (int i = 1; i <= 5; ++i) {
        timeline.setVisibleRange(0, 48000 * (10 - i));
        scheduler.advance(100ms);
    }
    EXPECT_FALSE(manager.canUndo());
    scheduler.advance(500ms);
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Timeline View"});
    manager.undo();
    EXPECT_EQ(timeline.visibleEnd(), 48000 * 10);
    scheduler.advance(1000ms);
    EXPECT_FALSE(manager.canUndo()) << "undoing a view entry records no other";
    EXPECT_EQ(manager.redoLabel(), "Timeline View");

    timeline.setVisibleRange(0, 48000 * 3);
    editor->dispose();
    scheduler.advance(1000ms);
    EXPECT_EQ(manager.redoLabel(), "Timeline View") << "a disposed editor drops its pending view change";
}

TEST_F(EditorTest, RangeDeleteUndoPutsEveryClipBack) {
    struct Case {
        const char* name;
        double start, duration;
        double a, b;
        bool ripple;
        std::vector<EngineCommand> undo;
    };
    const std::vector<Case> cases{
        {"cut in the middle", 1.0, 4.0, 2.0, 3.0, false, {Cmd::deleteClip(0, 2), Cmd::trimClipRight(0, 1, 4.0)}},
        {"cut in the middle, ripple", 1.0, 4.0, 2.0, 3.0, true, {Cmd::deleteClip(0, 2), Cmd::trimClipRight(0, 1, 4.0)}},
        {"start cut with ripple", 2.5, 3.5, 2.0, 3.0, true, {Cmd::moveClip(0, 1, 3.0), Cmd::trimClipLeft(0, 1, 2.5)}},
        {"moved by ripple", 4.0, 1.0, 2.0, 3.0, true, {Cmd::moveClip(0, 1, 4.0)}},
        {"removed", 2.2, 0.5, 2.0, 3.0, false, {Cmd::insertClipFromBuffer(0, 101, 2.2, 0.5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.clipsByTrack.clear();
        history.aliases() = {};
        manager.clear();
        add(0, 1, c.start, c.duration);
        editor->sendClipEdit(DeleteTimeRangeIntent(0, c.a, c.b, c.ripple));
        EXPECT_EQ(take(), std::vector{Cmd::deleteTimeRange(0, c.a, c.b, c.ripple)});
        endTurn();
        EXPECT_EQ(manager.undoLabel(), "Delete Time Range");
        EXPECT_EQ(manager.topUndo()->type(), "clip:DeleteRange");
        manager.undo();
        EXPECT_EQ(take(), c.undo);
        manager.redo();
        EXPECT_EQ(take(), std::vector{Cmd::deleteTimeRange(0, c.a, c.b, c.ripple)});
    }
    store.clipsByTrack.clear();
    manager.clear();
    add(0, 1, 5.0, 1.0);
    editor->sendClipEdit(DeleteClipIntent(0, 1));
    editor->sendClipEdit(DeleteTimeRangeIntent(0, 7.0, 8.0, false));
    endTurn();
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Delete Clip"}) << "a range touching no clip records nothing";
    editor->sendClipEdit(DeleteClipIntent(0, 1));
    editor->sendClipEdit(DeleteTimeRangeIntent(0, 5.0, 5.5, false));
    endTurn();
    EXPECT_EQ(manager.undoLabel(), "Delete Time Range") << "a clip delete and a range delete of one gesture share an entry";
    EXPECT_EQ(manager.topUndo()->type(), "clip:DeleteRange");
}

TEST_F(EditorTest, RippleInsertUndoSkipsTheAmbienceTrack) {
    store.ambienceTrackIndex = 3;
    add(1, 1, 1.0, 4.0);
    add(2, 2, 2.0, 1.0);  // begins at the insert time: nothing to join
    add(3, 3, 0.0, 9.0);
    editor->rippleInsertAllTracks(2.0, 1.5);
    EXPECT_EQ(take(), std::vector{Cmd::rippleInsertAllTracks(2.0, 1.5)});
    EXPECT_EQ(manager.undoLabel(), "Insert Ripple");
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::deleteTimeRange(0, 2.0, 3.5, true), Cmd::deleteTimeRange(1, 2.0, 3.5, true),
                                   Cmd::deleteTimeRange(2, 2.0, 3.5, true), Cmd::joinClipsAt(1, 2.0)}));
}

TEST_F(EditorTest, EnvelopePointEdits) {
    add(0, 1, 0.0, 4.0);
    editor->sendClipVolumeEnvelopeEdit(ClipVolumeEnvelopeSetPoint(0, 1, -1, 1.0, -6.0));
    EXPECT_EQ(take(), std::vector{Cmd::setClipVolumeEnvelopePoint(0, 1, 4294967295LL, 1.0, -6.0)});
    EXPECT_EQ(store.clipVolumeEnvelopeByClipId[1].size(), 1u);
    editor->sendClipVolumeEnvelopeEdit(ClipVolumeEnvelopeSetPoint(0, 1, -1, 2.0, -3.0));
    editor->sendClipVolumeEnvelopeEdit(ClipVolumeEnvelopeSetPoint(0, 1, 1, 0.5, 0.0));  // moves the 2 s point before the 1 s one
    EXPECT_EQ(store.clipVolumeEnvelopeByClipId[1], (std::vector<ClipVolumeEnvelopePoint>{{0.5, 0.0}, {1.0, -6.0}}));
    endTurn();
    EXPECT_EQ(manager.undoLabels(), std::vector<std::string>{"Clip Volume Envelope Point (Multiple)"});
    take();
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::setClipVolumeEnvelopePoint(0, 1, 0, 2.0, -3.0), Cmd::removeClipVolumeEnvelopePoint(0, 1, 1),
                                   Cmd::removeClipVolumeEnvelopePoint(0, 1, 0)}));
    EXPECT_TRUE(store.clipVolumeEnvelopeByClipId[1].empty());

    store.clipPanEnvelopeByClipId[1] = {{0.0, 0.0}, {1.0, 0.5}, {2.0, -0.5}};
    editor->sendClipPanEnvelopeEdit(ClipPanEnvelopeRemovePoint(0, 1, 5));
    EXPECT_EQ(take(), std::vector{Cmd::removeClipPanEnvelopePoint(0, 1, 5)});
    endTurn();
    EXPECT_FALSE(manager.canUndo()) << "removing a point that is not there records nothing";
    editor->sendClipPanEnvelopeEdit(ClipPanEnvelopeRemovePoint(0, 1, 1));
    endTurn();
    take();
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::setClipPanEnvelopePoint(0, 1, Cmd::kAddPoint, 1.0, 0.5)}) << "the point comes back as a new one";
    EXPECT_EQ(store.clipPanEnvelopeByClipId[1].size(), 3u);

    try {
        editor->sendClipVolumeEnvelopeEdit(ClipPanEnvelopeSetPoint(0, 1, -1, 1.0, 0.5));
        ADD_FAILURE() << "a pan intent is refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Not a clip volume envelope intent: ClipPanEnvelopeSetPoint(", 0), 0u) << e.what();
    }
    EXPECT_TRUE(sink.sent.empty());
}

TEST_F(EditorTest, VolumeAutomationEdits) {
    editor->sendVolumeAutomationEdit(VolumeAutomationClear(2));
    EXPECT_EQ(take(), std::vector{Cmd::clearVolumeAutomation(2)});
    EXPECT_FALSE(manager.canUndo()) << "clearing a track without points records nothing";

    store.volumeAutomationByTrack[2] = {{1.0, -6.0}, {3.0, 0.0}};
    editor->sendVolumeAutomationEdit(VolumeAutomationSetPoint(2, -1, 2.0, -3.0));
    EXPECT_EQ(store.volumeAutomationByTrack[2].size(), 2u) << "the store waits for the engine";
    editor->sendVolumeAutomationEdit(VolumeAutomationClear(2));
    take();
    manager.undo();
    EXPECT_EQ(take(), (std::vector{Cmd::setVolumeAutomationPoint(2, Cmd::kAddPoint, 1.0, -6.0), Cmd::setVolumeAutomationPoint(2, Cmd::kAddPoint, 3.0, 0.0)}));
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::removeVolumeAutomationPoint(2, 1)}) << "removes the point where it was computed to sit";
    EXPECT_THROW(editor->sendVolumeAutomationEdit(ClipVolumeEnvelopeRemovePoint(2, 1, 0)), std::invalid_argument);
}

TEST_F(EditorTest, DisposeStopsItsTimers) {
    add(0, 1, 1.0, 2.0);
    editor->sendClipEdit(MoveClipIntent(0, 1, 2.0));
    const int before = redraws;
    editor->dispose();
    scheduler.advance(6000ms);
    EXPECT_EQ(redraws, before) << "no repaint after dispose";
    EXPECT_FALSE(manager.canUndo()) << "the open batch is dropped";
    EXPECT_FALSE(editor->sendClipEdit(MoveClipIntent(0, 1, 3.0)));
}

}  // namespace
