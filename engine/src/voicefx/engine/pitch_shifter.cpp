#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {

void PitchShifter::prepare(double rate, int block) {
    sampleRate = rate;
    blockSize = block;
    inputMask = sizeRing(input, 0.25 * rate + 64);
    outputMask = sizeRing(output, 0.08 * rate + 64);
    reset();
}

void PitchShifter::reset() {
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(output.begin(), output.end(), 0.0f);
    count = 0;
    analysisPos = nextMark = 0.0;
    period = 480.0f;
    ratio = 1.0f;
    started = false;
}

void PitchShifter::follow(const VoiceState& voice) {
    voicePitch = voice.pitchHz;
    voiced = voice.pitchHz > 40.0f;
}

void PitchShifter::process(const float* in, float* left, float* right, int n) {
    const DenormalGuard guard;
    const auto fs = static_cast<float>(sampleRate);
    const float periodTarget = voiced ? std::clamp(fs / std::clamp(voicePitch, 55.0f, 900.0f), 48.0f, 900.0f) : 0.01f * fs;
    const float ratioTarget = voiced ? std::exp2(settings.shiftSt / 12.0f) : 1.0f;
    const double c = std::exp2(static_cast<double>(settings.formantSt) / 12.0);
    for (int s = 0; s < n; ++s) {
        input[count & inputMask] = in[s];
        ratio += (ratioTarget - ratio) * 0.002f;
        period += (periodTarget - period) * 0.01f;
        const double now = static_cast<double>(count), p = period;
        if (!started) {
            nextMark = now + p + 1.0;
            analysisPos = now - (c + 1.5) * p;
            started = true;
        }
        const double spacing = p / std::max(ratio, 0.5f);
        const double gain = 1.0 / std::max(ratio, 0.5f);
        for (int grain = 0; grain < 4 && nextMark - p <= now; ++grain) {
            const double limit = nextMark - (2.0 + (std::max(c, 1.0) + 1.5) * p);
            for (int step = 0; step < 8 && analysisPos + 0.5 * p < limit; ++step) analysisPos += p;
            if (analysisPos + c * p + 2.0 > now) analysisPos = now - c * p - 2.0;
            const double h = nextMark, start = h - p;
            for (auto k = static_cast<std::int64_t>(std::ceil(h - p)); k < static_cast<std::int64_t>(std::ceil(h + p)); ++k) {
                if (k < static_cast<std::int64_t>(count)) continue;
                const double x = c * (static_cast<double>(k) - h) + analysisPos;
                const double base = std::floor(x);
                const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(base));
                const double frac = x - base;
                const double a = input[i & inputMask], b = input[(i + 1) & inputMask];
                const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(k) - start) / (2.0 * p));
                output[static_cast<std::uint64_t>(k) & outputMask] += static_cast<float>(w * (a + (b - a) * frac) * gain);
            }
            nextMark += spacing;
        }
        float& cell = output[count & outputMask];
        const float y = flushDenormal(cell * settings.level);
        cell = 0.0f;
        ++count;
        left[s] += y;
        right[s] += y;
    }
}

}  // namespace qm::voicefx::engine
