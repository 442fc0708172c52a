#include "timeline/clip.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qm::timeline;

TEST(Clip, ConversionsAndMappings) {
    EXPECT_DOUBLE_EQ(gainToDb(1.0), 0.0);
    EXPECT_NEAR(gainToDb(0.5), -6.0206, 1e-4);
    EXPECT_EQ(gainToDb(0.0), -70.0);
    EXPECT_EQ(gainToDb(-1.0), -70.0);
    EXPECT_EQ(gainToDb(std::nan("")), 0.0);
    EXPECT_EQ(secondsToSamples(48000, 1.5), 72000);
    EXPECT_EQ(secondsToSamples(48000, 0.00001), 0);
    EXPECT_EQ(secondsToSamples(48000, 0.00002), 1);
    const std::pair<double, double> mapping[] = {{12, 0.0}, {0, 0.4}, {-35, 0.7}, {-70, 1.0}, {20, 0.0}, {-100, 1.0}};
    for (auto [db, frac] : mapping) EXPECT_NEAR(clipEnvelopeDbToYFrac(db), frac, 1e-12) << db;
    EXPECT_NEAR(clipEnvelopeYFracToDb(0.4), 0.0, 1e-12);
    EXPECT_NEAR(clipEnvelopeYFracToDb(0.7), -35.0, 1e-12);
    EXPECT_DOUBLE_EQ(clipPanEnvelopeValueToYFrac(1.0), 0.0);
    EXPECT_DOUBLE_EQ(clipPanEnvelopeValueToYFrac(-3.0), 1.0);
    EXPECT_EQ(toolModeForKey("t"), ToolMode::timeSelection);
    EXPECT_FALSE(toolModeForKey("x"));
    ClipIdAllocator ids(-1);
    EXPECT_EQ(ids.take(), -1);
    EXPECT_EQ(ids.take(), 0);
}

TEST(Clip, HitTests) {
    TimelineClip a, b;
    a.id = 1;
    a.timelineStart = 0;
    a.duration = 2;
    b.id = 2;
    b.timelineStart = 1;
    b.duration = 2;
    const std::vector<TimelineClip> clips{a, b};
    EXPECT_EQ(hitTestClip(clips, 72000, 0, 48000)->id, 2) << "the later clip lies on top";
    EXPECT_EQ(hitTestClip(clips, 144000, 0, 48000), nullptr) << "a clip's end is not inside it";
    EXPECT_EQ(hitTestClip(clips, 10, 1, 48000), nullptr);
    EXPECT_EQ(hitTestClipNearEdge(clips, 96010, 0, 20, 48000)->id, 1);

    const std::vector<ClipVolumeEnvelopePoint> points{{0.0, 0.0}, {30.0 / 48000.0 + 50.0 / 48000.0, 0.0}};
    // Pointer at sample 50 (between the two points, 50 and 30 samples away), at the 0 dB height.
    EXPECT_EQ(hitTestClipVolumeEnvelopePoint(points, 50, 60, 48000, 40, 100), 1);
    const std::vector<ClipVolumeEnvelopePoint> tie{{0.0, 0.0}, {100.0 / 48000.0, 0.0}};
    EXPECT_EQ(hitTestClipVolumeEnvelopePoint(tie, 50, 60, 48000, 40, 100), 0) << "equal distances: the earlier point";
    EXPECT_EQ(hitTestClipVolumeEnvelopePoint(points, 0, 10, 48000, 31, 100), -1) << "9 px above the point misses";
    // A 0 dB point in a clip with gain 0.5 is shown at about -6 dB.
    const double y = clipEnvelopeDbToYFrac(gainToDb(0.5)) * 100;
    EXPECT_EQ(hitTestClipVolumeEnvelopePoint(points, 0, 10, 48000, y, 100, 0.5), 0);
    EXPECT_EQ(hitTestClipPanEnvelopePoint({{0.0, 1.0}}, 0, 10, 48000, 0, 100), 0);
}

TimelineClip fourSecondClip() {
    TimelineClip c;
    c.id = 7;
    c.bufferId = 3;
    c.timelineStart = 0;
    c.duration = 4;
    c.sourceOffset = 10;
    c.fadeIn = {0.5};
    c.fadeOut = {0.25};
    c.volumeEnvelope = {{0, 0}, {2, -6}, {4, 0}};
    return c;
}

TEST(ClipEdits, SplitThenJoinGivesTheClipBack) {
    std::vector<TimelineClip> clips{fourSecondClip()};
    ClipIdAllocator ids(-1);
    EXPECT_FALSE(splitClipAt(clips, ids, 0.0));
    EXPECT_FALSE(splitClipAt(clips, ids, 4.0));
    ASSERT_TRUE(splitClipAt(clips, ids, 1.0));
    ASSERT_EQ(clips.size(), 2u);
    const auto& left = clips[0];
    const auto& right = clips[1];
    EXPECT_EQ(left.volumeEnvelope, (std::vector<ClipVolumeEnvelopePoint>{{0, 0}, {1, 0}}));
    EXPECT_EQ(right.volumeEnvelope, (std::vector<ClipVolumeEnvelopePoint>{{0, -6}, {1, -6}, {3, 0}}));
    EXPECT_EQ(right.id, -1);
    EXPECT_EQ(right.sourceOffset, 11);
    EXPECT_EQ(right.fadeIn.duration, 0);
    EXPECT_EQ(right.fadeOut.duration, 0.25);
    EXPECT_EQ(left.fadeOut.duration, 0);

    ASSERT_TRUE(joinClipsAt(clips, 1.0));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0], fourSecondClip());

    auto other = fourSecondClip();
    other.bufferId = 4;
    other.timelineStart = 4;
    other.sourceOffset = 14;
    clips.push_back(other);
    EXPECT_FALSE(joinClipsAt(clips, 4.0)) << "another buffer";
    clips[1].bufferId = 3;
    clips[1].sourceOffset = 14.01;
    EXPECT_FALSE(joinClipsAt(clips, 4.0)) << "sources not contiguous";

    const auto [l, r] = splitVolumeEnvelope({{3, -3}, {9, 1}}, 4, 1);
    EXPECT_EQ(l, (std::vector<ClipVolumeEnvelopePoint>{{1, -3}})) << "the only in-range point after x feeds both sides";
    EXPECT_EQ(r, (std::vector<ClipVolumeEnvelopePoint>{{0, -3}, {2, -3}}));
}

TEST(ClipEdits, DeleteTimeRange) {
    TimelineClip c = fourSecondClip();
    c.duration = 5;
    TimelineClip later;
    later.id = 9;
    later.timelineStart = 10;
    later.duration = 1;
    std::vector<TimelineClip> clips{c, later};
    ClipIdAllocator ids(-1000000);
    deleteTimeRange(clips, false, ids, 3, 2);
    EXPECT_EQ(clips.size(), 2u);
    deleteTimeRange(clips, true, ids, 2, 3);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].duration, 2);
    EXPECT_EQ(clips[0].fadeOut.duration, 0);
    EXPECT_EQ(clips[1].id, -1000000);
    EXPECT_EQ(clips[1].timelineStart, 2) << "rippled from 3 to 2";
    EXPECT_EQ(clips[1].sourceOffset, 13);
    EXPECT_EQ(clips[1].fadeIn.duration, 0);
    EXPECT_EQ(clips[1].fadeOut.duration, 0.25);
    EXPECT_EQ(clips[2].timelineStart, 9);

    deleteTimeRange(clips, true, ids, 8.5, 12);
    EXPECT_EQ(clips.size(), 2u) << "the clip inside the range is gone";
}

}  // namespace
