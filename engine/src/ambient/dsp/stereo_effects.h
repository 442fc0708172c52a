#pragma once
// Three small per-sample stereo processors of the ambient master chain: the widener on the dry
// mix, the reverb send (pre-delay and low cut) and the chorus on the network reverb's output.

#include <cstdint>
#include <vector>

namespace ambient {

// A power-of-two ring written first and read afterwards: the sample just written counts as one
// sample old, so a delay d gives d - 1 samples (d = 1 passes the current input).
class DelayRing {
public:
    void prepare(int minimumLength);
    void clear();
    void write(float x) { buffer_[counter_++ & mask_] = x; }
    float read(float delay) const;
    int length() const { return static_cast<int>(buffer_.size()); }

private:
    std::vector<float> buffer_;
    std::uint32_t mask_ = 0;
    std::uint32_t counter_ = 0;
};

class StereoWidener {
public:
    void prepare(double sampleRate);
    void clear();
    // Once per control block of 32 samples: lets the all-pass coefficients drift.
    void updateModulation();
    void process(float& left, float& right);

private:
    double sampleRate_ = 48000.0;
    double time_ = 0.0;
    const float* sine_ = nullptr;
    float allpassState_[2][4] = {};
    float allpassCoef_[2][4] = {};
    float lowpassCoef_ = 0.0f;
    float lowpassState_[2] = {};
};

class ReverbSend {
public:
    // Sizes the rings (a quarter second) and applies 30 ms and 150 Hz.
    void prepare(double sampleRate);
    void clear();
    void setParams(float delayMs, float lowCutHz);
    void process(float left, float right, float& sendLeft, float& sendRight);

    float delaySamples() const { return delaySamples_; }

private:
    double sampleRate_ = 48000.0;
    DelayRing rings_[2];
    float highpassState_[2] = {};
    float delaySamples_ = 1.0f;
    float lowCutCoef_ = 0.0f;
    float lastDelayMs_ = 0.0f, lastLowCutHz_ = 0.0f;
    bool lastValid_ = false;
};

class Chorus {
public:
    void prepare(double sampleRate);
    void clear();
    void process(float depth, float left, float right, float& outLeft, float& outRight);

private:
    double sampleRate_ = 48000.0;
    double lfoPhase_ = 0.0;
    const float* sine_ = nullptr;
    DelayRing rings_[2];
};

// The plain sine table read at a phase in cycles, with linear interpolation.
float tableSine(const float* values, double phase);

}  // namespace ambient
