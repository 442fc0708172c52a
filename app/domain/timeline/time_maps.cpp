#include "timeline/time_maps.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline {
namespace {

// Last index whose key is at or before `value` (0 when before every key).
template <typename Keys, typename T>
size_t lastAtOrBefore(const Keys& keys, T value) {
    size_t lo = 0, hi = keys.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (value < keys[mid]) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return lo;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

TempoMap::TempoMap(std::vector<TempoPoint> input) {
    std::stable_sort(input.begin(), input.end(), [](const TempoPoint& a, const TempoPoint& b) { return a.tick < b.tick; });
    for (TempoPoint p : input) {
        p.bpm = std::isnan(p.bpm) ? 999.0 : std::clamp(p.bpm, 1.0, 999.0);
        p.tick = std::max<std::int64_t>(p.tick, 0);
        if (!points_.empty() && points_.back().tick == p.tick) {
            points_.back() = p;
        } else {
            points_.push_back(p);
        }
    }
    if (points_.empty() || points_.front().tick != 0) {
        const double bpm = points_.empty() ? 120.0 : points_.front().bpm;
        points_.insert(points_.begin(), TempoPoint{0, bpm, TempoCurve::step});
    }
    pointSeconds_.assign(points_.size(), 0.0);
    for (size_t j = 1; j < points_.size(); ++j) {
        pointSeconds_[j] = pointSeconds_[j - 1] +
                           segSeconds(points_[j - 1], static_cast<double>(points_[j].tick - points_[j - 1].tick), points_[j].bpm);
    }
}

double TempoMap::segSeconds(const TempoPoint& p, double ticks, double nextBpm) {
    const double b = p.bpm;
    if (p.curve == TempoCurve::step || nextBpm == b) return ticks * 60.0 / (960.0 * b);
    return ticks * 0.0625 / (nextBpm - b) * std::log(nextBpm / b);
}

size_t TempoMap::indexForTick(double tick) const {
    size_t lo = 0, hi = points_.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (tick < static_cast<double>(points_[mid].tick)) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return lo;
}

size_t TempoMap::indexForSeconds(double seconds) const { return lastAtOrBefore(pointSeconds_, seconds); }

double TempoMap::tickToSecondsD(double t) const {
    if (t <= 0) return t * 60.0 / (points_.front().bpm * 960.0);
    const size_t i = indexForTick(std::floor(t));
    const TempoPoint& p = points_[i];
    const double dx = t - static_cast<double>(p.tick);
    if (p.curve == TempoCurve::step || i + 1 == points_.size()) return pointSeconds_[i] + dx * 60.0 / (p.bpm * 960.0);
    const TempoPoint& q = points_[i + 1];
    const double span = static_cast<double>(q.tick - p.tick);
    const double f = p.bpm + (q.bpm - p.bpm) * dx / span;
    if (f == p.bpm) return pointSeconds_[i] + dx * 60.0 / (p.bpm * 960.0);
    return pointSeconds_[i] + dx * 0.0625 / (f - p.bpm) * std::log(f / p.bpm);
}

double TempoMap::secondsToTickD(double s) const {
    if (s <= 0) return s * points_.front().bpm * 960.0 / 60.0;
    const size_t i = indexForSeconds(s);
    const TempoPoint& p = points_[i];
    const double dx = s - pointSeconds_[i];
    if (p.curve == TempoCurve::linear && i + 1 < points_.size() && points_[i + 1].bpm != p.bpm) {
        const double d = p.bpm, c = points_[i + 1].bpm;
        const double span = static_cast<double>(points_[i + 1].tick - p.tick);
        return static_cast<double>(p.tick) + (std::exp(960.0 * (c - d) / (60.0 * span) * dx) * d - d) * span / (c - d);
    }
    return static_cast<double>(p.tick) + dx * p.bpm * 960.0 / 60.0;
}

std::int64_t TempoMap::secondsToTick(double seconds) const { return static_cast<std::int64_t>(std::llround(secondsToTickD(seconds))); }

double TempoMap::bpmAtTick(std::int64_t t) const {
    const size_t i = indexForTick(static_cast<double>(t));
    const TempoPoint& p = points_[i];
    if (p.curve == TempoCurve::step || i + 1 == points_.size()) return p.bpm;
    const TempoPoint& q = points_[i + 1];
    return p.bpm + (q.bpm - p.bpm) * static_cast<double>(t - p.tick) / static_cast<double>(q.tick - p.tick);
}

TempoMap TempoMap::withPoint(const TempoPoint& point) const {
    auto points = points_;
    points.push_back(point);
    return TempoMap(std::move(points));
}

TempoMap TempoMap::withoutPointAt(std::int64_t tick) const {
    if (tick == 0) return *this;
    std::vector<TempoPoint> points;
    for (const auto& p : points_) {
        if (p.tick != tick) points.push_back(p);
    }
    return TempoMap(std::move(points));
}

nlohmann::json TempoMap::toJson() const {
    auto list = nlohmann::json::array();
    for (const auto& p : points_) {
        list.push_back({{"tick", p.tick}, {"bpm", p.bpm}, {"curve", p.curve == TempoCurve::linear ? "linear" : "step"}});
    }
    return list;
}

std::string BarBeat::text() const { return std::to_string(bar) + "." + std::to_string(beat) + "." + std::to_string(tick); }

MeterMap::MeterMap(std::vector<MeterPoint> input) {
    std::stable_sort(input.begin(), input.end(), [](const MeterPoint& a, const MeterPoint& b) { return a.bar < b.bar; });
    static constexpr int kDens[] = {1, 2, 4, 8, 16, 32, 64};
    for (MeterPoint p : input) {
        if (std::find(std::begin(kDens), std::end(kDens), p.den) == std::end(kDens)) p.den = 4;
        p.bar = std::max<std::int64_t>(p.bar, 1);
        p.num = std::max(p.num, 1);
        if (!points_.empty() && points_.back().bar == p.bar) {
            points_.back() = p;
        } else {
            points_.push_back(p);
        }
    }
    if (points_.empty() || points_.front().bar != 1) {
        const MeterPoint first = points_.empty() ? MeterPoint{} : MeterPoint{1, points_.front().num, points_.front().den};
        points_.insert(points_.begin(), MeterPoint{1, first.num, first.den});
    }
    pointTicks_.assign(points_.size(), 0);
    for (size_t j = 1; j < points_.size(); ++j) {
        pointTicks_[j] = pointTicks_[j - 1] + (points_[j].bar - points_[j - 1].bar) * points_[j - 1].barTicks();
    }
}

size_t MeterMap::indexForTick(std::int64_t tick) const { return lastAtOrBefore(pointTicks_, tick); }

size_t MeterMap::indexForBar(std::int64_t bar) const {
    size_t lo = 0, hi = points_.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (bar < points_[mid].bar) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return lo;
}

const MeterPoint& MeterMap::meterAtTick(std::int64_t tick) const { return points_[indexForTick(std::max<std::int64_t>(tick, 0))]; }

std::int64_t MeterMap::barStartTick(std::int64_t bar) const {
    if (bar <= 0) return (bar - 1) * points_.front().barTicks();
    const size_t i = indexForBar(bar);
    return pointTicks_[i] + (bar - points_[i].bar) * points_[i].barTicks();
}

std::int64_t MeterMap::barAtTick(std::int64_t t) const {
    if (t < 0) return 1 + floorDiv(t, points_.front().barTicks());
    const size_t i = indexForTick(t);
    return points_[i].bar + (t - pointTicks_[i]) / points_[i].barTicks();
}

BarBeat MeterMap::tickToBarBeat(std::int64_t t) const {
    const std::int64_t bar = barAtTick(t);
    const MeterPoint& meter = meterAtTick(t);
    const std::int64_t rel = t - barStartTick(bar);
    const std::int64_t beatLength = meter.beatTicks();
    std::int64_t within = rel % beatLength;
    if (within < 0) within += beatLength;
    return {bar, rel / beatLength + 1, within};
}

std::string MeterMap::formatBarBeatTick(std::int64_t t) const {
    const BarBeat bb = tickToBarBeat(t);
    std::string tick = std::to_string(bb.tick);
    if (tick.size() < 3) tick.insert(0, 3 - tick.size(), '0');
    return std::to_string(bb.bar) + "." + std::to_string(bb.beat) + "." + tick;
}

nlohmann::json MeterMap::toJson() const {
    auto list = nlohmann::json::array();
    for (const auto& p : points_) list.push_back({{"bar", p.bar}, {"num", p.num}, {"den", p.den}});
    return list;
}

}  // namespace qm::timeline
