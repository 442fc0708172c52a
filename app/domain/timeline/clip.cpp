#include "timeline/clip.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace qm::timeline {
namespace {

constexpr double kEpsilon = 0.000001;

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

template <typename Point, typename ValueOf>
int hitTestEnvelope(const std::vector<Point>& points, std::int64_t sample, std::int64_t tolerance, double rate, double y, double height,
                    ValueOf fractionOf) {
    const double pointer = height > 0 ? y / height : 0.0;
    const double vertical = height > 0 ? 8.0 / height : std::numeric_limits<double>::infinity();
    int best = -1;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (size_t i = 0; i < points.size(); ++i) {
        const std::int64_t distance = std::llabs(secondsToSamples(rate, points[i].timeSeconds) - sample);
        if (distance > tolerance) continue;
        if (std::fabs(fractionOf(points[i]) - pointer) > vertical) continue;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// The value of the nearest point on one side of x (off-side points only when none is on it).
template <typename Point, typename Value>
double nearestValue(const std::vector<Point>& points, double x, bool leftSide, Value valueOf) {
    const auto onSide = [&](const Point& p) { return leftSide ? p.timeSeconds <= x : p.timeSeconds >= x; };
    const Point* best = &points.front();
    for (size_t i = 1; i < points.size(); ++i) {
        const Point& p = points[i];
        const bool pOn = onSide(p), bestOn = onSide(*best);
        if (pOn == bestOn) {
            if (std::fabs(p.timeSeconds - x) < std::fabs(best->timeSeconds - x)) best = &p;
        } else if (pOn) {
            best = &p;
        }
    }
    return valueOf(*best);
}

template <typename Point, typename Value, typename Make>
std::pair<std::vector<Point>, std::vector<Point>> splitEnvelope(const std::vector<Point>& points, double duration, double x, Value valueOf,
                                                                Make make) {
    if (points.empty()) return {points, {}};
    std::vector<Point> kept;
    for (const auto& p : points) {
        if (p.timeSeconds >= 0 && p.timeSeconds <= duration) kept.push_back(p);
    }
    if (kept.empty()) return {{}, {}};
    const double left = nearestValue(kept, x, true, valueOf);
    const double right = nearestValue(kept, x, false, valueOf);
    std::vector<Point> l, r;
    for (const auto& p : kept) {
        if (p.timeSeconds < x) l.push_back(p);
    }
    l.push_back(make(x, left));
    r.push_back(make(0.0, right));
    for (const auto& p : kept) {
        if (p.timeSeconds > x) r.push_back(make(p.timeSeconds - x, valueOf(p)));
    }
    return {l, r};
}

template <typename Point>
std::vector<Point> mergeEnvelopes(const std::vector<Point>& b, const std::vector<Point>& a, double w) {
    if (b.empty() && a.empty()) return {};
    std::vector<Point> out = b;
    if (!out.empty() && std::fabs(out.back().timeSeconds - w) <= kEpsilon) out.pop_back();
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 0 && std::fabs(a[0].timeSeconds) <= kEpsilon) continue;
        Point moved = a[i];
        moved.timeSeconds += w;
        out.push_back(moved);
    }
    return out;
}

}  // namespace

std::string ClipVolumeEnvelopePoint::text() const { return "Vol(" + number(timeSeconds) + ", " + number(valueDb) + ")"; }
std::string ClipPanEnvelopePoint::text() const { return "Pan(" + number(timeSeconds) + ", " + number(value) + ")"; }

bool TimelineClip::operator==(const TimelineClip& o) const {
    return id == o.id && bufferId == o.bufferId && timelineStart == o.timelineStart && duration == o.duration && trackIndex == o.trackIndex &&
           sourceOffset == o.sourceOffset && loop == o.loop && gain == o.gain && fadeIn.duration == o.fadeIn.duration &&
           fadeOut.duration == o.fadeOut.duration && volumeEnvelope == o.volumeEnvelope && panEnvelope == o.panEnvelope &&
           transcript.size() == o.transcript.size();
}

std::string TimelineClip::text() const {
    return "TimelineClip(#" + std::to_string(id) + " t" + std::to_string(trackIndex) + " " + number(timelineStart) + "+" + number(duration) +
           " off=" + number(sourceOffset) + ")";
}

