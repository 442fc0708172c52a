#include "midi/lane_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::midi {

namespace {

struct LaneKind {
    std::int64_t kind;
    int number;
    int maxValue;
};

LaneKind laneKind(std::int64_t lane) {
    if (lane >= 0 && lane <= 127) return {1, static_cast<int>(lane), 127};
    if (lane == kLanePitchBend) return {2, 0, 16383};
    if (lane == kLaneChannelPressure) return {3, 0, 127};
    if (lane == kLaneKeyPressure) return {4, 0, 127};
    return {5, 0, 127};
}

// Points from a to b (a <= b) at a step doubled until the range holds at most 4096 steps; the last at b.
std::vector<std::int64_t> pointGrid(std::int64_t a, std::int64_t b, std::int64_t s) {
    std::int64_t step = std::max<std::int64_t>(s, 1);
    while ((b - a) / step > 4096) step *= 2;
    std::vector<std::int64_t> ticks;
    for (std::int64_t t = a;; t += step) {
        if (t >= b) {
            ticks.push_back(b);
            break;
        }
        ticks.push_back(t);
    }
    return ticks;
}

MidiCcEvent pointEvent(const LaneKind& k, int channel, std::int64_t tick, double value) {
    const auto v = static_cast<int>(std::clamp<double>(std::round(value), 0.0, k.maxValue));
    return MidiCcEvent{tick, k.kind, channel, k.number, v};
}

}  // namespace

std::vector<MidiCcEvent> laneErase(const std::vector<MidiCcEvent>& events, std::int64_t a, std::int64_t b) {
    const auto lo = std::min(a, b), hi = std::max(a, b);
    std::vector<MidiCcEvent> out;
    for (const auto& e : events)
        if (e.tick < lo || e.tick > hi) out.push_back(e);
    return out;
}

std::vector<MidiCcEvent> laneRamp(const std::vector<MidiCcEvent>& events, std::int64_t lane, int channel, std::int64_t t1, int v1,
                                  std::int64_t t2, int v2, std::int64_t step) {
    if (t2 < t1) {
        std::swap(t1, t2);
        std::swap(v1, v2);
    }
    const LaneKind k = laneKind(lane);
    std::vector<MidiCcEvent> out;
    std::size_t i = 0;
    while (i < events.size() && events[i].tick < t1) out.push_back(events[i++]);
    for (std::int64_t t : pointGrid(t1, t2, step)) {
        const double f = t2 == t1 ? 0.0 : static_cast<double>(t - t1) / static_cast<double>(t2 - t1);
        out.push_back(pointEvent(k, channel, t, f * (v2 - v1) + v1));
    }
    while (i < events.size() && events[i].tick <= t2) ++i;
    for (; i < events.size(); ++i) out.push_back(events[i]);
    return out;
}

std::vector<MidiCcEvent> laneShapeFill(const std::vector<MidiCcEvent>& events, std::int64_t lane, int channel, std::int64_t from,
                                       std::int64_t to, int low, int high, LaneShape shape, std::int64_t step, std::int64_t seed) {
    if (to < from) std::swap(from, to);
    const LaneKind k = laneKind(lane);
    std::vector<MidiCcEvent> out;
    for (const auto& e : events)
        if (e.tick < from || e.tick > to) out.push_back(e);
    for (std::int64_t tick : pointGrid(from, to, step)) {
        const double t = to == from ? 0.0 : static_cast<double>(tick - from) / static_cast<double>(to - from);
        double y = 0;
        switch (shape) {
        case LaneShape::rampUp: y = t; break;
        case LaneShape::rampDown: y = 1 - t; break;
        case LaneShape::sCurve: y = t * t * (3 - 2 * t); break;
        case LaneShape::sine: y = 0.5 - 0.5 * std::cos(4 * std::numbers::pi * t); break;
        case LaneShape::triangle: {
            const double m = std::fmod(2 * t, 1.0);
            y = m < 0.5 ? 2 * m : 2 - 2 * m;
            break;
        }
        case LaneShape::random: {
            const std::uint64_t h = ((static_cast<std::uint64_t>(tick) + static_cast<std::uint64_t>(seed)) * 0x9E3779B97F4A7C15ULL) ^
                                    (static_cast<std::uint64_t>(seed) * 0xBF58476D1CE4E5B9ULL);
            y = static_cast<double>(h % 1001) / 1000.0;
            break;
        }
        case LaneShape::hold: y = 1; break;
        }
        out.push_back(pointEvent(k, channel, tick, y * (high - low) + low));
    }
    std::stable_sort(out.begin(), out.end(), [](const MidiCcEvent& a, const MidiCcEvent& b) { return a.tick < b.tick; });
    return out;
}

std::vector<MidiCcEvent> laneRemapped(const std::vector<MidiCcEvent>& events, int controller) {
    std::vector<MidiCcEvent> out;
    for (const auto& e : events) out.push_back(MidiCcEvent{e.tick, 1, e.channel, controller, std::clamp(e.value, 0, 127)});
    return out;
}

std::vector<MidiCcEvent> laneThin(const std::vector<MidiCcEvent>& events, double tolerance) {
    if (events.size() < 3) return events;
    std::vector<MidiCcEvent> out{events.front()};
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const auto& k = out.back();
        const auto& e = events[i];
        const auto& n = events[i + 1];
        if (e.value == k.value) continue;
        const double f = n.tick == k.tick ? 0.0 : static_cast<double>(e.tick - k.tick) / static_cast<double>(n.tick - k.tick);
        const double line = k.value + (n.value - k.value) * f;
        if (std::abs(e.value - line) > tolerance) out.push_back(e);
    }
    out.push_back(events.back());
    return out;
}

int probabilityPercent(const MidiNote& note) {
    if (!(note.flags & 2)) return 100;
    return std::min(note.userTag & 0x0F, 10) * 10;
}

int ratchetCount(const MidiNote& note) {
    if (!(note.flags & 4)) return 1;
    return ((note.userTag >> 4) & 0x07) + 1;
}

MidiNote withProbabilityRatchet(const MidiNote& note, std::optional<int> percentIn, std::optional<int> ratchetIn) {
    const int percent = percentIn ? *percentIn : probabilityPercent(note);
    const int ratchet = ratchetIn ? *ratchetIn : ratchetCount(note);
    MidiNote n = note;
    n.flags = note.flags & ~6;
    n.userTag = 0;
    if (percent <= 99) {
        n.flags |= 2;
        n.userTag |= std::clamp(percent / 10, 0, 10);
    }
    if (ratchet > 1) {
        n.flags |= 4;
        n.userTag |= std::clamp(ratchet - 1, 1, 7) << 4;
    }
    return n;
}

}  // namespace qm::midi
