#include "timeline_canvas/playhead_extrapolator.h"
#include "timeline_canvas/timeline_layout.h"
#include "timeline_canvas/waveform_peaks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qm::timeline_canvas;

TEST(WaveformPeaks, PyramidAndRanges) {
    WaveformPeaks p;
    EXPECT_EQ(p.getPeakRange(0, 10), PeakRange{});
    const double mins[] = {-0.1, -0.5, -0.2, -0.3, -0.9};
    const double maxs[] = {0.1, 0.2, 0.7, 0.3, 0.4};
    for (int i = 0; i < 5; ++i) p.appendBlock(mins[i], maxs[i]);
    EXPECT_EQ(p.levelSize(1), 2u);
    EXPECT_EQ(p.levelSize(2), 1u);
    struct Case {
        std::int64_t start, end;
        double min, max;
    };
    for (const auto& c : {Case{0, 5, -0.9, 0.7}, Case{1, 3, -0.5, 0.7}, Case{3, 4, -0.3, 0.3}, Case{7, 9, -0.9, 0.4}, Case{4, 4, 0, 0}}) {
        SCOPED_TRACE(c.start);
        const auto r = p.getPeakRange(c.start, c.end);
        EXPECT_NEAR(r.min, c.min, 1e-6);
        EXPECT_NEAR(r.max, c.max, 1e-6);
    }
    const auto revision = p.revision();
    p.truncateFrom(2);
    EXPECT_EQ(p.blockCount(), 2);
    EXPECT_EQ(p.levelSize(1), 1u);
    EXPECT_EQ(p.levelSize(2), 0u);
    EXPECT_GT(p.revision(), revision);
    EXPECT_NEAR(p.getPeakRange(0, 8).min, -0.5, 1e-6);
}

TEST(PeakCache, StaticAndLivePeaks) {
    std::vector<std::string> logged;
    PeakCache cache([&](const std::string& line) { logged.push_back(line); });
    int notified = 0;
    cache.addListener([&] { ++notified; });
    cache.setStaticPeaks(7, 0, {-0.1, -0.2}, {0.1, 0.2}, 512);
    ASSERT_EQ(cache.bufferPeaks(7)->size(), 1u) << "0 channels is one channel";
    cache.setStaticPeaks(8, 2, {-1, -2, -3, -4}, {1, 2, 3, 4}, 0);
    EXPECT_NEAR((*cache.bufferPeaks(8))[1]->getPeakRange(0, 2).max, 4.0, 1e-6) << "channel after channel";
    EXPECT_EQ(cache.bufferBlockFrames(7), 512);
    EXPECT_EQ(cache.bufferBlockFrames(8), std::nullopt);

    notified = 0;
    cache.handleLivePeak(10, 1, 2, false, 0.5, -0.5);
    EXPECT_EQ(cache.livePeaks(2)->blockCount(), 11) << "ten silent blocks first";
    EXPECT_EQ(cache.livePeaks(2)->getPeakRange(0, 10), PeakRange{});
    cache.handleLivePeak(10, 1, 2, false, 0.9, -0.9);
    EXPECT_EQ(notified, 1) << "a repeated block changes nothing";
    cache.handleLivePeak(11 + PeakCache::kMaxLiveGap + 1, 1, 2, false, 0.5, -0.5);
    EXPECT_EQ(cache.livePeaks(2)->blockCount(), 11);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("[timeline] ", 0), 0u);
    cache.handleLivePeak(0, 2, 3, false, 0.5, -0.5);
    EXPECT_EQ(cache.livePeaks(2)->blockCount(), 0) << "a new recording empties every live track";
    cache.reset();
    EXPECT_EQ(cache.livePeaks(3), nullptr);
    EXPECT_EQ(cache.recordingGeneration(), std::nullopt);
}

TEST(TimelineLayout, RowsAndHitTests) {
    TimelineLayout layout;
    for (double y : {0.0, 500.0, -3.0}) EXPECT_EQ(layout.rowForY(0, y), 0);
    layout.setTrackHeights({{0, 100.0}, {1, 200.0}});
    EXPECT_EQ(layout.heightFor(0), 165.0);
    const double collapsed = layout.rowHeight(1);
    layout.setExpandedAutomationTracks({1});
    EXPECT_EQ(layout.rowHeight(1), collapsed + 52.0);
    EXPECT_EQ(layout.clipBodyHeight(1), 200.0 - 20.0 - 8.0) << "the clip area keeps its height";
    EXPECT_EQ(layout.rowForY(3, 165.0), 1) << "y in the gap below a row hits the next row";
    EXPECT_EQ(layout.trackAtY(3, 166.0), 1);

    layout.setRowOrder({0, std::nullopt, 1}, 1);
    layout.setMidiRowCount(2);
    EXPECT_EQ(layout.rowTop(1), 165.0 + 165.0 * 3 + 4 * 2);
    EXPECT_EQ(layout.rowForY(2, 170.0), 0) << "a MIDI row gives the track above";
    EXPECT_EQ(layout.trackAtY(2, 170.0), std::nullopt);
    EXPECT_EQ(layout.trackAtOffset(0, 1, 2), 1) << "bus and MIDI rows are skipped";
    EXPECT_EQ(layout.trackAtOffset(0, 2, 2), std::nullopt);
}

