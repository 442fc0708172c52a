#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

// One section of a fourth-order Butterworth pair (d = 0.9238795 or 0.38268343).
BiquadSection butterworthSection(double hz, double sampleRate, double d, bool highPass) {
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    const double c = std::cos(w);
    const double norm = 1.0 + std::sin(w) * d;
    BiquadSection q;
    const double edge = highPass ? (1.0 + c) / 2.0 / norm : (1.0 - c) / 2.0 / norm;
    q.b0 = q.b2 = static_cast<float>(edge);
    q.b1 = static_cast<float>(highPass ? -(1.0 + c) / norm : (1.0 - c) / norm);
    q.a1 = static_cast<float>(-2.0 * c / norm);
    q.a2 = static_cast<float>((2.0 - norm) / norm);
    return q;
}

void setCoefficients(BiquadSection& target, const BiquadSection& from) {
    target.b0 = from.b0;
    target.b1 = from.b1;
    target.b2 = from.b2;
    target.a1 = from.a1;
    target.a2 = from.a2;
}

}  // namespace

void SaturationStage::prepare(double rate, int block) { setRate(rate, block); }

void SaturationStage::reset(int newSeed) {
    seedWith(newSeed);
    highPass.fill(BiquadSection{});
    lowPass.fill(BiquadSection{});
    held = holdPhase = prevHeld = dcOut = toneState = 0.0f;
    smoothGain = -1.0f;
}

void SaturationStage::prepareBlock() {
    const SaturationSettings& s = settings;
    const double fs = sampleRate;
    driveGain = std::exp(3.0f * std::clamp(s.drive + s.fryDrive, 0.0f, 1.0f));
    if (smoothGain < 0.0f) smoothGain = driveGain;
    biasIn = std::clamp(s.bias, 0.0f, 0.5f);
    biasOut = std::tanh(biasIn);
    const float bits = std::clamp(s.bits, 3.0f, 16.0f);
    noQuantise = bits >= 15.99f;
    quantStep = std::exp2(1.0f - bits);
    holdStep = 1.0f / std::clamp(s.srDiv, 1.0f, 32.0f);
    const double toneHz = s.toneHz >= 500.0f ? std::clamp(std::min<double>(s.toneHz, 20000.0), 0.05, 0.45 * fs)
                                             : std::min(0.45 * fs, 500.0);
    toneCoef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * toneHz / fs));
    toneFilterOn = s.toneHz < 6000.0f;
    lowCutOn = s.lowHz >= 150.0f;
    lowCoef = static_cast<float>(1.0 - 2.0 * std::numbers::pi * std::clamp<double>(s.lowHz, 20.0, 1500.0) / fs);
    if (toneFilterOn != clearedToneOn || lowCutOn != clearedLowOn) {
        for (auto* bank : {&highPass, &lowPass})
            for (auto& q : *bank) q.z1 = q.z2 = 0.0f;
        clearedToneOn = toneFilterOn;
        clearedLowOn = lowCutOn;
    }
    static constexpr double kPair[2] = {0.9238795, 0.38268343};
    if (lowCutOn) {
        const double fh = std::clamp<double>(s.lowHz, 20.0, 0.45 * fs);
        for (std::size_t i = 0; i < 2; ++i) setCoefficients(highPass[i], butterworthSection(fh, fs, kPair[i], true));
    }
    if (toneFilterOn) {
        const double fl = std::clamp<double>(s.toneHz, 20.0, 0.45 * fs);
        for (std::size_t i = 0; i < 2; ++i) setCoefficients(lowPass[i], butterworthSection(fl, fs, kPair[i], false));
    }
    outScale = std::clamp(s.outputGain, 0.0f, 1.5f) * 0.9f;
    gainCoef = onePole(30.0, fs);
}

float SaturationStage::processSample(float x, float g) {
    const float c = std::tanh(x * g + biasIn);
    holdPhase += holdStep;
    if (holdPhase >= 1.0f) {
        holdPhase -= 1.0f;
        float v = (c - biasOut) / (0.04f * (g - 1.0f) + 1.0f);
        if (!noQuantise) v = std::floor(v / quantStep + 0.5f) * quantStep;
        held = v;
    }
    dcOut = flushDenormal(lowCoef * dcOut + (held - prevHeld));
    prevHeld = held;
    float m = dcOut;
    if (lowCutOn) m = runBiquad(highPass[1], runBiquad(highPass[0], held));
    toneState = flushDenormal(toneState + (m - toneState) * toneCoef);
    float t = toneState;
    if (toneFilterOn) t = runBiquad(lowPass[1], runBiquad(lowPass[0], m));
    return softClip(t * outScale);
}

void SaturationStage::process(const float* input, float* left, float* right, int count) {
    const DenormalGuard guard;
    prepareBlock();
    for (int i = 0; i < count; ++i) {
        smoothGain += (driveGain - smoothGain) * gainCoef;
        const float y = processSample(input[i], smoothGain);
        left[i] += y;
        right[i] += y;
    }
}

}  // namespace qm::voicefx::engine
