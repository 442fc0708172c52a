#include "ambient/noise_bed.h"

#include "ambient/dsp/osc_tables.h"
#include "ambient/dsp/stereo_effects.h"
#include "ambient/random.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kDamping[2] = {0.5f, 0.7f};
}  // namespace

void NoiseBed::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    sine_ = sineTable().values;
    state_ = 0x9E3779B8u;
    clearState();
    for (int c = 0; c < 2; ++c) setCutoff(c, 380.0);
}

void NoiseBed::reseed(std::uint32_t seed) {
    state_ = seed ^ 0x9E3779B9u;
    clearState();
}

void NoiseBed::clearState() {
    for (auto& ch : channels_) {
        std::fill(std::begin(ch.pink), std::end(ch.pink), 0.0f);
        ch.brown = 0.0f;
        for (auto& f : ch.s) f[0] = f[1] = 0.0f;
    }
    phase_[0] = phase_[1] = 0.0;
    elapsed_ = 0.0;
    breathing_ = 1.0f;
}

void NoiseBed::setCutoff(int channel, double cutoffHz) {
    cutoffHz = std::max(std::min(std::clamp(cutoffHz, 120.0, 2600.0), 0.45 * sampleRate_), 5.0);
    const double g = std::tan(kPi * cutoffHz / sampleRate_);
    for (int f = 0; f < 2; ++f) {
        const double a1 = 1.0 / (1.0 + g * (g + kDamping[f]));
        channels_[channel].a[f][0] = static_cast<float>(a1);
        channels_[channel].a[f][1] = static_cast<float>(g * a1);
        channels_[channel].a[f][2] = static_cast<float>(g * g * a1);
    }
}

void NoiseBed::update(float breathsPerMinute, float breathDepth, float breathPattern) {
    elapsed_ += 32.0 / sampleRate_;
    const double t = elapsed_;
    for (int c = 0; c < 2; ++c) {
        const double o = 0.37 * c;
        const double m = 0.3 * std::sin(2 * kPi * (t / 17.9 + 0.31 + o)) + 0.5 * std::sin(2 * kPi * (t / 11.3 + o)) +
                         0.2 * std::sin(2 * kPi * (t / 29.3 + 0.62 - o));
        setCutoff(c, 380.0 * std::pow(2.0, 1.3 * m));
    }
    const double b = 0.5 - 0.5 * std::cos(2 * kPi * elapsed_ * breathsPerMinute / 60.0);
    const double shape = breathPattern > 0.5f ? b * b : b;
    breathing_ = static_cast<float>(1.0 - std::min(6.0 * breathDepth, 1.0) * (1.0 - shape));
}

void NoiseBed::sample(float noiseGain, float binauralGain, float carrierHz, float deltaHz, float& left, float& right) {
    float y[2];
    const float white[2] = {static_cast<float>(2.0 * nextUnit(state_) - 1.0), static_cast<float>(2.0 * nextUnit(state_) - 1.0)};
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        const float w = white[c];
        ch.pink[0] = 0.99886f * ch.pink[0] + 0.0555179f * w;
        ch.pink[1] = 0.99332f * ch.pink[1] + 0.0750759f * w;
        ch.pink[2] = 0.969f * ch.pink[2] + 0.153852f * w;
        ch.brown = (ch.brown + 0.02f * w) / 1.02f;
        float x = (ch.pink[0] + ch.pink[1] + ch.pink[2] + 0.1848f * w) * 0.9f * 0.5f + 3.0f * ch.brown;
        for (int f = 0; f < 2; ++f) {
            float& s1 = ch.s[f][0];
            float& s2 = ch.s[f][1];
            const float v3 = x - s2;
            const float v1 = ch.a[f][0] * s1 + ch.a[f][1] * v3;
            const float v2 = s2 + ch.a[f][1] * s1 + ch.a[f][2] * v3;
            s1 = 2.0f * v1 - s1;
            s2 = 2.0f * v2 - s2;
            x = v2;
        }
        y[c] = x;
    }
    float toneL = 0.0f, toneR = 0.0f;
    if (binauralGain > 0.00001f) {
        phase_[0] += carrierHz / sampleRate_;
        phase_[0] -= std::floor(phase_[0]);
        phase_[1] += (carrierHz + deltaHz) / sampleRate_;
        phase_[1] -= std::floor(phase_[1]);
        toneL = tableSine(sine_, phase_[0]) * binauralGain * 0.08f;
        toneR = tableSine(sine_, phase_[1]) * binauralGain * 0.08f;
    }
    const float gain = noiseGain * breathing_ * 2.2f;
    left = y[0] * gain + toneL;
    right = y[1] * gain + toneR;
}

}  // namespace ambient
