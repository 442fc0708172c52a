#pragma once
// The soft stereo noise bed beneath the voices (pink plus brown noise through slowly wandering
// low-pass filters, optionally breathing) and the two binaural tones.

#include <cstdint>

namespace ambient {

class NoiseBed {
public:
    void prepare(double sampleRate);
    void reseed(std::uint32_t seed);
    // Every 32 samples: the filters' colour drift and the breathing factor.
    void update(float breathsPerMinute, float breathDepth, float breathPattern);
    void sample(float noiseGain, float binauralGain, float carrierHz, float deltaHz, float& left, float& right);

    float breathingFactor() const { return breathing_; }
    double binauralPhase(int channel) const { return phase_[channel]; }

private:
    void clearState();
    void setCutoff(int channel, double cutoffHz);

    struct Channel {
        float pink[3] = {};
        float brown = 0.0f;
        float s[2][2] = {};  // two filters, (s1, s2)
        float a[2][3] = {};  // coefficients of both filters
    };

    double sampleRate_ = 48000.0;
    std::uint32_t state_ = 0x9E3779B8u;
    Channel channels_[2];
    float breathing_ = 1.0f;
    double phase_[2] = {};
    double elapsed_ = 0.0;
    const float* sine_ = nullptr;
};

}  // namespace ambient
