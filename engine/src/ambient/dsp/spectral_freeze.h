#pragma once
// Turns a moment of the reverb send into an endless pad: captures the magnitude spectrum of the
// last 2,048 input samples once, then every 1,024 samples resynthesises a Hann-windowed grain with
// fresh random phases and overlap-adds it (50 %). An optional blur averages neighbouring bins.

#include "ambient/dsp/fft.h"

#include <cstdint>
#include <vector>

namespace ambient {

class SpectralFreeze {
public:
    static constexpr int kSize = 2048;
    static constexpr int kHop = 1024;
    static constexpr int kBins = kSize / 2 + 1;

    void prepare(double sampleRate);  // allocates
    void clear();
    void setFreeze(bool on, float blurAmount);
    void process(float inLeft, float inRight, float& outLeft, float& outRight);

private:
    void hopStep();
    void capture();
    void resynthesise();

    Fft fft_;
    std::vector<float> inputRing_[2], magnitudes_[2], outputRing_[2];
    std::vector<float> workRe_, workIm_, window_;
    int inputPos_ = 0, outputBase_ = 0, hopCounter_ = 0;
    bool active_ = false, freezeOn_ = false, captured_ = false;
    float blur_ = 0.0f;
    std::uint32_t randomState_ = 24381;
};

}  // namespace ambient
