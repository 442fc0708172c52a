#include "ambient/dsp/fdn_reverb.h"

#include "ambient/dsp/code_path.h"
#include "ambient/dsp/osc_tables.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {

constexpr int kDelays48k[kFdnMaxLines] = {1087, 1307, 1559, 1823, 2111, 2389, 2711, 3037,
                                          3361, 3727, 4093, 4483, 4909, 5333, 5779, 6229};

double clampDecay(double seconds) { return std::max(std::min(seconds, 60.0), 0.2); }

}  // namespace

void FdnReverb::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    const double c = sampleRate / 48000.0;
    state_.sineTable = sineTable().pairs;
    state_.modDepth = static_cast<float>(6.0 * c);
    std::uint32_t offset = 0;
    for (int k = 0; k < kFdnMaxLines; ++k) {
        const int delay = static_cast<int>(std::lround(kDelays48k[k] * c));
        const std::uint32_t needed = static_cast<std::uint32_t>(static_cast<int>(6.0 * c) + delay + 20);
        std::uint32_t length = 16;
        while (length < needed) length *= 2;
        state_.delaySamples[k] = delay;
        state_.lineOffset[k] = offset;
        state_.lineMask[k] = length - 1;
        state_.baseDelay[k] = static_cast<float>(delay);
        state_.lfoIncrement[k] = static_cast<float>((0.07 + 0.034 * k) / sampleRate);
        state_.lineSign[k] = (k & 2) ? -1.0f : 1.0f;
        offset += length + 4;
    }
    buffer_.assign(offset, 0.0f);
    state_.delayBuffer = buffer_.data();
    state_.activeLines = configuredLines_;
    clear();
    applyParams(4.0f, 7000.0f, false, 0.0f);
}

void FdnReverb::clear() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    state_.writeCounter = 0;
    for (int k = 0; k < kFdnMaxLines; ++k) {
        state_.dampState[k] = 0.0f;
        state_.lfoPhase[k] = static_cast<float>(k) / 16.0f;
    }
}

void FdnReverb::setLineCount(int n) {
    const int lines = n < 9 ? 8 : 16;
    if (lines == configuredLines_) return;
    configuredLines_ = lines;
    state_.activeLines = lines;
    clear();
}

void FdnReverb::setParams(float decaySeconds, float dampHz, bool hadamardOn, float freezeAmount) {
    if (lastValid_ && decaySeconds == lastDecay_ && dampHz == lastDampHz_ && hadamardOn == lastHadamard_ &&
        freezeAmount == lastFreeze_)
        return;
    applyParams(decaySeconds, dampHz, hadamardOn, freezeAmount);
}

void FdnReverb::applyParams(float decaySeconds, float dampHz, bool hadamardOn, float freezeAmount) {
    lastDecay_ = decaySeconds;
    lastDampHz_ = dampHz;
    lastHadamard_ = hadamardOn;
    lastFreeze_ = freezeAmount;
    lastValid_ = true;
    const double t = clampDecay(decaySeconds);
    const double f = std::min(std::max(static_cast<double>(freezeAmount), 0.0), 1.0);
    const double q = std::pow(10.0, -9900.0 / (48000.0 * t));
    state_.inputGain = static_cast<float>(0.5 * std::sqrt(std::max(1.0 - q * q, 1e-6)));
    for (int k = 0; k < kFdnMaxLines; ++k) {
        const double fall = std::pow(10.0, -3.0 * state_.delaySamples[k] / (t * sampleRate_));
        state_.feedbackGain[k] = static_cast<float>(std::min(fall * (1.0 - f) + 0.99997 * f, 0.99999));
        const double damp =
            std::exp(-2.0 * 3.14159265358979323846 * dampHz * (0.8 + 0.4 * k / 15.0) / sampleRate_) * (1.0 - 0.95 * f);
        state_.dampCoef[k] = static_cast<float>(damp);
        state_.dampCoefComplement[k] = 1.0f - state_.dampCoef[k];
    }
    state_.freeze = static_cast<float>(f);
    state_.hadamard = hadamardOn ? 1 : 0;
}

void FdnReverb::process(float inLeft, float inRight, float& outLeft, float& outRight) {
    currentKernels().fdnTick(state_, inLeft, inRight, outLeft, outRight);
}

double FdnReverb::decayTimeFor(double decaySeconds, double dB) const {
    const double t = clampDecay(decaySeconds);
    double sum = 0.0;
    for (int k = 0; k < configuredLines_; ++k) {
        const double d = state_.delaySamples[k] > 0 ? state_.delaySamples[k] : kDelays48k[k];
        const double gain = std::pow(10.0, -3.0 * d / (t * sampleRate_));
        sum += 20.0 * std::log10(gain) * sampleRate_ / d;
    }
    const double mean = sum / configuredLines_;
    return -mean > 1e-6 ? dB / -mean : 60.0;
}

}  // namespace ambient