double gainToDb(double gain) {
    if (std::isnan(gain) || gain == std::numeric_limits<double>::infinity()) return 0.0;
    if (gain <= 0.0) return -70.0;
    return 20.0 * std::log10(gain);
}

std::int64_t secondsToSamples(double rate, double seconds) { return static_cast<std::int64_t>(std::floor(seconds * rate + 0.5)); }

double clipEnvelopeDbToYFrac(double db) {
    db = std::clamp(db, -70.0, 12.0);
    if (db >= 0) return (1.0 - db / 12.0) * 0.4;
    return db / -70.0 * 0.6 + 0.4;
}

double clipEnvelopeYFracToDb(double f) {
    f = std::clamp(f, 0.0, 1.0);
    if (f > 0.4) return (f - 0.4) / 0.6 * -70.0;
    return (1.0 - f / 0.4) * 12.0;
}

double clipPanEnvelopeValueToYFrac(double value) { return (1.0 - std::clamp(value, -1.0, 1.0)) / 2.0; }

const TimelineClip* hitTestClip(const std::vector<TimelineClip>& clips, std::int64_t sample, std::int64_t trackIndex, double rate) {
    const double t = static_cast<double>(sample) / rate;
    const TimelineClip* hit = nullptr;
    for (const auto& c : clips) {
        if (c.trackIndex == trackIndex && c.timelineStart <= t && t < c.timelineStart + c.duration) hit = &c;
    }
    return hit;
}

bool isNearLeftEdge(const TimelineClip& clip, std::int64_t sample, std::int64_t tolerance, double rate) {
    return std::llabs(sample - secondsToSamples(rate, clip.timelineStart)) <= tolerance;
}

bool isNearRightEdge(const TimelineClip& clip, std::int64_t sample, std::int64_t tolerance, double rate) {
    return std::llabs(sample - secondsToSamples(rate, clip.timelineStart + clip.duration)) <= tolerance;
}

const TimelineClip* hitTestClipNearEdge(const std::vector<TimelineClip>& clips, std::int64_t sample, std::int64_t trackIndex,
                                        std::int64_t tolerance, double rate) {
    const TimelineClip* hit = nullptr;
    for (const auto& c : clips) {
        if (c.trackIndex == trackIndex && (isNearLeftEdge(c, sample, tolerance, rate) || isNearRightEdge(c, sample, tolerance, rate))) hit = &c;
    }
    return hit;
}

int hitTestClipVolumeEnvelopePoint(const std::vector<ClipVolumeEnvelopePoint>& points, std::int64_t sample, std::int64_t tolerance, double rate,
                                   double y, double height, double clipGain) {
    const double gainDb = gainToDb(clipGain);
    return hitTestEnvelope(points, sample, tolerance, rate, y, height, [&](const ClipVolumeEnvelopePoint& p) {
        return clipEnvelopeDbToYFrac(std::clamp(p.valueDb + gainDb, -70.0, 12.0));
    });
}

int hitTestClipPanEnvelopePoint(const std::vector<ClipPanEnvelopePoint>& points, std::int64_t sample, std::int64_t tolerance, double rate,
                                double y, double height) {
    return hitTestEnvelope(points, sample, tolerance, rate, y, height,
                           [](const ClipPanEnvelopePoint& p) { return clipPanEnvelopeValueToYFrac(p.value); });
}

std::optional<ToolMode> toolModeForKey(const std::string& key) {
    if (key.size() != 1) return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(key[0]))) {
        case 'T': return ToolMode::timeSelection;
        case 'V': return ToolMode::move;
        case 'R': return ToolMode::razor;
        case 'Y': return ToolMode::slip;
        default: return std::nullopt;
    }
}

std::pair<std::vector<ClipVolumeEnvelopePoint>, std::vector<ClipVolumeEnvelopePoint>> splitVolumeEnvelope(
    const std::vector<ClipVolumeEnvelopePoint>& points, double duration, double x) {
    return splitEnvelope(points, duration, x, [](const ClipVolumeEnvelopePoint& p) { return p.valueDb; },
                         [](double t, double v) { return ClipVolumeEnvelopePoint{t, v}; });
}

