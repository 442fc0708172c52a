#include "ambient/dsp/osc_tables.h"

#include "ambient/dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ambient {

namespace {

SineTable makeSineTable() {
    SineTable t{};
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int k = 0; k < kSineTableSize + 2; ++k) t.values[k] = static_cast<float>(std::sin(twoPi * k / kSineTableSize));
    for (int k = 0; k < kSineTableSize + 2; ++k) {
        t.pairs[2 * k] = t.values[k];
        t.pairs[2 * k + 1] = k + 1 < kSineTableSize + 2 ? t.values[k + 1] - t.values[k] : 0.0f;
    }
    return t;
}

double harmonicAmplitude(int shape, int k) {
    const bool odd = (k & 1) != 0;
    switch (shape) {
        case 0: return 1.0 / k;
        case 1: return odd ? 1.0 / k : 0.0;
        case 2: return odd ? 1.0 / (static_cast<double>(k) * k) : 0.0;
        case 3: {
            static constexpr double kOrgan[] = {1.0, 0.5, 0.3, 0.2, 0.12, 0.07};
            return k <= 6 ? kOrgan[k - 1] : 0.0;
        }
        default: return (odd ? 1.0 : 0.4) / std::pow(static_cast<double>(k), 1.3);
    }
}

}  // namespace

const SineTable& sineTable() {
    static const SineTable table = makeSineTable();
    return table;
}

void buildWavetables(float* bank) {
    constexpr int n = kWavetableLength;
    Fft fft;
    fft.init(n);
    std::vector<float> re(n), im(n);
    for (int shape = 0; shape < kWavetableShapes; ++shape) {
        for (int level = 0; level < kWavetableLevels; ++level) {
            std::fill(re.begin(), re.end(), 0.0f);
            std::fill(im.begin(), im.end(), 0.0f);
            const int harmonics = std::min(wavetableHarmonics(level), n / 2 - 1);
            for (int k = 1; k <= harmonics; ++k) {
                const float g = static_cast<float>(harmonicAmplitude(shape, k));
                im[static_cast<size_t>(k)] = -g / 2.0f;
                im[static_cast<size_t>(n - k)] = g / 2.0f;
            }
            fft.transform(re.data(), im.data(), true);
            float peak = 1e-9f;
            for (float x : re) peak = std::max(peak, std::fabs(x));
            float* table = bank + static_cast<size_t>(wavetableIndex(shape, level)) * kWavetableFloats;
            for (int i = 0; i < n; ++i) {
                const float x = re[static_cast<size_t>(i)] / peak;
                const float next = re[static_cast<size_t>((i + 1) % n)] / peak;
                table[2 * i] = x;
                table[2 * i + 1] = next - x;
            }
            table[2 * n] = table[0];
            table[2 * n + 1] = 0.0f;
        }
    }
}

}  // namespace ambient
