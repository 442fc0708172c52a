#include "timeline/viewport.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline {

void Timeline::clampVisibleRange() {
    if (visibleStart < 0) {
        const std::int64_t w = visibleEnd_ - visibleStart;
        visibleStart = 0;
        if (w >= 1) visibleEnd_ = w;
    }
    if (visibleStart >= visibleEnd_) visibleEnd_ = visibleStart + 1;
}

void Timeline::setVisibleRangeInternal(std::int64_t start, std::int64_t end) {
    visibleStart = start;
    visibleEnd_ = end;
    clampVisibleRange();
}

void Timeline::setVisibleRange(std::int64_t start, std::int64_t end) {
    const SampleRange old{visibleStart, visibleEnd_};
    setVisibleRangeInternal(start, end);
    const SampleRange now{visibleStart, visibleEnd_};
    if (onViewportChanged && !(old == now)) onViewportChanged(old, now);
}

void Timeline::setPlayhead(std::int64_t sample) { playhead = sample < 0 ? 0 : std::min(sample, totalLength); }

void Timeline::setDefaultVisibleWidth(std::int64_t width) {
    if (width < 1) {
        defaultVisibleWidth.reset();
    } else {
        defaultVisibleWidth = width;
    }
}

void Timeline::setTotalLength(std::int64_t n) {
    const std::int64_t w0 = visibleEnd_ - visibleStart;
    if (defaultVisibleWidth) n = std::max(n, *defaultVisibleWidth);
    n = std::max<std::int64_t>(n, 0);
    const std::int64_t oldTotal = totalLength;
    totalLength = n;
    if (visibleEnd_ == oldTotal) {
        visibleEnd_ = defaultVisibleWidth ? visibleStart + (w0 > 0 ? w0 : *defaultVisibleWidth) : n;
    }
    if (defaultVisibleWidth && visibleEnd_ > n) {
        visibleEnd_ = n;
        visibleStart = std::max<std::int64_t>(n - w0, 0);
    }
    clampVisibleRange();
}

std::int64_t Timeline::keptWidth() const {
    std::int64_t w = visibleEnd_ - visibleStart;
    if (w < 1) w = std::min(defaultVisibleWidth.value_or(totalLength), totalLength);
    return w;
}

void Timeline::bringIntoView(std::int64_t t, bool followMode) {
    if (totalLength <= 0) return;
    t = std::clamp<std::int64_t>(t, 0, totalLength);
    const std::int64_t w = keptWidth();
    const bool nonEmpty = visibleEnd_ > visibleStart;
    if (followMode) {
        if (nonEmpty && t >= visibleStart && t <= visibleEnd_ - w * 25 / 100) return;
    } else if (t >= visibleStart && t < visibleEnd_) {
        return;
    }
    std::int64_t start = t - w * 75 / 100;
    if (start < 0) start = 0;
    start = std::min(start, std::max<std::int64_t>(totalLength - w, 0));
    setVisibleRangeInternal(start, start + w);
}

void Timeline::followPlayhead(std::int64_t sample) { bringIntoView(sample, true); }
void Timeline::scrollIntoView(std::int64_t sample) { bringIntoView(sample, false); }

void Timeline::zoomAround(std::int64_t anchor, double factor) {
    const std::int64_t w = visibleEnd_ - visibleStart;
    if (!(factor > 0) || w <= 0) return;
    const std::int64_t newWidth = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(w) / factor));
    const auto offset = static_cast<std::int64_t>(static_cast<double>(anchor - visibleStart) / static_cast<double>(w) * static_cast<double>(newWidth));
    setVisibleRange(anchor - offset, anchor - offset + newWidth);
}

std::int64_t Timeline::xToSample(double x, double width) const {
    if (!(width > 0)) return visibleStart;
    const double s = x / width * static_cast<double>(visibleEnd_ - visibleStart);
    if (!std::isfinite(s)) return visibleStart;
    return visibleStart + static_cast<std::int64_t>(s);
}

std::int64_t pxToSampleThreshold(const Timeline& tl, double width, double distance) {
    return std::llabs(tl.xToSample(distance, width) - tl.xToSample(0, width));
}

std::int64_t pxDeltaToSamples(const Timeline& tl, double width, double dx) { return tl.xToSample(dx, width) - tl.xToSample(0, width); }

double pxDeltaToSeconds(const Timeline& tl, double rate, double width, double dx) {
    return static_cast<double>(pxDeltaToSamples(tl, width, dx)) / rate;
}

double snapTime(const SnapConfig& c, const std::vector<TimelineClip>& clips, const GridSnap& grid, const std::vector<double>& markers, double t,
                double playhead) {
    if (!c.enabled) return t;
    std::vector<double> candidates;
    if (c.clipEdges) {
        for (const auto& clip : clips) {
            candidates.push_back(clip.timelineStart);
            candidates.push_back(clip.timelineStart + clip.duration);
        }
    }
    if (c.playhead) candidates.push_back(playhead);
    if (c.markers) candidates.insert(candidates.end(), markers.begin(), markers.end());
    if (c.gridStepSeconds && *c.gridStepSeconds > 0) candidates.push_back(std::round(t / *c.gridStepSeconds) * *c.gridStepSeconds);
    if (grid) {
        if (const auto g = grid(t)) candidates.push_back(*g);
    }
    std::optional<double> winner;
    double bestDistance = 0;
    for (double candidate : candidates) {
        const double distance = std::fabs(candidate - t);
        if (!(distance < c.toleranceSeconds)) continue;
        if (!winner || distance < bestDistance || (distance == bestDistance && candidate < *winner)) {
            winner = candidate;
            bestDistance = distance;
        }
    }
    return winner.value_or(t);
}

double snapClipStart(const SnapConfig& c, const std::vector<TimelineClip>& clips, const GridSnap& grid, const std::vector<double>& markers,
                     double s, double d, double playhead) {
    if (!c.enabled) return s;
    const double snappedStart = snapTime(c, clips, grid, markers, s, playhead);
    const double e = s + d;
    const double snappedEnd = snapTime(c, clips, grid, markers, e, playhead);
    const double ds = std::fabs(snappedStart - s), de = std::fabs(snappedEnd - e);
    const bool endMoved = snappedEnd != e;
    double result = snappedStart;
    if (snappedStart == s || (endMoved && ds > de)) result = endMoved ? snappedEnd - d : s;
    return std::max(0.0, result);
}

}  // namespace qm::timeline
