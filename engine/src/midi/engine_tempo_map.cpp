#include "midi/engine_tempo_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

int64_t roundToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return std::llround(value);
}

namespace {

int64_t ticksPerBeat(const MidiMeterPoint& m) { return kTicksPerWhole / m.denominator; }

bool isAllowedDenominator(int32_t d) {
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
}

}  // namespace

void EngineTempoMap::reset() {
    markers.clear();
    setTempoPoints({});
    setMeterPoints({});
}

void EngineTempoMap::setTempoPoints(std::vector<MidiTempoPoint> points) {
    for (auto& p : points) {
        if (!std::isfinite(p.bpm))
            p.bpm = 120.0;
        else
            p.bpm = std::clamp(p.bpm, 1.0, 999.0);
        if (p.tick < 0) p.tick = 0;
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const MidiTempoPoint& a, const MidiTempoPoint& b) { return a.tick < b.tick; });
    std::vector<MidiTempoPoint> kept;
    kept.reserve(points.size() + 1);
    for (const auto& p : points) {
        if (!kept.empty() && kept.back().tick == p.tick)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    if (kept.empty() || kept.front().tick != 0)
        kept.insert(kept.begin(), MidiTempoPoint{0, kept.empty() ? 120.0 : kept.front().bpm, false});
    tempoPoints = std::move(kept);
    rebuild();
}

void EngineTempoMap::setMeterPoints(std::vector<MidiMeterPoint> points) {
    for (auto& p : points) {
        if (p.bar < 0) p.bar = 0;
        p.numerator = std::clamp(p.numerator, 1, 64);
        if (!isAllowedDenominator(p.denominator)) p.denominator = 4;
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const MidiMeterPoint& a, const MidiMeterPoint& b) { return a.bar < b.bar; });
    std::vector<MidiMeterPoint> kept;
    kept.reserve(points.size() + 1);
    for (const auto& p : points) {
        if (!kept.empty() && kept.back().bar == p.bar)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    if (kept.empty() || kept.front().bar != 0) {
        MidiMeterPoint first;
        if (!kept.empty()) {
            first.numerator = kept.front().numerator;
            first.denominator = kept.front().denominator;
        }
        kept.insert(kept.begin(), first);
    }
    meterPoints = std::move(kept);
    rebuild();
}

void EngineTempoMap::rebuild() {
    tempoSeconds.assign(tempoPoints.size(), 0.0);
    for (std::size_t i = 1; i < tempoPoints.size(); ++i) {
        const auto& a = tempoPoints[i - 1];
        const auto& b = tempoPoints[i];
        const int64_t span = b.tick - a.tick;
        tempoSeconds[i] = tempoSeconds[i - 1] + segmentSeconds(span, span, a.bpm, b.bpm, a.ramp);
    }
    meterBarTicks.assign(meterPoints.size(), 0);
    for (std::size_t i = 1; i < meterPoints.size(); ++i) {
        const auto& a = meterPoints[i - 1];
        const int64_t barTicks = int64_t(a.numerator) * kTicksPerWhole / a.denominator;
        meterBarTicks[i] = meterBarTicks[i - 1] + barTicks * (int64_t(meterPoints[i].bar) - a.bar);
    }
}

std::size_t EngineTempoMap::tempoIndexAt(int64_t tick) const {
    auto it = std::upper_bound(tempoPoints.begin(), tempoPoints.end(), tick,
                               [](int64_t t, const MidiTempoPoint& p) { return t < p.tick; });
    if (it == tempoPoints.begin()) return 0;
    return std::size_t(it - tempoPoints.begin()) - 1;
}

double EngineTempoMap::segmentSeconds(int64_t ticks, int64_t span, double bpm0, double bpm1, bool ramp) {
    if (ramp && span > 0 && std::fabs(bpm1 - bpm0) >= 1e-12) {
        const double k = (bpm1 - bpm0) / double(span);
        return std::log((k * double(ticks) + bpm0) / bpm0) * 0.0625 / k;
    }
    return 0.0625 / bpm0 * double(ticks);
}

double EngineTempoMap::secondsAtTick(int64_t tick) const {
    if (tick < 0) return double(tick) * 0.0625 / tempoPoints.front().bpm;
    const std::size_t i = tempoIndexAt(tick);
    const auto& p = tempoPoints[i];
    double s;
    if (p.ramp && i + 1 < tempoPoints.size()) {
        const auto& n = tempoPoints[i + 1];
        s = segmentSeconds(tick - p.tick, n.tick - p.tick, p.bpm, n.bpm, true);
    } else {
        s = segmentSeconds(tick - p.tick, 0, p.bpm, p.bpm, false);
    }
    return s + tempoSeconds[i];
}

int64_t EngineTempoMap::sampleAtTick(int64_t tick) const {
    return roundToInt64(secondsAtTick(tick) * sampleRate);
}

int64_t EngineTempoMap::tickAtSeconds(double seconds) const {
    if (!(seconds >= 0.0)) return roundToInt64(seconds * tempoPoints.front().bpm * 16.0);
    const auto it = std::upper_bound(tempoSeconds.begin(), tempoSeconds.end(), seconds);
    const std::size_t i = it == tempoSeconds.begin() ? 0 : std::size_t(it - tempoSeconds.begin()) - 1;
    const auto& p = tempoPoints[i];
    const double r = seconds - tempoSeconds[i];
    if (p.ramp && i + 1 < tempoPoints.size()) {
        const auto& n = tempoPoints[i + 1];
        const int64_t span = n.tick - p.tick;
        if (span > 0 && std::fabs(n.bpm - p.bpm) >= 1e-12) {
            const double k = (n.bpm - p.bpm) / double(span);
            return p.tick + roundToInt64((std::exp(r * 16.0 * k) - 1.0) * p.bpm / k);
        }
    }
    return p.tick + roundToInt64(r * 16.0 * p.bpm);
}

