#pragma once
// The vocoder's band-pass bank: band centres spaced evenly on a logarithmic scale, each a
// state-variable filter in trapezoidal form sharing one damping.

#include <array>
#include <cstdint>

namespace qm::voicefx::engine {

struct VocoderStage {
    static constexpr int kMaxBands = 24;
    static constexpr float kLowHz = 120.0f;
    static constexpr float kHighHz = 7000.0f;

    float sampleRate = 48000.0f;
    int blockSize = 32;
    int seed = 1;
    int bandCount = 16;
    float lowHz = kLowHz;
    float highHz = kHighHz;
    float damping = 0.0f;  // k = 1 / q
    std::array<float, kMaxBands> a1{}, a2{}, a3{};
    std::array<float, kMaxBands> centreHz{};
    // Per band: the analysis and synthesis integrators and the envelope of the voice's band.
    std::array<float, kMaxBands> analysis1{}, analysis2{}, synthesis1{}, synthesis2{}, envelope{};
    float carrierPhase = 0.0f, carrierFreq = 110.0f, level = 1.0f;
    std::uint32_t noiseState = 1;
    // Settings written before every call.
    float carrierHz = 110.0f, trackedHz = 0.0f, noise = 0.25f, attackMs = 4.0f, releaseMs = 40.0f, targetLevel = 1.0f;
    bool follow = false;

    // Designs bands 0..count-1 for lowHz..highHz (the top limited to 0.45 x sample rate) and
    // returns the last band's g. With count <= 0 only the damping is computed.
    float buildBank(int count, float lowHz, float highHz);

    void prepare(double sampleRate, int blockSize);
    // Clears the band states, sets the carrier to 110 Hz, seeds the noise and designs the bank
    // again for its current count and range.
    void reset(int seed);
    // Imposes the voice's band energies on the carrier; with a second input the mean is used;
    // the mono result is added to both outputs (count at most 32).
    void process(const float* input, const float* second, float* left, float* right, int count);
};

}  // namespace qm::voicefx::engine
