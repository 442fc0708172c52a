#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/scale_snap.h"
#include "voicefx/engine/stages.h"

namespace qm::voicefx::engine {
namespace {

constexpr std::array<float, Harmonizer::kVoices> kDetuneWeight{0.0f, -1.0f, 1.0f, -0.6f, 0.6f};
constexpr std::array<float, Harmonizer::kVoices> kPanWeight{0.0f, -1.0f, 1.0f, -0.5f, 0.5f};

float wrap01(float x) { return x - std::floor(x); }

}  // namespace

void Harmonizer::process(const float* input, float* left, float* right, int count, const HarmonySettings& s) {
    DenormalGuard denormals;
    const int n = std::clamp(s.voices, 1, kVoices);
    std::array<float, kVoices> baseRatio{}, gainL{}, gainR{};
    const float spread = std::clamp(s.spread, 0.0f, 1.0f);
    const float g = s.gain / std::sqrt(static_cast<float>(n));
    constexpr float kQuarterPi = std::numbers::pi_v<float> / 4.0f;
    for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) {
        float interval = std::clamp(s.intervals[v], -24.0f, 24.0f);
        if (s.quantize) {
            const float from = s.sungNote < 0.0f ? static_cast<float>(s.root) : s.sungNote;
            interval = snapToScaleNear(from + interval, s.root, s.scaleMask) - from;
        }
        const float shift = std::clamp(interval + 0.01f * kDetuneWeight[v] * s.detuneCents, -24.0f, 24.0f);
        baseRatio[v] = std::exp2(shift / 12.0f);
        const float pan = std::clamp(spread * kPanWeight[v], -1.0f, 1.0f);
        const float angle = kQuarterPi + pan * kQuarterPi;
        gainL[v] = g * std::cos(angle);
        gainR[v] = g * std::sin(angle);
    }
    const float window = std::clamp(s.windowMs, 20.0f, 120.0f) * 0.001f * static_cast<float>(sampleRate);
    const float phaseUnit = 1.0f / window;
    const float driftSmoothing = onePole(2.0, sampleRate);
    const float ratioSmoothing = onePole(20.0, sampleRate);
    const auto driftInterval = static_cast<std::uint32_t>(sampleRate * 0.04);
    const float humanizeOctaves = s.humanizeCents / 1200.0f;

    for (int i = 0; i < count; ++i) {
        ring[writeIndex & mask] = input[i];
        if (++humaniseCounter >= driftInterval) {
            humaniseCounter = 0;
            for (auto& t : driftTargets) t = rng.bipolar();
        }
        float l = 0.0f, r = 0.0f;
        for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) {
            drifts[v] += (driftTargets[v] - drifts[v]) * driftSmoothing;
            const float wanted = baseRatio[v] * std::exp2(drifts[v] * humanizeOctaves);
            ratios[v] = firstBlock ? wanted : ratios[v] + (wanted - ratios[v]) * ratioSmoothing;
            phases[v] = wrap01(phases[v] + (1.0f - ratios[v]) * phaseUnit);
            const float a = phases[v];
            const float b = wrap01(a + 0.5f);
            const float sa = std::sin(std::numbers::pi_v<float> * a);
            const float sb = std::sin(std::numbers::pi_v<float> * b);
            const float voice = readRing(ring, mask, writeIndex, 1.0 + window * a) * sa * sa +
                                readRing(ring, mask, writeIndex, 1.0 + window * b) * sb * sb;
            l += voice * gainL[v];
            r += voice * gainR[v];
        }
        ++writeIndex;
        firstBlock = false;
        left[i] = softClip(flushDenormal(l));
        right[i] = softClip(flushDenormal(r));
    }
}

}  // namespace qm::voicefx::engine
