#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

namespace qm::voicefx::engine {
void Texture::process(const float* input, float* left, float* right, int count, const TextureSettings& s) {
    DenormalGuard denormals;
    const double rate = sampleRate;
    const float follow = std::clamp(s.follow, 0.0f, 1.0f);
    const float kA = onePole(200.0 * std::pow(40.0, std::clamp(static_cast<double>(s.colour), 0.0, 1.0)), rate);
    const float kB = onePole(80.0, rate);
    const float attack = timeCoef(std::clamp(static_cast<double>(s.attackMs), 1.0, 2000.0), rate);
    const float release = timeCoef(std::clamp(static_cast<double>(s.releaseMs), 1.0, 5000.0), rate);
    const float swell = std::clamp(s.swellDepth, 0.0f, 1.0f);
    const float crackle = std::clamp(s.crackle, 0.0f, 1.0f);
    const auto crackleChance = static_cast<float>(40.0 * crackle / rate);
    const auto swellStep = static_cast<float>(0.25 / rate);
    // A sample too short to loop plays as no sample at all.
    const SampleBuffer* wanted = s.sample && s.sample->frames >= 2 ? s.sample : nullptr;
    if (wanted != sample) {
        sample = wanted;
        position = 0;
    }
    NoiseGen noiseL{rng[0]}, noiseR{rng[1]}, crackleGen{rng[2]};
    auto& [lowAL, lowAR, lowBL, lowBR] = running;

    for (int i = 0; i < count; ++i) {
        const float level = std::fabs(input[i]);
        envelope = flushDenormal(envelope + (level - envelope) * (level > envelope ? attack : release));
        swellPhase += swellStep;
        if (swellPhase >= 1.0f) swellPhase -= 1.0f;
        const float sw = std::sin(2.0f * std::numbers::pi_v<float> * swellPhase);
        const float gain = (follow * std::clamp(envelope * s.sensitivity, 0.0f, 1.0f) + (1.0f - follow)) * s.bed *
                           (1.0f - (1.0f - sw) * swell * 0.25f);
        float valueL = noiseL.bipolar(), valueR = noiseR.bipolar();
        if (sample) {
            if (position >= sample->frames) position = 0;
            const auto p = static_cast<std::size_t>(position);
            valueL = sample->left[p];
            valueR = sample->rightOrLeft()[p];
            if (++position >= sample->frames) position = 0;
        }
        lowAL = flushDenormal(lowAL + (valueL - lowAL) * kA);
        lowAR = flushDenormal(lowAR + (valueR - lowAR) * kA);
        lowBL = flushDenormal(lowBL + (lowAL - lowBL) * kB);
        lowBR = flushDenormal(lowBR + (lowAR - lowBR) * kB);

        const float u = crackleGen.uniform(), v = crackleGen.bipolar();
        if (u < crackleChance) crackles[v > 0.0f ? 1 : 0] = v;
        const float crackleL = crackles[0], crackleR = crackles[1];
        crackles[0] = flushDenormal(crackles[0] * 0.6f);
        crackles[1] = flushDenormal(crackles[1] * 0.6f);

        const float textureL = sample ? valueL : 3.0f * (lowAL - lowBL);
        const float textureR = sample ? valueR : 3.0f * (lowAR - lowBR);
        left[i] = softClip((textureL + 0.5f * crackle * crackleL) * gain);
        right[i] = softClip((textureR + 0.5f * crackle * crackleR) * gain);
    }
    rng = {noiseL.state, noiseR.state, crackleGen.state};
}

}  // namespace qm::voicefx::engine
