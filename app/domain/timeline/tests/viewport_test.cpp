#include "timeline/viewport.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

TEST(Timeline, RangeClampsAndReportsChanges) {
    Timeline tl;
    int calls = 0;
    SampleRange last;
    tl.onViewportChanged = [&](SampleRange, SampleRange now) {
        ++calls;
        last = now;
    };
    tl.setVisibleRange(-100, 900);
    EXPECT_EQ(last, (SampleRange{0, 1000}));
    tl.setVisibleRange(0, 1000);
    EXPECT_EQ(calls, 1);
    tl.setVisibleRange(500, 500);
    EXPECT_EQ(last, (SampleRange{500, 501}));

    tl.setVisibleRange(0, 1000);
    EXPECT_EQ(tl.xToSample(10, 0), 0);
    EXPECT_EQ(tl.xToSample(200, 200), 1000);
    tl.zoomAround(500, 2.0);
    EXPECT_EQ(last, (SampleRange{250, 750}));
    tl.zoomAround(500, 1e9);
    EXPECT_EQ(tl.visibleEnd() - tl.visibleStart, 1);
}

TEST(Timeline, FollowsAndScrollsThePlayhead) {
    Timeline tl;
    tl.setTotalLength(10000);
    tl.setVisibleRange(0, 1000);
    tl.followPlayhead(700);
    EXPECT_EQ(tl.visibleStart, 0);
    tl.followPlayhead(800);
    EXPECT_EQ(tl.visibleStart, 50);
    EXPECT_EQ(tl.visibleEnd(), 1050);
    tl.followPlayhead(9900);
    EXPECT_EQ(tl.visibleStart, 9000);
    EXPECT_EQ(tl.visibleEnd(), 10000);

    tl.setVisibleRange(0, 1000);
    tl.scrollIntoView(999);
    EXPECT_EQ(tl.visibleStart, 0);
    tl.scrollIntoView(5000);
    EXPECT_EQ(tl.visibleStart, 4250);
    EXPECT_EQ(tl.visibleEnd(), 5250);

    tl.setPlayhead(-5);
    EXPECT_EQ(tl.playhead, 0);
    tl.setPlayhead(20000);
    EXPECT_EQ(tl.playhead, 10000);
}

TEST(Timeline, ProjectLength) {
    Timeline grows;
    grows.setTotalLength(1000);
    grows.setVisibleRange(0, 1000);
    grows.setTotalLength(5000);
    EXPECT_EQ(grows.visibleEnd(), 5000);

    Timeline fixed;
    fixed.setDefaultVisibleWidth(1440000);
    fixed.setTotalLength(500000);
    EXPECT_EQ(fixed.totalLength, 1440000);
}

TEST(TimelineMath, SnapsToTheNearestCandidate) {
    SnapConfig c;
    c.enabled = true;
    c.clipEdges = true;
    c.playhead = true;
    c.markers = true;
    c.toleranceSeconds = 0.1;
    TimelineClip clip;
    clip.timelineStart = 1.0;
    clip.duration = 1.0;
    const std::vector<TimelineClip> clips{clip};
    EXPECT_DOUBLE_EQ(snapTime(c, clips, nullptr, {}, 1.05, 99), 1.0);
    EXPECT_DOUBLE_EQ(snapTime(c, clips, nullptr, {}, 1.1, 99), 1.1) << "exactly at the tolerance does not snap";
    SnapConfig wide = c;
    wide.toleranceSeconds = 0.5;
    EXPECT_DOUBLE_EQ(snapTime(wide, {}, nullptr, {1.5, 1.0}, 1.25, 99), 1.0) << "equal distances: the earlier time";
    SnapConfig off = c;
    off.enabled = false;
    EXPECT_DOUBLE_EQ(snapTime(off, clips, nullptr, {}, 1.05, 99), 1.05);

    c.clipEdges = false;
    EXPECT_DOUBLE_EQ(snapClipStart(c, {}, nullptr, {0.0}, 0.03, 2.0, 99), 0.0);
    EXPECT_DOUBLE_EQ(snapClipStart(c, {}, nullptr, {9.0}, 2.95, 2.0, 99), 2.95) << "nothing near start or end";
    EXPECT_DOUBLE_EQ(snapClipStart(c, {}, nullptr, {3.0}, 0.95, 2.0, 99), 1.0) << "the end snapped";
    EXPECT_DOUBLE_EQ(snapClipStart(c, {}, nullptr, {1.0, 3.1}, 1.05, 2.0, 99), 1.0) << "equal moves: the start wins";
    EXPECT_GE(snapClipStart(c, {}, [](double) { return std::optional<double>(-0.05); }, {}, 0.01, 1.0, 99), 0.0);
}

}  // namespace
