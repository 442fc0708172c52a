#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

float decayCoefficient(double hz, double sampleRate) {
    return static_cast<float>(std::exp(-kTwoPi * std::min(0.45 * sampleRate, hz) / sampleRate));
}

// A one-pole low-pass step: the state moves to the value by (1 - c); returns the new state.
float lowPassStep(float& state, float value, float c) {
    state = flushDenormal(value + c * (state - value));
    return state;
}

}  // namespace

void ShimmerStage::prepare(double rate, int newSeed) {
    sampleRate = rate;
    seed = newSeed;
    window = static_cast<float>(std::max(0.05 * rate, 64.0));
    shiftMask = sizeRing(shiftRing, 2.0 * window + 16);
    tailMask = sizeRing(tailLeft, 0.4 * rate + 16);
    sizeRing(tailRight, 0.4 * rate + 16);
    dcCoef = decayCoefficient(20.0, rate);
    loopHighCoef = decayCoefficient(150.0, rate);
    reset();
}

void ShimmerStage::reset() {
    seedWith(seed);
    for (auto* r : {&shiftRing, &tailLeft, &tailRight}) std::fill(r->begin(), r->end(), 0.0f);
    shiftWrite = tailWrite = 0;
    phase = 0.0f;
    dampLeft = dampRight = loopHighLeft = loopHighRight = dcLeft = dcRight = 0.0f;
    tailLenLeft = tailLenRight = returnLeft = returnRight = 0.0f;
    level = settings.targetLevel;
    firstRun = true;
}

void ShimmerStage::process(const float* input, const float* second, float* left, float* right, int count) {
    const DenormalGuard guard;
    const ShimmerSettings& s = settings;
    const double fs = sampleRate;
    const float ratio = std::exp2(s.shiftSt / 12.0f);
    const float phaseStep = (ratio - 1.0f) / window;
    const double cutoff = s.damping * 2000.0 + (1.0 - s.damping) * 12000.0;
    const float damp = cutoff < 0.05 ? decayCoefficient(0.05, fs) : decayCoefficient(cutoff, fs);
    const float glide = static_cast<float>(1.0 - decayCoefficient(2.0, fs));
    const float targetLeft = static_cast<float>(s.tailMs * 0.001 * fs), targetRight = 1.17f * targetLeft;
    for (int i = 0; i < count; ++i) {
        const float x = second ? 0.5f * (input[i] + second[i]) : input[i];
        shiftRing[shiftWrite & shiftMask] = softClip(0.5f * x + 0.5f * s.feedback * (returnLeft + returnRight));
        float shifted = 0.0f;
        for (const float offset : {0.0f, 0.5f}) {
            float phi = phase + offset;
            if (phi >= 1.0f) phi -= 1.0f;
            const float w = std::sin(static_cast<float>(std::numbers::pi) * phi);
            shifted += w * w * readRing(shiftRing, shiftMask, shiftWrite, (1.0f - phi) * window);
        }
        ++shiftWrite;
        phase += phaseStep;
        phase -= std::floor(phase);
        shifted = flushDenormal(shifted);
        tailLeft[tailWrite & tailMask] = shifted;
        tailRight[tailWrite & tailMask] = shifted;
        if (firstRun) {
            tailLenLeft = targetLeft;
            tailLenRight = targetRight;
            firstRun = false;
        } else {
            tailLenLeft += glide * (targetLeft - tailLenLeft);
            tailLenRight += glide * (targetRight - tailLenRight);
        }
        const auto loopReturn = [&](const std::vector<float>& tail, float length, float& dampState, float& highState) {
            const float low = lowPassStep(dampState, readRing(tail, tailMask, tailWrite, length), damp);
            return low - lowPassStep(highState, low, loopHighCoef);
        };
        returnLeft = loopReturn(tailLeft, tailLenLeft, dampLeft, loopHighLeft);
        returnRight = loopReturn(tailRight, tailLenRight, dampRight, loopHighRight);
        ++tailWrite;
        level += (s.targetLevel - level) * 0.002f;
        const float g = 0.8f * level;
        const float outLeft = (returnLeft + 0.5f * shifted) * g, outRight = (returnRight + 0.5f * shifted) * g;
        left[i] += highPassClip(outLeft, dcLeft, dcCoef);
        right[i] += highPassClip(outRight, dcRight, dcCoef);
    }
}

}  // namespace qm::voicefx::engine