TEST(PlayheadExtrapolator, GlidesBetweenReports) {
    PlayheadExtrapolator p;
    EXPECT_EQ(p.frame(100, 48000, 1), 100);
    p.setAnimating(true);
    EXPECT_EQ(p.frame(1000, 48000, 10), 1000) << "before any rate, the engine position";
    EXPECT_EQ(p.frame(1000, 48000, 20), 1000);
    EXPECT_EQ(p.frame(1480, 48000, 20), 1480);  // 480 samples in 10 ms: 48000/s
    EXPECT_EQ(p.frame(1480, 48000, 25), 1720);
    EXPECT_EQ(p.frame(1'001'480, 48000, 26), 1'001'480);
    EXPECT_EQ(p.rate(), 4 * 48000.0) << "the rate is clamped to four times the sample rate";
    p.setAnimating(false);
    p.setAnimating(true);
    EXPECT_EQ(p.frame(5000, 48000, 100), 5000);
    EXPECT_EQ(p.frame(5000, 48000, 110), 5000 + 1920) << "glides at the speed kept from before";
}

}  // namespace

#include "timeline_canvas/timeline_view_model.h"

namespace {

TEST(TimelineViewModel, RepaintsOnlyTheLayerThatChanged) {
    TimelineViewModel vm;
    int background = 0, content = 0, overlay = 0;
    vm.background.listen([&] { ++background; });
    vm.content.listen([&] { ++content; });
    vm.overlay.listen([&] { ++overlay; });
    vm.setMarquee(TimelineMarquee{1, 2, 0, 0});
    vm.setMarquee(TimelineMarquee{1, 2, 0, 0});
    vm.setSnapGuideSeconds(1.5);
    vm.setSnapGuideSeconds(1.5);
    EXPECT_EQ(overlay, 2) << "an equal marquee or snap guide repaints nothing";
    EXPECT_EQ(content + background, 0);
    vm.peakCache.setStaticPeaks(4, 1, {-1}, {1}, 0);
    EXPECT_EQ(content, 1) << "peak changes repaint the clip layer";
    vm.setTracks({{0, false}});
    EXPECT_EQ(background, 1);

    std::vector<std::int64_t> asked;
    vm.peakRequest = [&](std::int64_t id) { asked.push_back(id); };
    vm.ensureBufferPeaks({4, 5, 5});
    vm.ensureBufferPeaks({5});
    EXPECT_EQ(asked, std::vector<std::int64_t>{5}) << "cached or requested buffers are not asked again";
    EXPECT_EQ(vm.blockFramesFor(4), 256);

    vm.setTransport(false, 1.5);
    EXPECT_EQ(vm.viewport.playhead, 0) << "the viewport clamps to its length";
}

}  // namespace

#include "timeline_canvas/midi_axis.h"

namespace {

TEST(MidiAxis, MapsTicksIntoTheVisibleRange) {
    TimelineViewModel vm;
    const qm::timeline::TempoMap tempo;  // 120 bpm: a quarter note is 0.5 s
    MidiAxis empty(vm, 1000, tempo);
    EXPECT_EQ(empty.secToX(3.0), 0.0) << "an empty visible range maps everything to 0";
    EXPECT_EQ(empty.xToSec(300), 0.0);

    vm.viewport.setTotalLength(48000LL * 20000);
    vm.viewport.setVisibleRange(0, 48000 * 10);
    MidiAxis axis(vm, 1000, tempo);
    EXPECT_DOUBLE_EQ(axis.secToX(2.0), 200.0);
    EXPECT_DOUBLE_EQ(axis.pxPerBeatAt(0), 50.0);
    EXPECT_EQ(axis.xToTick(100), 1920);
    int bars = 0;
    axis.forEachBar(qm::timeline::MeterMap(), [&](std::int64_t, std::int64_t, double, double width) {
        ++bars;
        EXPECT_DOUBLE_EQ(width, 200.0);
    });
    EXPECT_EQ(bars, 6) << "bars 1 to 6 start inside 10 s";

    vm.viewport.setVisibleRange(0, 48000LL * 20000);
    bars = 0;
    MidiAxis(vm, 1000, tempo).forEachBar(qm::timeline::MeterMap(), [&](std::int64_t, std::int64_t, double, double) { ++bars; });
    EXPECT_EQ(bars, MidiAxis::kMaxBars);
}

}  // namespace

