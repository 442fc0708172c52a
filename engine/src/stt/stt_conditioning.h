#pragma once
// The fixed signal steps between the device rate and the recogniser's 16 kHz: a cubic rate
// converter to 48 kHz, an 80 Hz high-pass at 48 kHz against rumble, and a 3:1 decimator with a
// 63-tap windowed-sinc low-pass. All steps are real-time safe.

#include "graph/cubic_resampler.h"

#include <array>
#include <cstddef>
#include <vector>

namespace daw {

// 48000 Hz; 16000 up to below 48000 Hz; and 96000, 144000 and 192000 Hz.
bool isSupportedSttRate(double rate);

// Sets a resampler up for `rate` to 48 kHz (integer averaging for 96 kHz and above); false (state
// unchanged) for a rate the recogniser path does not take.
bool configureSttResampler(CubicResampler::State& state, double rate);

// Second-order 80 Hz high-pass at 48 kHz (Direct Form I).
struct SttHighPass {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float process(float x) noexcept {
        constexpr float b0 = 0.99262255f, b1 = -1.9852451f, b2 = 0.99262255f, a1 = -1.9851906f, a2 = 0.98529953f;
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void reset() noexcept { x1 = x2 = y1 = y2 = 0; }
};

// 48 kHz to 16 kHz: one sample in, a 16 kHz sample out on every third.
class SttDecimator {
public:
    static constexpr int kTaps = 63;
    static const std::array<float, kTaps>& coefficients();

    // Clamps the input to [-1, 1] (infinite or NaN reads 0); true with `out` set on every third call.
    bool process(float x, float& out) noexcept;
    void reset() noexcept;

private:
    std::array<float, kTaps> history_{};
    int index_ = 0;
    int phase_ = 0;
};

// A whole 48 kHz block through a fresh high-pass and a fresh decimator.
std::vector<float> convertTo16k(const float* samples, std::size_t count);

}  // namespace daw
