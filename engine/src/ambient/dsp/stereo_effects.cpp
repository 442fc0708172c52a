#include "ambient/dsp/stereo_effects.h"

#include "ambient/dsp/osc_tables.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

int powerOfTwoAtLeast(int n) {
    int length = 16;
    while (length < n) length *= 2;
    return length;
}
}  // namespace

float tableSine(const float* values, double phase) {
    phase -= std::floor(phase);
    const double x = phase * kSineTableSize;
    const int i = static_cast<int>(x);
    const float f = static_cast<float>(x - i);
    return values[i] + f * (values[i + 1] - values[i]);
}

void DelayRing::prepare(int minimumLength) {
    buffer_.assign(static_cast<size_t>(powerOfTwoAtLeast(minimumLength)), 0.0f);
    mask_ = static_cast<std::uint32_t>(buffer_.size() - 1);
    counter_ = 0;
}

void DelayRing::clear() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    counter_ = 0;
}

float DelayRing::read(float delay) const {
    const int i = static_cast<int>(delay);
    const float f = delay - static_cast<float>(i);
    const std::uint32_t at = counter_ - static_cast<std::uint32_t>(i);
    return buffer_[at & mask_] * (1.0f - f) + buffer_[(at - 1) & mask_] * f;
}

// ---- widener ----

void StereoWidener::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    sine_ = sineTable().values;
    lowpassCoef_ = static_cast<float>(std::exp(-kTwoPi * 120.0 / sampleRate));
    clear();
    updateModulation();
}

void StereoWidener::clear() {
    time_ = 0.0;
    for (auto& channel : allpassState_) std::fill(std::begin(channel), std::end(channel), 0.0f);
    lowpassState_[0] = lowpassState_[1] = 0.0f;
}

void StereoWidener::updateModulation() {
    struct Stage {
        double period, offset;
        float base;
    };
    static constexpr Stage kStages[2][4] = {
        {{41, 0.0, 0.62f}, {47, 0.0, -0.45f}, {53, 0.0, 0.31f}, {59, 0.0, -0.2f}},
        {{43, 0.3, -0.58f}, {61, 0.3, 0.41f}, {67, 0.3, -0.35f}, {71, 0.3, 0.24f}}};
    time_ += 32.0 / sampleRate_;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s) {
            const Stage& st = kStages[c][s];
            allpassCoef_[c][s] = st.base + 0.1f * tableSine(sine_, time_ / st.period + st.offset);
        }
}

void StereoWidener::process(float& left, float& right) {
    float* x[2] = {&left, &right};
    float high[2];
    for (int c = 0; c < 2; ++c) {
        lowpassState_[c] = lowpassCoef_ * lowpassState_[c] + (1.0f - lowpassCoef_) * *x[c];
        float y = *x[c] - lowpassState_[c];
        for (int s = 0; s < 4; ++s) {
            const float in = y;
            const float a = allpassCoef_[c][s];
            y = allpassState_[c][s] - a * in;
            allpassState_[c][s] = in + a * y;
        }
        high[c] = y;
    }
    const float low = (lowpassState_[0] + lowpassState_[1]) * 0.5f;
    left = high[0] + low;
    right = high[1] + low;
}

// ---- reverb send ----

void ReverbSend::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    for (auto& ring : rings_) ring.prepare(4 + static_cast<int>(0.25 * sampleRate));
    highpassState_[0] = highpassState_[1] = 0.0f;
    lastValid_ = false;
    setParams(30.0f, 150.0f);
}

void ReverbSend::clear() {
    for (auto& ring : rings_) ring.clear();
    highpassState_[0] = highpassState_[1] = 0.0f;
}

void ReverbSend::setParams(float delayMs, float lowCutHz) {
    if (lastValid_ && delayMs == lastDelayMs_ && lowCutHz == lastLowCutHz_) return;
    lastDelayMs_ = delayMs;
    lastLowCutHz_ = lowCutHz;
    lastValid_ = true;
    // The ring holds a quarter second; longer settings read its far end rather than past it.
    const float longest = static_cast<float>(rings_[0].length() - 2);
    delaySamples_ = std::min(std::max(static_cast<float>(delayMs * 0.001 * sampleRate_), 1.0f), longest);
    lowCutCoef_ = static_cast<float>(std::exp(-kTwoPi * lowCutHz / sampleRate_));
}

void ReverbSend::process(float left, float right, float& sendLeft, float& sendRight) {
    const float in[2] = {left, right};
    float out[2];
    for (int c = 0; c < 2; ++c) {
        rings_[c].write(in[c]);
        const float y = rings_[c].read(delaySamples_);
        highpassState_[c] = (1.0f - lowCutCoef_) * y + lowCutCoef_ * highpassState_[c];
        out[c] = y - highpassState_[c];
    }
    sendLeft = out[0];
    sendRight = out[1];
}

// ---- chorus ----

void Chorus::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    sine_ = sineTable().values;
    for (auto& ring : rings_) ring.prepare(4 + static_cast<int>(0.05 * sampleRate));
    lfoPhase_ = 0.0;
}

void Chorus::clear() {
    for (auto& ring : rings_) ring.clear();
    lfoPhase_ = 0.0;
}

void Chorus::process(float depth, float left, float right, float& outLeft, float& outRight) {
    lfoPhase_ += 0.19 / sampleRate_;
    if (lfoPhase_ >= 1.0) lfoPhase_ -= 1.0;
    const float m = tableSine(sine_, lfoPhase_) * depth * 0.003f * static_cast<float>(sampleRate_);
    const float base = 0.009f * static_cast<float>(sampleRate_);
    rings_[0].write(left);
    rings_[1].write(right);
    outLeft = (rings_[0].read(base + m) + left) * 0.5f;
    outRight = (rings_[1].read(base - m) + right) * 0.5f;
}

}  // namespace ambient