#include "timeline_canvas/peak_cache_feed.h"

namespace {

TEST(PeakCacheFeed, StoresEachMessageOnce) {
    PeakCache cache;
    PeakCacheFeed feed(cache);
    auto live = std::make_shared<qm::protocol::S2C_WaveformPeak>();
    live->trackIndex = 1;
    live->recordingGeneration = 3;
    live->blockIndex = 0;
    live->maxVal = 0.5;
    live->minVal = -0.25;
    feed.handleWaveformPeak(live);
    feed.handleWaveformPeak(live);
    ASSERT_NE(cache.livePeaks(1), nullptr);
    EXPECT_EQ(cache.livePeaks(1)->blockCount(), 1);
    EXPECT_EQ(cache.livePeaks(1)->getPeakRange(0, 1), (PeakRange{-0.25, 0.5}));

    qm::protocol::S2C_AudioBufferPeaks buffer;
    buffer.bufferId = 9;
    buffer.channels = 2;
    buffer.blockFrames = 1024;
    buffer.mins = {-1, -2};
    buffer.maxs = {1, 2};
    feed.handleAudioBufferPeaks(buffer);
    EXPECT_EQ(cache.bufferPeaks(9)->size(), 2u);
    EXPECT_EQ(cache.bufferBlockFrames(9), 1024);
    feed.reset();
    EXPECT_EQ(cache.bufferPeaks(9), nullptr);
}

}  // namespace

#include "timeline_canvas/waveform_path_cache.h"

namespace {

TEST(WaveformPathCache, RebuildsOnlyOnChangeAndDropsTheLeastRecentlyUsed) {
    int built = 0;
    WaveformPathCache<int> cache([&](const WaveformPeaks&, std::int64_t, int width, std::int64_t, std::int64_t, double) {
        ++built;
        return width;
    });
    WaveformPeaks peaks;
    peaks.appendBlock(-1, 1);
    cache.pathFor(peaks, 256, 100, 1000, 0, 40.0);
    cache.pathFor(peaks, 256, 100, 1000, 0, 40.0);
    EXPECT_EQ(built, 1);
    peaks.appendBlock(-1, 1);
    cache.pathFor(peaks, 256, 100, 1000, 0, 40.0);
    EXPECT_EQ(built, 2) << "a new revision builds again";

    WaveformPathCache<int> lru([&](const WaveformPeaks&, std::int64_t, int width, std::int64_t, std::int64_t, double) {
        ++built;
        return width;
    });
    for (int w = 1; w <= 256; ++w) lru.pathFor(peaks, 256, w, 1000, 0, 40.0);
    lru.pathFor(peaks, 256, 1, 1000, 0, 40.0);    // touched: now the newest
    lru.pathFor(peaks, 256, 257, 1000, 0, 40.0);  // the 257th distinct path
    EXPECT_EQ(lru.size(), 256u);
    const int before = built;
    lru.pathFor(peaks, 256, 1, 1000, 0, 40.0);
    EXPECT_EQ(built, before) << "the recently used path stayed";
    lru.pathFor(peaks, 256, 2, 1000, 0, 40.0);
    EXPECT_EQ(built, before + 1) << "the least recently used one went";
}

}  // namespace

TEST(WaveformPeaks, RangesMatchAScanOfEveryBlock) {
    qm::timeline_canvas::WaveformPeaks p;
    const int n = 1000;
    for (int b = 0; b < n; ++b) p.appendBlock(-std::abs(std::sin(b * 0.37)), std::abs(std::cos(b * 0.11)));
    for (int start = 0; start < n; start += 7)
        for (int end = start + 1; end <= n; end += 13) {
            double lo = 1, hi = -1;
            for (int b = start; b < end; ++b) {
                lo = std::min(lo, static_cast<double>(static_cast<float>(-std::abs(std::sin(b * 0.37)))));
                hi = std::max(hi, static_cast<double>(static_cast<float>(std::abs(std::cos(b * 0.11)))));
            }
            const auto r = p.getPeakRange(start, end);
            ASSERT_EQ(r.min, lo) << start << ".." << end;
            ASSERT_EQ(r.max, hi) << start << ".." << end;
        }
}
