#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

namespace qm::voicefx::engine {

void InstrumentPlayer::process(float* left, float* right, int count, const InstrumentSettings& s) {
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    if (!zones || zones->zones.empty()) return;
    DenormalGuard denormals;
    const double rate = sampleRate;
    const auto attackStep = static_cast<float>(1.0 / (std::max(static_cast<double>(s.attackMs), 1.0) * 0.001 * rate));
    const auto releaseFactor =
        static_cast<float>(std::exp(-1.0 / (std::clamp(static_cast<double>(s.releaseMs), 5.0, 4000.0) * 0.001 * rate)));
    const float glide = s.glideMs > 0.5f ? timeCoef(s.glideMs, rate) : 1.0f;
    const float lowPassStep = onePole(std::clamp(static_cast<double>(s.cutoffHz), 200.0, 16000.0), rate);
    const float loudnessStep = onePole(25.0, rate);
    const auto fadeStep = static_cast<float>(1.0 / (0.015 * rate));
    const float offset = std::clamp(s.transposeSt, -24.0f, 24.0f) + 12.0f * std::floor(std::clamp(s.octave, -2.0f, 2.0f) + 0.5f);
    const float follow = std::clamp(s.follow, 0.0f, 1.0f);

    const bool sounds = gate && level > 0.01f;
    if (sounds && (!sounding || retrigger)) {
        if (retrigger) envelope = std::min(envelope, 0.3f);
        envelopeState = Attack;
    } else if (!sounds && sounding) {
        envelopeState = Release;
    }
    sounding = sounds;
    retrigger = false;

    const auto& set = zones->zones;
    for (int i = 0; i < count; ++i) {
        currentNote += (targetNote - currentNote) * glide;
        const float q = (s.quantize ? std::floor(currentNote + 0.5f) : currentNote) + offset;
        std::int32_t nearest = 0;
        for (std::size_t z = 1; z < set.size(); ++z)
            if (std::fabs(set[z].rootNote - q) < std::fabs(set[static_cast<std::size_t>(nearest)].rootNote - q))
                nearest = static_cast<std::int32_t>(z);

        auto& active = voices[static_cast<std::size_t>(activeVoice)];
        auto& other = voices[static_cast<std::size_t>(1 - activeVoice)];
        if (active.zone < 0) {
            active = {nearest, 0.0, 1.0f};
        } else if (active.zone != nearest && other.zone < 0 &&
                   std::fabs(set[static_cast<std::size_t>(active.zone)].rootNote - set[static_cast<std::size_t>(nearest)].rootNote) > 7.0f) {
            other = {nearest, 0.0, 0.0f};
            activeVoice = 1 - activeVoice;
        }

        float sumL = 0.0f, sumR = 0.0f;
        for (int v = 0; v < 2; ++v) {
            auto& voice = voices[static_cast<std::size_t>(v)];
            if (voice.zone < 0) continue;
            if (v == activeVoice) {
                voice.gain = std::min(voice.gain + fadeStep, 1.0f);
            } else if ((voice.gain -= fadeStep) <= 0.0f) {
                voice = {};
                continue;
            }
            const SampleZone& zone = set[static_cast<std::size_t>(voice.zone)];
            const double n = zone.frames;
            const double step = std::exp2((q - zone.rootNote) / 12.0) * (zone.sampleRate / rate);
            const double loop = std::max(1, std::min(zone.frames / 4, 2048));
            const double loopStart = (n - 1.0) - loop;
            float valueL = zone.readCubic(0, voice.position), valueR = zone.readCubic(1, voice.position);
            if (voice.position > loopStart) {
                const double back = voice.position - loopStart;
                const auto w = static_cast<float>(back / loop);
                valueL = (1.0f - w) * valueL + w * zone.readCubic(0, back);
                valueR = (1.0f - w) * valueR + w * zone.readCubic(1, back);
            }
            voice.position += step;
            // The jump back wraps however far a fast step overshot; a zone of one or two frames,
            // which would jump back by nothing (or forward), jumps back by the loop length.
            if (voice.position >= n - 1.0) {
                const double jump = std::max(loopStart, loop);
                voice.position = (n - 1.0) - jump + std::fmod(voice.position - (n - 1.0), jump);
            }
            sumL += valueL * voice.gain;
            sumR += valueR * voice.gain;
        }

        if (envelopeState == Attack) {
            envelope += attackStep;
            if (envelope >= 1.0f) {
                envelope = 1.0f;
                envelopeState = Sustain;
            }
        } else if (envelopeState == Release) {
            envelope = flushDenormal(envelope * releaseFactor);
            if (envelope < 1e-5f) {
                envelope = 0.0f;
                envelopeState = Idle;
            }
        }
        loudness += ((sounding ? follow * level + (1.0f - follow) : 0.0f) - loudness) * loudnessStep;
        const float amplitude = envelope * (envelopeState == Release ? 1.0f : loudness);
        lowPass[0] = flushDenormal(lowPass[0] + (amplitude * sumL - lowPass[0]) * lowPassStep);
        lowPass[1] = flushDenormal(lowPass[1] + (amplitude * sumR - lowPass[1]) * lowPassStep);
        left[i] = softClip(lowPass[0]);
        right[i] = softClip(lowPass[1]);
    }
}

}  // namespace qm::voicefx::engine
