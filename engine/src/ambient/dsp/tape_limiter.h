#pragma once
// The last two processors of the ambient master chain: a tape colour (oversampled soft saturator
// with a drive-dependent tone low-pass, then a wow-and-flutter wobble) and the output limiter.

#include "ambient/dsp/stereo_effects.h"

namespace ambient {

// The engine's soft saturator: x (x^2 + 27) / (9 x^2 + 27) on x clamped to -3..3 (S(3) = 1, slope 1 at 0).
float softShape(float x);

class TapeStage {
public:
    // Stores the rate, sets the oversampling filters, zeroes the rings and applies drive 0.15, wow 0.
    void prepare(double sampleRate);
    // Both clamped to 0..1.
    void setParams(float drive, float wow);
    void clear();
    void setLowCpu(bool on) { lowCpu_ = on; }
    void process(float& left, float& right);

    float toneCoef() const { return toneCoef_; }

private:
    struct Svf {
        float s1 = 0.0f, s2 = 0.0f;
    };
    float svfLow(Svf& f, float x) const;
    float shaped(float v) const;

    double sampleRate_ = 48000.0;
    double wowPhase_ = 0.0, fastWobblePhase_ = 0.0;
    float drive_ = 0.15f, wow_ = 0.0f;
    float preGain_ = 1.0f, bias_ = 0.0f, dcOffset_ = 0.0f, toneCoef_ = 0.0f;
    float svfA1_ = 0.0f, svfA2_ = 0.0f, svfA3_ = 0.0f;
    Svf up_[2][2], down_[2][2];
    float toneState_[2] = {};
    DelayRing rings_[2];
    const float* sine_ = nullptr;
    bool lowCpu_ = false;
};

class OutputLimiter {
public:
    // Coefficients, envelope 0 and gain 1; also its reset.
    void prepare(double sampleRate);
    void process(float& left, float& right);
    float gain() const { return gain_; }

private:
    float envelope_ = 0.0f, gain_ = 1.0f;
    float envAttack_ = 0.0f, envRelease_ = 0.0f, gainAttack_ = 0.0f, gainRelease_ = 0.0f;
};

}  // namespace ambient
