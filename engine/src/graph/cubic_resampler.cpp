#include "graph/cubic_resampler.h"

#include <algorithm>
#include <cmath>

namespace daw {

CubicResampler::State CubicResampler::forRates(double inputRate, double outputRate) {
    State s;
    const double ratio = inputRate / outputRate;
    s.decimation = ratio >= 2.0 ? static_cast<int>(std::floor(ratio)) : 1;
    s.step = ratio / s.decimation;
    return s;
}

std::size_t CubicResampler::maxOutput(const State& state, std::size_t count) {
    const double decimated = static_cast<double>(count / static_cast<std::size_t>(std::max(1, state.decimation)) + 1);
    return static_cast<std::size_t>(std::ceil(decimated / std::max(state.step, 1e-6))) + 2;
}

std::size_t CubicResampler::process(State& state, const float* in, std::size_t count, float* out) noexcept {
    // Works on a local copy: `out` could alias the state, which would keep it out of registers.
    State s = state;
    std::size_t written = 0;
    const int decimation = std::max(1, s.decimation);
    float h0 = s.history[0], h1 = s.history[1], h2 = s.history[2], h3 = s.history[3];
    for (std::size_t i = 0; i < count; ++i) {
        float x = in[i];
        if (decimation > 1) {
            s.boxSum += x;
            if (++s.boxCount < decimation) continue;
            x = s.boxSum / static_cast<float>(decimation);
            s.boxSum = 0.0f;
            s.boxCount = 0;
        }
        h0 = h1;
        h1 = h2;
        h2 = h3;
        h3 = x;
        while (s.phase < 1.0) {
            const float t = static_cast<float>(s.phase);
            out[written++] = h1 + 0.5f * t *
                                      (h2 - h0 +
                                       t * (2.0f * h0 - 5.0f * h1 + 4.0f * h2 - h3 +
                                            t * (3.0f * (h1 - h2) + h3 - h0)));
            s.phase += s.step;
        }
        s.phase -= 1.0;
    }
    s.history = {h0, h1, h2, h3};
    state = s;
    return written;
}

}  // namespace daw
