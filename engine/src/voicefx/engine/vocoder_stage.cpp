#include "voicefx/engine/vocoder_stage.h"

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
    bandState.fill(0.0f);
    carrierHz = 110.0f;
    buildBank(bandCount, lowHz, highHz);
}

}  // namespace qm::voicefx::engine
