#include "ambient/dsp/tape_limiter.h"

#include "ambient/dsp/osc_tables.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kTapeRing = 8192;
}  // namespace

float softShape(float x) {
    x = std::min(std::max(x, -3.0f), 3.0f);
    const float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

void TapeStage::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    sine_ = sineTable().values;
    const double fc = std::max(5.0, 0.45 * sampleRate);
    const double g = std::tan(kPi * fc / (2.0 * sampleRate));
    svfA1_ = static_cast<float>(1.0 / (1.0 + g * (g + 1.3)));
    svfA2_ = static_cast<float>(g * svfA1_);
    svfA3_ = static_cast<float>(g * svfA2_);
    for (auto& ring : rings_) ring.prepare(kTapeRing);
    clear();
    setParams(0.15f, 0.0f);
}

void TapeStage::setParams(float drive, float wow) {
    drive_ = std::min(std::max(drive, 0.0f), 1.0f);
    wow_ = std::min(std::max(wow, 0.0f), 1.0f);
    preGain_ = 1.0f + 2.2f * drive_;
    bias_ = 0.08f * drive_;
    dcOffset_ = softShape(bias_);
    toneCoef_ = static_cast<float>(std::exp(-2.0 * kPi * (16000.0 - 6000.0 * drive_) / sampleRate_));
}

void TapeStage::clear() {
    wowPhase_ = fastWobblePhase_ = 0.0;
    for (int c = 0; c < 2; ++c) {
        up_[c][0] = up_[c][1] = down_[c][0] = down_[c][1] = Svf{};
        toneState_[c] = 0.0f;
        rings_[c].clear();
    }
}

float TapeStage::svfLow(Svf& f, float x) const {
    const float d = x - f.s2;
    const float band = svfA1_ * f.s1 + svfA2_ * d;
    const float low = f.s2 + svfA2_ * f.s1 + svfA3_ * d;
    f.s1 = 2.0f * band - f.s1;
    f.s2 = 2.0f * low - f.s2;
    return low;
}

float TapeStage::shaped(float v) const { return (softShape(v * preGain_ + bias_) - dcOffset_) / preGain_; }

void TapeStage::process(float& left, float& right) {
    if (drive_ <= 1e-4f && wow_ <= 1e-4f) return;
    wowPhase_ += 0.55 / sampleRate_;
    if (wowPhase_ >= 1.0) wowPhase_ -= 1.0;
    fastWobblePhase_ += 6.3 / sampleRate_;
    if (fastWobblePhase_ >= 1.0) fastWobblePhase_ -= 1.0;
    float* io[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        float g = *io[c];
        if (drive_ > 1e-4f) {
            float saturated;
            if (lowCpu_) {
                saturated = shaped(g);
            } else {
                float kept = 0.0f;
                for (const float sub : {2.0f * g, 0.0f}) {
                    const float up = svfLow(up_[c][1], svfLow(up_[c][0], sub));
                    kept = svfLow(down_[c][1], svfLow(down_[c][0], shaped(up)));
                }
                saturated = kept;
            }
            g = saturated * (1.0f - toneCoef_) + toneCoef_ * toneState_[c];
            toneState_[c] = g;
        }
        if (wow_ > 1e-4f) {
            rings_[c].write(g);
            const float slow = tableSine(sine_, wowPhase_ + 0.25 * c);
            const float fast = tableSine(sine_, fastWobblePhase_ + 0.4 * c);
            const float delay = (1.0f + 0.7f * slow + 0.15f * fast) * wow_ * static_cast<float>(sampleRate_) / 1000.0f;
            // DelayRing counts the sample just written as one old: add 1 so a delay of 0 is that sample.
            const float y = rings_[c].read(delay + 1.0f);
            const float u = std::min(20.0f * wow_, 1.0f);
            g = u * y + (1.0f - u) * g;
        }
        *io[c] = g;
    }
}

void OutputLimiter::prepare(double sampleRate) {
    envAttack_ = static_cast<float>(std::exp(-1.0 / (0.005 * sampleRate)));
    envRelease_ = static_cast<float>(std::exp(-1.0 / (0.35 * sampleRate)));
    gainAttack_ = static_cast<float>(std::exp(-1.0 / (0.004 * sampleRate)));
    gainRelease_ = static_cast<float>(std::exp(-1.0 / (0.45 * sampleRate)));
    envelope_ = 0.0f;
    gain_ = 1.0f;
}

void OutputLimiter::process(float& left, float& right) {
    const float p = std::max(std::fabs(left), std::fabs(right));
    envelope_ = p + (envelope_ - p) * (envelope_ < p ? envAttack_ : envRelease_);
    const float target = envelope_ > 0.6f ? 0.6f / envelope_ : 1.0f;
    gain_ = target + (gain_ - target) * (target < gain_ ? gainAttack_ : gainRelease_);
    left = softShape(left * gain_ * 1.4454418f) * 0.69183f;
    right = softShape(right * gain_ * 1.4454418f) * 0.69183f;
}

}  // namespace ambient
