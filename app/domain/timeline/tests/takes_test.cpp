#include "timeline/takes.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

TimelineClip take(std::int64_t id, std::int64_t track, double start, double gain = 1.0) {
    TimelineClip c;
    c.id = id;
    c.trackIndex = track;
    c.bufferId = 5;
    c.timelineStart = start;
    c.duration = 2;
    c.gain = gain;
    return c;
}

TEST(Takes, GroupsByTrackBufferAndStart) {
    const std::vector<TimelineClip> clips{take(9, 1, 4.0), take(3, 1, 4.0005), take(4, 0, 8.0), take(2, 0, 8.0), take(7, 0, 1.0),
                                          take(8, 0, 1.002)};
    const auto groups = takeGroups(clips);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].front().id, 2) << "track 0 first, takes by id";
    EXPECT_EQ(groups[1].front().id, 3);
    EXPECT_EQ(takeGroupKey(groups[0]), "0:5:8000");
    EXPECT_TRUE(audioTakeGroup(clips, clips[4]).empty());
    EXPECT_EQ(takeNominalGain({take(1, 0, 0, 0), take(2, 0, 0, 0)}), 1.0);
    EXPECT_EQ(takeNominalGain({take(1, 0, 0, 0.5), take(2, 0, 0, 0.8)}), 0.8);
    EXPECT_EQ(takeName(0), "Take 1");
}

TEST(Takes, SwipesStaySortedAndApart) {
    auto swipes = applySwipe({}, {0, 1.0, 3.0});
    swipes = applySwipe(swipes, {1, 2.0, 4.0});
    EXPECT_EQ(swipes, (std::vector<TakeSwipe>{{0, 1.0, 2.0}, {1, 2.0, 4.0}}));
    swipes = applySwipe(swipes, {2, 2.5, 3.0});
    EXPECT_EQ(swipes, (std::vector<TakeSwipe>{{0, 1.0, 2.0}, {1, 2.0, 2.5}, {2, 2.5, 3.0}, {1, 3.0, 4.0}}));
    swipes = applySwipe(swipes, {0, 1.01, 2.0});
    EXPECT_EQ(swipes.front(), (TakeSwipe{0, 1.01, 2.0})) << "the 0.01 s remainder is dropped";
}

TEST(Takes, StateAndJson) {
    TakeLaneState state;
    const auto expanded = TakeGroupState{}.copyWith(true, 4);
    state = state.with("0:5:8000", expanded);
    EXPECT_EQ(state.toJson().dump(), R"({"0:5:8000":{"x":1,"c":4}})");
    EXPECT_EQ(TakeLaneState::fromJson(nlohmann::json::parse(state.toJson().dump())), state);
    EXPECT_EQ(state.with("0:5:8000", TakeGroupState{}), TakeLaneState{});
    EXPECT_FALSE(expanded.copyWith({}, 7, true).compTrack);

    const auto read = TakeGroupState::fromJson(nlohmann::json::parse(R"({"x":1,"s":[[0,1,2],[1,2],[2,3,3],[1.9,0.5,1,"extra"]]})"));
    EXPECT_EQ(read.swipes, (std::vector<TakeSwipe>{{0, 1, 2}, {1, 0.5, 1}}));
    EXPECT_EQ(TakeGroupState::fromJson(nlohmann::json::parse("7")), TakeGroupState{});
}

}  // namespace
