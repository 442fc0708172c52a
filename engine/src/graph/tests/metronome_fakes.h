#pragma once
// Test stand-ins for the MIDI area's tempo map and click bank: one constant tempo and meter, and a
// click bank that writes one impulse per click (accent 1.0, beat 0.5, subdivision 0.25, × volume).

#include "graph/beat_grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace daw::test {

class ConstantGrid : public TempoGrid {
public:
    ConstantGrid(double bpm, int numerator, int denominator) : bpm_(bpm), num_(numerator), den_(denominator) {}
    std::unique_ptr<TempoGrid> clone() const override { return std::make_unique<ConstantGrid>(*this); }
    std::int64_t tickAtSeconds(double s) const override {
        return static_cast<std::int64_t>(std::floor(s * bpm_ / 60.0 * 960.0 + 1e-9));
    }
    double secondsAtTick(std::int64_t t) const override { return static_cast<double>(t) / 960.0 * 60.0 / bpm_; }
    std::size_t beatsInBlock(double rate, std::int64_t first, std::int64_t end, const BeatQuery& q, BeatEvent* out,
                             std::size_t capacity, bool* ranOut) const override {
        std::size_t n = 0;
        const std::int64_t beat = 3840 / den_;
        auto emit = [&](std::int64_t tick, std::uint8_t kind, bool countIn) {
            const auto pos = std::llround(secondsAtTick(tick) * rate);
            if (pos < first || pos >= end) return true;
            if (n == capacity) {
                if (ranOut) *ranOut = true;
                return false;
            }
            out[n++] = BeatEvent{pos, tick, kind, countIn};
            return true;
        };
        if (q.countInBars >= 1) {
            const std::int64_t total = static_cast<std::int64_t>(num_) * q.countInBars;
            for (std::int64_t i = 0; i < total; ++i)
                if (!emit(q.targetTick - (total - i) * beat, i % num_ == 0 ? 0 : 1, true)) return n;
        }
        const std::int64_t step = beat / std::clamp(q.subdivision, 1, 16);
        const std::int64_t startTick = tickAtSeconds(static_cast<double>(first) / rate);
        for (std::int64_t tick = (startTick / beat - 1) * beat;; tick += step) {
            if (std::llround(secondsAtTick(tick) * rate) >= end) break;
            if (tick < 0 || (q.countInBars > 0 && tick < q.targetTick)) continue;
            const std::uint8_t kind = tick % beat != 0 ? 2 : (tick % (beat * num_) == 0 ? 0 : 1);
            if (!emit(tick, kind, false)) break;
        }
        return n;
    }

private:
    double bpm_;
    int num_, den_;
};

class ImpulseClicks : public ClickBank {
public:
    void synthesise(double) override { ++synthesised; }
    void render(const BeatEvent* events, std::size_t count, std::int64_t blockStart, float* const* ch, std::int32_t channels,
                std::int32_t frames, float volume) override {
        for (std::size_t i = 0; i < count; ++i) {
            const auto offset = events[i].samplePosition - blockStart;
            if (offset < 0 || offset >= frames) continue;
            const float level = events[i].kind == 0 ? 1.0f : events[i].kind == 1 ? 0.5f : 0.25f;
            for (int c = 0; c < channels; ++c) ch[c][offset] += volume * level;
            played.push_back(events[i]);
        }
    }
    void silence() override {}
    int synthesised = 0;
    std::vector<BeatEvent> played;
};

}  // namespace daw::test
