#pragma once
// Small per-sample helpers shared by the voice effects processing blocks, and the guard that
// puts the processor into flush-to-zero and denormals-are-zero mode for one process call.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "voicefx/engine/rings.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QM_VOICEFX_HAS_MXCSR 1
#endif

namespace qm::voicefx::engine {

// Linear up to +-0.8, then a tanh knee that never reaches 1.
inline float softClip(float x) {
    const float a = std::fabs(x);
    if (a <= 0.8f) return x;
    // In float the knee rounds to exactly 1 for large inputs; the largest float below 1 caps it.
    const float y = std::min(0.8f + 0.2f * std::tanh(5.0f * (a - 0.8f)), 0.99999994f);
    return x < 0.0f ? -y : y;
}

// x, or 0 when x is infinite or not a number.
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

inline float flushDenormal(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }

// The output conditioning of the freeze, spectral and shimmer stages: a one-pole high-pass
// (state moves to y by 1 - coef; the output is y minus the state) into the soft clip.
inline float highPassClip(float y, float& state, float coef) {
    state = flushDenormal(y + (state - y) * coef);
    return softClip(y - state);
}

// One step of the two-integrator state-variable band-pass (trapezoidal form) with states c1,
// c2 and coefficients a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2; returns bp (k bp has
// unit gain at the centre).
inline float svfBandPass(float x, float& c1, float& c2, float a1, float a2, float a3) {
    const float e = x - c2;
    const float bp = a1 * c1 + a2 * e;
    const float lp = c2 + a2 * c1 + a3 * e;
    c1 = flushDenormal(2.0f * bp - c1);
    c2 = flushDenormal(2.0f * lp - c2);
    return bp;
}

// Per-sample coefficient of a one-pole smoother with corner f (limited to 0.05 Hz .. 0.45 x rate).
inline float onePole(double hz, double sampleRate) {
    const double f = std::clamp(hz, 0.05, 0.45 * sampleRate);
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * f / sampleRate));
}

// Per-sample coefficient of a smoother with a time constant of ms milliseconds.
inline float timeCoef(double ms, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (ms * 0.001 * sampleRate)));
}

// Reads a power-of-two ring `delay` samples before `writeIndex` with linear interpolation; the
// position is formed in double so that large write counts stay exact.
inline float readRing(const std::vector<float>& ring, std::uint64_t mask, std::uint64_t writeIndex, double delay) {
    const double position = static_cast<double>(writeIndex) - delay;
    const double base = std::floor(position);
    const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(base));
    const auto frac = static_cast<float>(position - base);
    const float a = ring[i & mask];
    const float b = ring[(i + 1) & mask];
    return a + (b - a) * frac;
}

// Resizes a ring to the power of two holding at least x samples, zeroed; returns its mask.
inline std::uint64_t sizeRing(std::vector<float>& ring, double x) {
    ring.assign(powerOfTwoAtLeast(x), 0.0f);
    return ring.size() - 1;
}

// The bits-wide bit-reversal permutation.
inline std::vector<std::uint16_t> bitReversal(int bits) {
    std::vector<std::uint16_t> table(std::size_t{1} << bits);
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint16_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) r = static_cast<std::uint16_t>(r | (1u << (bits - 1 - b)));
        table[i] = r;
    }
    return table;
}

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the caller's mode.
class DenormalGuard {
public:
#ifdef QM_VOICEFX_HAS_MXCSR
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr(saved_); }
#else
    DenormalGuard() = default;
#endif
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#ifdef QM_VOICEFX_HAS_MXCSR
    unsigned int saved_;
#endif
};

}  // namespace qm::voicefx::engine