std::pair<std::vector<ClipPanEnvelopePoint>, std::vector<ClipPanEnvelopePoint>> splitPanEnvelope(const std::vector<ClipPanEnvelopePoint>& points,
                                                                                                 double duration, double x) {
    return splitEnvelope(points, duration, x, [](const ClipPanEnvelopePoint& p) { return p.value; },
                         [](double t, double v) { return ClipPanEnvelopePoint{t, v}; });
}

bool splitClipAt(std::vector<TimelineClip>& clips, ClipIdAllocator& allocator, double t) {
    for (size_t i = 0; i < clips.size(); ++i) {
        TimelineClip& c = clips[i];
        if (!(c.timelineStart < t && t < c.timelineStart + c.duration)) continue;
        const double x = t - c.timelineStart;
        const double d = c.duration;
        TimelineClip right = c;
        right.id = allocator.take();
        right.timelineStart = t;
        right.sourceOffset = c.sourceOffset + x;
        right.duration = d - x;
        right.fadeIn = FadeCurve::none();
        auto [volumeLeft, volumeRight] = splitVolumeEnvelope(c.volumeEnvelope, d, x);
        auto [panLeft, panRight] = splitPanEnvelope(c.panEnvelope, d, x);
        c.volumeEnvelope = std::move(volumeLeft);
        c.panEnvelope = std::move(panLeft);
        right.volumeEnvelope = std::move(volumeRight);
        right.panEnvelope = std::move(panRight);
        c.duration = x;
        c.fadeOut = FadeCurve::none();
        clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
        return true;
    }
    return false;
}

bool joinClipsAt(std::vector<TimelineClip>& clips, double t) {
    for (size_t ai = 0; ai < clips.size(); ++ai) {
        const TimelineClip& a = clips[ai];
        if (std::fabs(a.timelineStart - t) > kEpsilon) continue;
        for (size_t bi = 0; bi < clips.size(); ++bi) {
            if (bi == ai) continue;
            TimelineClip& b = clips[bi];
            if (b.bufferId != a.bufferId) continue;
            if (std::fabs(b.timelineStart + b.duration - a.timelineStart) > kEpsilon) continue;
            if (std::fabs(b.sourceOffset + b.duration - a.sourceOffset) > kEpsilon) continue;
            const double w = b.duration;
            b.volumeEnvelope = mergeEnvelopes(b.volumeEnvelope, a.volumeEnvelope, w);
            b.panEnvelope = mergeEnvelopes(b.panEnvelope, a.panEnvelope, w);
            b.duration = w + a.duration;
            b.fadeOut = a.fadeOut;
            clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(ai));
            return true;
        }
    }
    return false;
}

void deleteTimeRange(std::vector<TimelineClip>& clips, bool ripple, ClipIdAllocator& allocator, double a, double b) {
    if (!(a < b)) return;
    std::vector<TimelineClip> out;
    for (TimelineClip c : clips) {
        const double s = c.timelineStart, e = s + c.duration;
        if (e <= a || s >= b) {
            out.push_back(std::move(c));
        } else if (s < a && e > b) {
            TimelineClip n = c;
            n.id = allocator.take();
            n.timelineStart = b;
            n.duration = e - b;
            n.sourceOffset = c.sourceOffset + (b - s);
            n.fadeIn = FadeCurve::none();
            c.duration = a - s;
            c.fadeOut = FadeCurve::none();
            out.push_back(std::move(c));
            out.push_back(std::move(n));
        } else if (s < a) {
            c.duration = a - s;
            c.fadeOut = FadeCurve::none();
            out.push_back(std::move(c));
        } else if (e > b) {
            c.timelineStart = b;
            c.sourceOffset += b - s;
            c.duration = e - b;
            c.fadeIn = FadeCurve::none();
            out.push_back(std::move(c));
        }
        // Otherwise the clip lies inside the range and is dropped.
    }
    if (ripple) {
        for (auto& c : out) {
            if (c.timelineStart >= b) c.timelineStart -= b - a;
        }
    }
    clips = std::move(out);
}

}  // namespace qm::timeline
