#pragma once
// What the voice effects stage tests share: rendering in pieces of 32 samples at 48 kHz, test
// signals and the peak frequency of a spectrum.

#include "voicefx/engine/stages.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace qm::voicefx::test {

namespace vfx = qm::voicefx::engine;

inline constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> left, right;
};

// Feeds the input through render in pieces of at most 32 samples.
inline Stereo renderPieces(const std::vector<float>& input, const std::function<void(const float*, float*, float*, int)>& render) {
    Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
    for (std::size_t i = 0; i < input.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, input.size() - i));
        render(input.data() + i, out.left.data() + i, out.right.data() + i, n);
    }
    return out;
}

inline std::vector<float> sine(double hz, std::size_t length, float amplitude = 0.5f) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    return x;
}

inline std::vector<float> noise(std::size_t length, std::uint32_t seed, float amplitude = 1.0f) {
    vfx::NoiseGen g{seed};
    std::vector<float> x(length);
    for (auto& v : x) v = amplitude * g.bipolar();
    return x;
}

// The frequency of the largest bin of a Hann-windowed transform of the signal.
inline double peakHz(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<float> in(x.size());
    for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    std::vector<fftwf_complex> out(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    int best = 1;
    double bestMagnitude = 0.0;
    for (int k = 1; k <= n / 2; ++k) {
        const double m = std::hypot(out[static_cast<std::size_t>(k)][0], out[static_cast<std::size_t>(k)][1]);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = k;
        }
    }
    return best * kRate / n;
}

}  // namespace qm::voicefx::test
