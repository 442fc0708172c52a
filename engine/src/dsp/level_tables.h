#pragma once
// Level conversions shared by the voice strip. They read two interpolated tables instead of
// calling log10 and pow, because the strip converts several levels per sample on the audio
// thread. Both tables are built once per process, on first use from any thread.

#include <bit>
#include <cmath>
#include <cstdint>

namespace qm {

namespace level_tables {
// Gains of -120 dB to +30 dB in steps of 1/160 dB: entry i is 10^(i / 3200 - 6).
inline constexpr int kGainEntries = 24001;
// 10 * log10 of the mantissa 1 + j / 8192 over one octave.
inline constexpr int kLogSteps = 8192;
inline constexpr double kDbPerOctave = 3.010299956639812;

struct Tables {
    Tables();
    double gain[kGainEntries];
    double log2[kLogSteps + 1];
};

// A function-local static is initialised exactly once even when threads race to first use.
inline const Tables& tables() {
    static const Tables t;
    return t;
}
} // namespace level_tables

// 10 * log10(power) in dB; -160 for powers below 1e-16 (and for NaN).
inline double powerToDb(double power) {
    using namespace level_tables;
    if (!(power >= 1e-16))
        return -160.0;
    if (power > 1.7e308)
        return 1024.0 * kDbPerOctave;
    // power = m * 2^e with 1 <= m < 2, read straight from the bits (powers here are normal).
    const auto bits = std::bit_cast<uint64_t>(power);
    const int e = int((bits >> 52) & 0x7ff) - 1023;
    const double m = std::bit_cast<double>((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    const double pos = (m - 1.0) * kLogSteps;
    const int i = int(pos);
    const double* t = tables().log2;
    const double value = i >= kLogSteps ? t[kLogSteps] : t[i] + (t[i + 1] - t[i]) * (pos - i);
    return e * kDbPerOctave + value;
}

// 10^(dB / 20) between -120 dB and +30 dB, clamped to those ends outside; 0 for NaN and
// infinities, so a broken level never turns into a gain.
inline double dbToGain(double db) {
    using namespace level_tables;
    if (!std::isfinite(db))
        return 0.0;
    double pos = db * 160.0 + 19200.0;
    pos = pos < 0.0 ? 0.0 : (pos > kGainEntries - 1 ? kGainEntries - 1 : pos);
    const int i = int(pos);
    const double* t = tables().gain;
    if (i >= kGainEntries - 1)
        return t[kGainEntries - 1];
    return t[i] + (t[i + 1] - t[i]) * (pos - i);
}

} // namespace qm
