#pragma once
// Second-order sections in transposed direct form II with the audio-EQ cookbook designs
// (bilinear transform, w = 2 pi f / rate, alpha = sin w / (2 Q)).

#include <algorithm>
#include <cmath>

namespace qm {

template <typename T>
struct Biquad {
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    T s1 = 0, s2 = 0;

    T process(T x) {
        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    void clearState() { s1 = s2 = 0; }

    // Sets the coefficients and keeps the state, so a redesign continues without a jump.
    void set(double nb0, double nb1, double nb2, double a0, double na1, double na2) {
        b0 = T(nb0 / a0);
        b1 = T(nb1 / a0);
        b2 = T(nb2 / a0);
        a1 = T(na1 / a0);
        a2 = T(na2 / a0);
    }

    // Above the Nyquist frequency these designs turn unstable, so the corner is kept below it.
    static double omega(double hz, double rate) {
        const double f = std::clamp(hz, 1e-3, 0.49 * rate);
        return 2.0 * 3.14159265358979323846 * f / rate;
    }

    void lowPass(double hz, double q, double rate) {
        const double w = omega(hz, rate), c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    void highPass(double hz, double q, double rate) {
        const double w = omega(hz, rate), c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    // Band-pass with a 0 dB peak.
    void bandPass(double hz, double q, double rate) {
        const double w = omega(hz, rate), c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        set(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
    }
    void peaking(double hz, double q, double gainDb, double rate) {
        const double w = omega(hz, rate), c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        const double a = std::pow(10.0, gainDb / 40.0);
        set(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }
};

} // namespace qm
