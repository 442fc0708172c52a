#include "audio_edit/audio_selection.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::audio_edit;

qm::timeline::TimelineClip clipAt(double start, double duration) {
    qm::timeline::TimelineClip c;
    c.trackIndex = 3;
    c.timelineStart = start;
    c.duration = duration;
    return c;
}

TEST(AudioSelection, OrdersClampsAndExtends) {
    const AudioSelection s(5, 2);
    EXPECT_EQ(s.start(), 2);
    EXPECT_EQ(s.end(), 5);
    EXPECT_EQ(s.withEnd(1), AudioSelection(1, 2));
    EXPECT_TRUE(AudioSelection(3, 3).isCursor());
    EXPECT_EQ(s.clamped(3, 4), AudioSelection(3, 4));
    EXPECT_EQ(s.text(), "AudioSelection(2..5)");
}

TEST(AudioSelection, PlansDeletesWithEdgeFades) {
    const auto clip = clipAt(10, 4);  // 10..14
    EXPECT_FALSE(planDeleteSelection(clip, AudioSelection(0, 9), false, 0.01));
    EXPECT_FALSE(planDeleteSelection(clip, AudioSelection(9, 10.0000005), false, 0.01));

    const auto whole = planDeleteSelection(clip, AudioSelection(9, 20), true, 0.01);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->cutStart, 10);
    EXPECT_EQ(whole->cutEnd, 14);
    EXPECT_EQ(whole->fadeLength, 0);
    EXPECT_FALSE(whole->fadeOutLeftPiece || whole->fadeInRightPiece);
    EXPECT_TRUE(whole->ripple);
    EXPECT_EQ(whole->trackIndex, 3);

    const auto inside = planDeleteSelection(clip, AudioSelection(11, 12), false, 0.2);
    EXPECT_DOUBLE_EQ(inside->fadeLength, 0.05);
    EXPECT_TRUE(inside->fadeOutLeftPiece && inside->fadeInRightPiece);

    const auto narrowLeft = planDeleteSelection(clip, AudioSelection(10.01, 12), false, 0.2);
    EXPECT_NEAR(narrowLeft->fadeLength, 0.01, 1e-12);

    const auto startsBefore = planDeleteSelection(clip, AudioSelection(8, 12), false, 0.02);
    EXPECT_FALSE(startsBefore->fadeOutLeftPiece);
    EXPECT_TRUE(startsBefore->fadeInRightPiece);
}

TEST(AudioSelection, SnapsToTheAdaptiveGrid) {
    TimeMaps maps;
    // 120 bpm, 100 px per beat: 1/16 notes (0.125 s).
    EXPECT_DOUBLE_EQ(snapSecondsToGrid(maps, 0.3, 100.0), 0.25);
    EXPECT_DOUBLE_EQ(snapSecondsToGrid(maps, -3.0, 100.0), snapSecondsToGrid(maps, 0.0, 100.0));
}

}  // namespace
