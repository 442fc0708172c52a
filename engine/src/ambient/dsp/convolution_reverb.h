#pragma once
// Impulse-response reverb without added latency: the first 512 taps are applied directly per
// sample, the rest by uniformly partitioned FFT convolution in blocks of 512. Without a loaded
// response it plays a seeded synthetic one (a 2.6 s noise tail with ten early reflections).

#include "ambient/dsp/fft.h"

#include <cstdint>
#include <vector>

namespace ambient {

class ConvolutionReverb {
public:
    static constexpr int kBlock = 512;
    static constexpr int kBins = kBlock + 1;

    // Stores the rate and builds the synthetic response with the current decay. Allocates.
    void prepare(double sampleRate);
    // Replaces the response by a stereo one of `count` samples per channel (a mono response is
    // the same array twice). False, leaving the reverb as it was, for a missing array, fewer than
    // 16 samples or a silent response. Allocates.
    bool loadImpulse(const float* left, const float* right, int count);
    // Back to the synthetic response with a 2.4 s decay. Allocates.
    void resetDefaultImpulse();
    // Limits the response to 1.2 s while on; a change empties the reverb.
    void setLowCpu(bool on);
    void clear();
    // One stereo sample. Allocates nothing.
    void process(float inLeft, float inRight, float& outLeft, float& outRight);

    // The decay of the synthetic response, or the estimated decay of a loaded one (seconds).
    double decaySeconds() const { return decaySeconds_; }
    int partitionCount() const { return partitionCount_; }
    int activePartitions() const { return activePartitions_; }
    bool loaded() const { return loaded_; }

private:
    struct Channel {
        std::vector<float> headTaps, partitionRe, partitionIm, spectraRe, spectraIm;
        std::vector<float> inputHistory, outputBlock, overlapTail;
    };

    void buildDefaultImpulse();
    void loadPartitions(const float* left, const float* right, int count);
    void blockStep(Channel& ch);

    double sampleRate_ = 48000.0;
    double decaySeconds_ = 2.4;
    int partitionCount_ = 0;
    int activePartitions_ = 0;
    int position_ = 0;
    std::uint32_t blockCounter_ = 0;
    Fft fft_;
    Channel channels_[2];
    std::vector<float> workRe_, workIm_, accRe_, accIm_;
    bool loaded_ = false;
};

// Scales both channels together so that their mean energy per channel is 0.35.
void normaliseImpulse(std::vector<float>& left, std::vector<float>& right);

}  // namespace ambient
