#pragma once
// The main algorithmic reverb: a feedback delay network of 16 modulated delay lines (8 in
// low-CPU mode) with per-line damping, a soft clip in the loop, a Hadamard or Householder
// feedback matrix and a freeze that holds the tail.

#include "ambient/dsp/kernels.h"

#include <vector>

namespace ambient {

class FdnReverb {
public:
    // Builds the lines for the configured count and applies decay 4 s, damping 7000 Hz,
    // Householder, no freeze. Allocates.
    void prepare(double sampleRate);
    void clear();
    // 8 lines for n < 9, else 16; a change empties the reverb.
    void setLineCount(int n);
    // Recomputes gains and damping unless all four equal the last applied values.
    void setParams(float decaySeconds, float dampHz, bool hadamardOn, float freezeAmount);
    // One sample through the current build's fdnTick kernel.
    void process(float inLeft, float inRight, float& outLeft, float& outRight);
    // The same through a given build (comparisons between builds).
    void process(const AmbientKernels& kernels, float inLeft, float inRight, float& outLeft, float& outRight) {
        kernels.fdnTick(state_, inLeft, inRight, outLeft, outRight);
    }
    // Seconds the tail takes to fall by `dB` at the given decay setting.
    double decayTimeFor(double decaySeconds, double dB) const;

    int activeLines() const { return state_.activeLines; }
    const FdnState& state() const { return state_; }

private:
    void applyParams(float decaySeconds, float dampHz, bool hadamardOn, float freezeAmount);

    double sampleRate_ = 48000.0;
    FdnState state_;
    std::vector<float> buffer_;
    int configuredLines_ = 16;
    float lastDecay_ = 0.0f, lastDampHz_ = 0.0f, lastFreeze_ = 0.0f;
    bool lastHadamard_ = false;
    bool lastValid_ = false;
};

}  // namespace ambient
