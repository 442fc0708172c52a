#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

namespace qm::voicefx::engine {

void Echo::process(const float* input, float* left, float* right, int count, const EchoSettings& s) {
    DenormalGuard denormals;
    static constexpr std::array<float, kLines> kTapRatio{1.0f, 1.31f, 1.63f, 1.97f};
    const double rate = sampleRate;
    const float timeMs = std::clamp(s.timeMs, 20.0f, 1500.0f);
    const float spread = std::clamp(s.spread, 0.0f, 1.0f);
    std::array<float, kLines> target{};
    for (std::size_t k = 0; k < kLines; ++k)
        target[k] = static_cast<float>(timeMs * 0.001 * rate) * (1.0f + spread * (kTapRatio[k] - 1.0f));
    const float loopGain = std::clamp(s.feedback, 0.0f, 1.0f) * 0.89f;
    const auto pole = static_cast<float>(
        std::exp(-2.0 * std::numbers::pi * std::clamp(static_cast<double>(s.dampHz), 0.05, 0.45 * rate) / rate));
    const float glide = onePole(3.0, rate), energyStep = onePole(30.0, rate), attack = onePole(60.0, rate),
                release = onePole(8.0, rate), fall = onePole(50.0, rate), recovery = onePole(1.0, rate);
    const auto peakDecay = static_cast<float>(std::exp(-1.0 / (4.0 * rate)));
    const int checkPeriod = static_cast<int>(0.05 * rate);
    const float duck = std::clamp(s.duck, 0.0f, 1.0f);

    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        std::array<float, kLines> damped{};
        for (std::size_t k = 0; k < kLines; ++k) {
            smoothedDelay[k] = firstBlock ? target[k] : smoothedDelay[k] + (target[k] - smoothedDelay[k]) * glide;
            const float read = readRing(lines[k], mask, writeIndex, smoothedDelay[k]);
            filterState[k] = flushDenormal(read + (filterState[k] - read) * pole);
            damped[k] = filterState[k];
        }
        firstBlock = false;

        const float meanSquare =
            0.25f * (damped[0] * damped[0] + damped[1] * damped[1] + damped[2] * damped[2] + damped[3] * damped[3]);
        echoEnergy = flushDenormal(echoEnergy + (meanSquare - echoEnergy) * energyStep);
        inputEnergy = flushDenormal(inputEnergy + (x * x - inputEnergy) * energyStep);
        const float level = std::fabs(x);
        envelope = flushDenormal(envelope + (level - envelope) * (level > envelope ? attack : release));
        peakMemory = std::max(flushDenormal(peakMemory * peakDecay), inputEnergy);

        if (++checkCounter >= checkPeriod) {
            checkCounter = 0;
            const bool growing = echoEnergy > 1e-8f && echoEnergy > 1.05f * energyAtCheck &&
                                 echoEnergy > 4.0f * peakMemory && echoEnergy > 4.0f * inputEnergy;
            growthRun = growing ? growthRun + 1 : 0;
            energyAtCheck = echoEnergy;
            if (++longCheckCounter >= 10) {
                longCheckCounter = 0;
                const bool slowGrowing =
                    echoEnergy > 0.01f && echoEnergy > 0.8f * energyAtLongCheck && echoEnergy > 4.0f * inputEnergy;
                slowGrowthRun = slowGrowing ? slowGrowthRun + 1 : 0;
                energyAtLongCheck = echoEnergy;
            }
            if (guard) {
                if (echoEnergy < 1e-6f) {
                    guard = false;
                    slowGrowthRun = 0;
                }
            } else if (growthRun > 1 || echoEnergy > 1.0f || slowGrowthRun > 5) {
                guard = true;
                peakMemory = inputEnergy;
            }
        }
        guardGain += ((guard ? 0.0f : 1.0f) - guardGain) * (guard ? fall : recovery);

        // Energy-preserving feedback: each line gets its tap minus half the sum of all four.
        const float half = (damped[0] + damped[1] + damped[2] + damped[3]) * 0.5f;
        const float feedback = guardGain * loopGain;
        for (std::size_t k = 0; k < kLines; ++k) {
            const float y = flushDenormal((damped[k] - half) * feedback + 0.5f * x);
            lines[k][writeIndex & mask] = y / (1.0f + 0.1f * std::fabs(y));
        }
        ++writeIndex;

        const float wet = (1.0f - std::clamp(16.0f * envelope, 0.0f, 1.0f) * duck) * guardGain * 0.5f;
        left[i] = softClip((damped[0] + damped[2]) * wet);
        right[i] = softClip((damped[1] + damped[3]) * wet);
    }
}

}  // namespace qm::voicefx::engine
