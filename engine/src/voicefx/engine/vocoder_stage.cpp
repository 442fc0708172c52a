#include "voicefx/engine/vocoder_stage.h"

#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {

float VocoderStage::buildBank(int count, float low, float high) {
    bandCount = count;
    lowHz = low;
    highHz = high;
    const float top = 0.45f * sampleRate;
    const float ratio = std::pow(std::min(top, high) / low, 1.0f / static_cast<float>(count - 1));
    const float root = std::sqrt(ratio);
    const float q = std::clamp(1.0f / (root - 1.0f / root + 0.000001f), 1.0f, 30.0f);
    damping = 1.0f / q;
    float g = 0.0f;
    for (int i = 0; i < std::min(count, kMaxBands); ++i) {
        const float centre = low * std::pow(ratio, static_cast<float>(i));
        const float f = centre < 20.0f ? 20.0f : std::min(centre, top);
        g = std::tan(std::numbers::pi_v<float> * f / sampleRate);
        const auto b = static_cast<std::size_t>(i);
        centreHz[b] = f;
        a1[b] = 1.0f / (1.0f + g * (g + damping));
        a2[b] = g * a1[b];
        a3[b] = g * g * a1[b];
    }
    return g;
}

void VocoderStage::prepare(double rate, int block) {
    sampleRate = static_cast<float>(rate);
    blockSize = block;
}

void VocoderStage::reset(int newSeed) {
    seed = newSeed;
    noiseState = static_cast<std::uint32_t>(newSeed);
    for (auto* a : {&analysis1, &analysis2, &synthesis1, &synthesis2, &envelope}) a->fill(0.0f);
    carrierFreq = 110.0f;
    carrierPhase = 0.0f;
    level = targetLevel;
    buildBank(bandCount, lowHz, highHz);
}

void VocoderStage::process(const float* input, const float* second, float* left, float* right, int count) {
    const DenormalGuard guard;
    const float fs = sampleRate;
    const float attack = 1.0f - std::exp(-1.0f / (attackMs * 0.001f * fs));
    const float release = 1.0f - std::exp(-1.0f / (releaseMs * 0.001f * fs));
    const float glide = 1.0f - std::exp(-1.0f / (0.02f * fs));
    const float sawWeight = 0.6f * (1.0f - noise), noiseWeight = 0.7f * noise;
    const int bands = std::clamp(bandCount, 1, kMaxBands);
    const float scale = 3.0f / std::sqrt(static_cast<float>(bands));
    const float target = follow && trackedHz > 30.0f ? std::clamp(trackedHz, 30.0f, 1000.0f) : carrierHz;
    NoiseGen rng{noiseState};
    for (int n = 0; n < count; ++n) {
        carrierFreq += (target - carrierFreq) * glide;
        carrierPhase += carrierFreq / fs;
        carrierPhase -= std::floor(carrierPhase);
        level += (targetLevel - level) * 0.002f;
        const float carrier = (2.0f * carrierPhase - 1.0f) * sawWeight + rng.bipolar() * noiseWeight;
        const float x = second ? 0.5f * (input[n] + second[n]) : input[n];
        float sum = 0.0f;
        for (std::size_t b = 0; b < static_cast<std::size_t>(bands); ++b) {
            const float e = std::fabs(damping * svfBandPass(x, analysis1[b], analysis2[b], a1[b], a2[b], a3[b]));
            envelope[b] = flushDenormal(envelope[b] + (e - envelope[b]) * (e > envelope[b] ? attack : release));
            sum += svfBandPass(carrier, synthesis1[b], synthesis2[b], a1[b], a2[b], a3[b]) * damping * envelope[b] * 1.57f;
        }
        const float y = softClip(sum * scale * level);
        left[n] += y;
        right[n] += y;
    }
    noiseState = rng.state;
}

}  // namespace qm::voicefx::engine
