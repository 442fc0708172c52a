#pragma once
// A streaming resampler for voice-grade audio: optional integer box-average decimation, then
// four-point cubic (Catmull-Rom) interpolation at a fractional step. History and phase carry from
// call to call, so a stream can be fed in blocks of any size. Real-time safe.

#include <array>
#include <cstddef>

namespace daw {

struct CubicResampler {
    struct State {
        int decimation = 1;   // input samples averaged into one before interpolating (1: none)
        double step = 1.0;    // decimated samples advanced per output sample
        double phase = 0.0;   // position of the next output after history[1], in [0, 1)
        std::array<float, 4> history{};
        int boxCount = 0;
        float boxSum = 0.0f;
    };

    // Integer decimation while the ratio is at least 2, then the remaining fractional step.
    static State forRates(double inputRate, double outputRate);
    // Upper bound of the output samples one call with `count` input samples can produce.
    static std::size_t maxOutput(const State& state, std::size_t count);
    // Resamples `count` input samples into `out` (at least maxOutput floats); returns the number written.
    static std::size_t process(State& state, const float* in, std::size_t count, float* out) noexcept;
};

}  // namespace daw
