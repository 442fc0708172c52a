#include "dsp/level_tables.h"

#include <array>
#include <cmath>

namespace qm {
namespace {

// Gains of -120 dB to +30 dB in steps of 1/160 dB: entry i is 10^(i / 3200 - 6).
constexpr int kGainEntries = 24001;
// 10 * log10 of the mantissa 1 + j / 8192 over one octave.
constexpr int kLogSteps = 8192;
constexpr double kDbPerOctave = 3.010299956639812;

struct Tables {
    std::array<double, kGainEntries> gain{};
    std::array<double, kLogSteps + 1> log2{};

    Tables() {
        for (int i = 0; i < kGainEntries; ++i)
            gain[i] = std::pow(10.0, i / 3200.0 - 6.0);
        for (int j = 0; j <= kLogSteps; ++j)
            log2[j] = 10.0 * std::log10(1.0 + j / double(kLogSteps));
    }
};

// A function-local static is initialised exactly once even when threads race to first use.
const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

double powerToDb(double power) {
    if (!(power >= 1e-16))
        return -160.0;
    if (std::isinf(power))
        return 1024.0 * kDbPerOctave;
    int e = 0;
    const double m = std::frexp(power, &e) * 2.0; // 1 <= m < 2
    e -= 1;
    const double pos = (m - 1.0) * kLogSteps;
    const auto& t = tables().log2;
    int i = int(pos);
    double value;
    if (i >= kLogSteps) {
        value = t[kLogSteps];
    } else {
        const double frac = pos - i;
        value = t[i] + (t[i + 1] - t[i]) * frac;
    }
    return e * kDbPerOctave + value;
}

double dbToGain(double db) {
    if (!std::isfinite(db))
        return 0.0;
    double pos = db * 160.0 + 19200.0;
    if (pos < 0.0)
        pos = 0.0;
    if (pos > kGainEntries - 1)
        pos = kGainEntries - 1;
    const auto& t = tables().gain;
    const int i = int(pos);
    if (i >= kGainEntries - 1)
        return t[kGainEntries - 1];
    const double frac = pos - i;
    return t[i] + (t[i + 1] - t[i]) * frac;
}

} // namespace qm
