#pragma once
// The vocoder's band-pass bank: band centres spaced evenly on a logarithmic scale, each a
// state-variable filter in trapezoidal form sharing one damping.

#include <array>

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
    // Per-band running states (two integrators each for the voice and the carrier).
    std::array<float, kMaxBands * 4> bandState{};
    float carrierHz = 110.0f;

    // Designs bands 0..count-1 for lowHz..highHz (the top limited to 0.45 x sample rate) and
    // returns the last band's g. With count <= 0 only the damping is computed.
    float buildBank(int count, float lowHz, float highHz);

    void prepare(double sampleRate, int blockSize);
    // Clears the band states, sets the carrier to 110 Hz and designs the bank again for its
    // current count and range.
    void reset(int seed);
};

}  // namespace qm::voicefx::engine
