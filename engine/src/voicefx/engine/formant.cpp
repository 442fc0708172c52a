#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr float kVowels[5][5] = {{800, 1150, 2900, 3900, 4950},
                                 {400, 1600, 2700, 3300, 4950},
                                 {350, 1700, 2700, 3700, 4950},
                                 {450, 800, 2830, 3500, 4950},
                                 {325, 700, 2700, 3500, 4950}};
constexpr float kGains[5] = {1.0f, 0.7f, 0.4f, 0.25f, 0.15f};

}  // namespace

void FormantStage::prepare(double rate, int block) {
    sampleRate = rate;
    blockSize = block;
    reset();
}

void FormantStage::reset() {
    states.fill(0.0f);
    centres.fill(-1.0f);
    level = settings.targetLevel;
}

float FormantStage::targetCentre(int band) const {
    const FormantSettings& s = settings;
    if (s.follow && band == 0) return s.trackedF1;
    if (s.follow && band == 1) return std::max(1.15f * s.trackedF1, s.trackedF2);
    const float v = std::clamp(s.vowel, 0.0f, 4.0f);
    const int m = std::min(static_cast<int>(std::floor(v)), 3);
    const float t = v - static_cast<float>(m);
    return std::exp((1.0f - t) * std::log(kVowels[m][band]) + t * std::log(kVowels[m + 1][band]));
}

void FormantStage::process(const float* input, const float* second, float* left, float* right, int count) {
    const DenormalGuard guard;
    const FormantSettings& s = settings;
    const int bands = std::clamp(s.bandCount, 3, kBands);
    const double fs = sampleRate;
    const float glide = s.glideMs <= 0.0f ? 1.0f : static_cast<float>(1.0 - std::exp(-32.0 / (s.glideMs * 0.001 * fs)));
    const float k = 1.0f / s.q;
    float gainSum = 0.0f;
    for (int b = 0; b < bands; ++b) gainSum += kGains[b];
    const float scale = 1.6f / gainSum;
    const int channels = second ? 2 : 1;
    for (int begin = 0; begin < count; begin += 32) {
        const int end = std::min(count, begin + 32);
        for (std::size_t b = 0; b < static_cast<std::size_t>(bands); ++b) {
            const float target = std::clamp(targetCentre(static_cast<int>(b)), 20.0f, static_cast<float>(0.45 * fs));
            centres[b] = centres[b] >= 0.0f ? centres[b] + glide * (target - centres[b]) : target;
            const float g = std::tan(std::numbers::pi_v<float> * std::clamp(centres[b], 20.0f, static_cast<float>(0.45 * fs)) /
                                     static_cast<float>(fs));
            a1[b] = 1.0f / (1.0f + g * (g + k));
            a2[b] = g * a1[b];
            a3[b] = g * a2[b];
        }
        for (int n = begin; n < end; ++n) {
            level += (s.targetLevel - level) * 0.002f;
            for (int c = 0; c < channels; ++c) {
                const float x = c == 0 ? input[n] : second[n];
                float y = 0.0f;
                for (std::size_t b = 0; b < static_cast<std::size_t>(bands); ++b) {
                    float* st = &states[(b * 2 + static_cast<std::size_t>(c)) * 2];
                    y += k * svfBandPass(x, st[0], st[1], a1[b], a2[b], a3[b]) * kGains[b];
                }
                const float out = softClip(y * scale * level);
                if (channels == 1) {
                    left[n] += out;
                    right[n] += out;
                } else {
                    (c == 0 ? left : right)[n] += out;
                }
            }
        }
    }
}

}  // namespace qm::voicefx::engine
