#include "timeline/intent_builders.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

TimelineClip at(std::int64_t track, std::int64_t id, double start, double duration) {
    TimelineClip c;
    c.trackIndex = track;
    c.id = id;
    c.timelineStart = start;
    c.duration = duration;
    return c;
}

TEST(IntentBuilders, MoveSelection) {
    const std::vector clips{at(0, 1, 1.0, 1.0), at(1, 2, 3.0, 1.0)};
    const TrackMapping plus = [](std::int64_t t, std::int64_t d) { return std::optional(t + d); };
    auto same = moveSelectionIntents(clips[0], clips, plus, 2, 0, 2.5);
    ASSERT_EQ(same.size(), 2u);
    auto* m = dynamic_cast<MoveClipIntent*>(same[1].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->newTimelineStart, 4.5);
    auto down = moveSelectionIntents(clips[0], clips, plus, 2, 1, 1.0);
    ASSERT_EQ(down.size(), 1u) << "a target past the last track gives no intent";
    EXPECT_EQ(dynamic_cast<MoveClipToTrackIntent&>(*down[0]).targetTrackIndex, 1);
}

TEST(IntentBuilders, CrossfadeForDrop) {
    const std::vector lane{at(0, 1, 0.0, 4.0), at(0, 2, 10.0, 2.0)};
    const auto moved = at(0, 9, 0.0, 2.0);
    EXPECT_TRUE(crossfadesForDrop({}, moved, 0, 3.0).empty());
    EXPECT_TRUE(crossfadesForDrop(lane, moved, 0, 10.0).empty()) << "starts exactly with its partner";
    auto x = crossfadesForDrop(lane, moved, 0, 3.0);
    ASSERT_EQ(x.size(), 1u);
    auto& c = dynamic_cast<CrossfadeClipsIntent&>(*x[0]);
    EXPECT_EQ(c.clipAId, 1);
    EXPECT_EQ(c.clipBId, 9);
    EXPECT_EQ(c.overlapDuration, 1.0);
}

TEST(IntentBuilders, DeleteKey) {
    const std::vector clips{at(0, 1, 0.0, 4.0), at(2, 2, 1.0, 2.0), at(2, 3, 5.0, 1.0)};
    TimelineEditState state;
    state.hasTimeSelection = true;
    state.timeSelectionStart = 1.0;
    state.timeSelectionEnd = 2.0;
    auto ranges = deleteKeyIntents(state, clips, 5);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]->trackIndex, 5) << "no selected clip: the focused track";
    state.selectedClipIds = {3, 2, 1};
    EXPECT_EQ(deleteKeyIntents(state, clips, 5).size(), 2u) << "one range per track";
    state.hasTimeSelection = false;
    state.selectedClipIds.clear();
    state.primaryClipId = 3;
    auto deletes = deleteKeyIntents(state, clips, 5);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(dynamic_cast<DeleteClipIntent&>(*deletes[0]).clipId, 3);
}

}  // namespace