double EngineTempoMap::bpmAtTick(int64_t tick) const {
    const std::size_t i = tempoIndexAt(tick);
    const auto& p = tempoPoints[i];
    if (p.ramp && i + 1 < tempoPoints.size()) {
        const auto& n = tempoPoints[i + 1];
        return p.bpm + (n.bpm - p.bpm) * double(tick - p.tick) / double(n.tick - p.tick);
    }
    return p.bpm;
}

BarBeatTick EngineTempoMap::barBeatTickAt(int64_t tick) const {
    const int64_t t = std::max<int64_t>(tick, 0);
    auto it = std::upper_bound(meterBarTicks.begin(), meterBarTicks.end(), t);
    const std::size_t j = it == meterBarTicks.begin() ? 0 : std::size_t(it - meterBarTicks.begin()) - 1;
    const auto& m = meterPoints[j];
    const int64_t r = t - meterBarTicks[j];
    const int64_t b = ticksPerBeat(m);
    const int64_t barLen = b * m.numerator;
    BarBeatTick out;
    out.bar = int32_t(m.bar + r / barLen);
    out.beat = int32_t((r % barLen) / b);
    out.tick = (r % barLen) % b;
    return out;
}

const MidiMeterPoint& EngineTempoMap::meterPointForBar(int32_t bar) const {
    auto it = std::upper_bound(meterPoints.begin(), meterPoints.end(), bar,
                               [](int32_t b, const MidiMeterPoint& p) { return b < p.bar; });
    if (it == meterPoints.begin()) return meterPoints.front();
    return *(it - 1);
}

int64_t EngineTempoMap::tickAtBarBeat(int32_t bar, int32_t beat, int64_t tickInBeat) const {
    const int32_t b = std::max(bar, 0);
    auto it = std::upper_bound(meterPoints.begin(), meterPoints.end(), b,
                               [](int32_t v, const MidiMeterPoint& p) { return v < p.bar; });
    const std::size_t j = it == meterPoints.begin() ? 0 : std::size_t(it - meterPoints.begin()) - 1;
    const auto& m = meterPoints[j];
    return (int64_t(m.numerator) * (int64_t(b) - m.bar) + beat) * ticksPerBeat(m) + meterBarTicks[j] +
           tickInBeat;
}

int EngineTempoMap::beatsInBlock(double rate, int64_t start, int64_t end, const BeatGridOptions& options,
                                 BeatTick* out, int capacity, bool* overflow) const {
    const int32_t subdivisions = std::clamp(options.subdivisions, 1, 16);
    int count = 0;
    bool full = false;
    // Without a positive rate every click lands on sample 0 and the grid walk would never end.
    if (!(rate > 0.0) || capacity < 0) {
        if (overflow) *overflow = false;
        return 0;
    }

    if (options.countInBars > 0) {
        const int32_t endBar = barBeatTickAt(std::max<int64_t>(options.countInEndTick, 0)).bar;
        const MidiMeterPoint& m = meterPointForBar(endBar);
        const int64_t b = ticksPerBeat(m);
        const int64_t n = int64_t(m.numerator) * options.countInBars;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t tick = options.countInEndTick - b * (n - i);
            const int64_t position = roundToInt64(secondsAtTick(tick) * rate);
            if (position < start || position >= end) continue;
            if (count >= capacity) {
                full = true;
                break;
            }
            out[count++] = BeatTick{position, tick, uint8_t(i % m.numerator == 0 ? 0 : 1), true};
        }
    }

    if (!full) {
        int64_t t0 = start > 0 ? tickAtSeconds(double(start) / rate) : 0;
        // Grid clicks inside an active count-in are skipped anyway; starting at its end keeps a long
        // count-in from walking every skipped beat on the audio thread.
        if (options.countInBars > 0) t0 = std::max(t0, options.countInEndTick);
        const BarBeatTick at = barBeatTickAt(std::max<int64_t>(t0, 0));
        int32_t bar = at.bar;
        int32_t beat = at.beat;
        if (beat > 0) {
            --beat;
        } else if (bar > 0) {
            --bar;
            beat = meterPointForBar(bar).numerator - 1;
        }
        bool done = false;
        while (!done) {
            const MidiMeterPoint& m = meterPointForBar(bar);
            const int64_t b = ticksPerBeat(m);
            for (int32_t j = 0; j < subdivisions; ++j) {
                const int64_t tick = tickAtBarBeat(bar, beat, b * j / subdivisions);
                if (options.countInBars > 0 && tick < options.countInEndTick) continue;
                const int64_t position = roundToInt64(secondsAtTick(tick) * rate);
                if (position >= end) {
                    done = true;
                    break;
                }
                if (position < start) continue;
                if (count >= capacity) {
                    full = true;
                    done = true;
                    break;
                }
                out[count++] = BeatTick{position, tick, uint8_t(j > 0 ? 2 : (beat > 0 ? 1 : 0)), false};
            }
            if (beat + 1 < m.numerator) {
                ++beat;
            } else {
                beat = 0;
                ++bar;
            }
        }
    }
    if (overflow) *overflow = full;
    return count;
}
