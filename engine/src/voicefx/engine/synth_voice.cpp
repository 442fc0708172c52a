#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// The two-sample polynomial band-limited step at phase p for an increment i.
float blep(float p, float i) {
    if (p < i) {
        const float t = p / i;
        return 2.0f * t - t * t - 1.0f;
    }
    if (p > 1.0f - i) {
        const float t = (p - 1.0f) / i;
        return t * t + 2.0f * t + 1.0f;
    }
    return 0.0f;
}

float advance(float phase, float increment) {
    phase += increment;
    return phase - std::floor(phase);
}

}  // namespace

void SynthVoice::prepare(double rate, int block) { setRate(rate, block); }

void SynthVoice::reset(int newSeed) {
    seedWith(newSeed);
    phase1 = rng.uniform();
    phase2 = rng.uniform();
    subPhase = rng.uniform();
    pitch = targetPitch = std::log2(220.0f);
    pitchSet = gate = wasActive = retrigger = false;
    loudness = envelope = 0.0f;
    envState = Idle;
    level = filterLeft = filterRight = 0.0f;
}

void SynthVoice::follow(const VoiceState& voice) {
    if (voice.pitchHz > 20.0f && voice.pitchHz < 4000.0f) {
        targetPitch = std::log2(voice.pitchHz);
        if (!pitchSet) {
            pitch = targetPitch;
            pitchSet = true;
        }
    }
    gate = voice.voiced;
    loudness = std::clamp(voice.loudness, 0.0f, 1.0f);
    if (voice.onset) retrigger = true;
}

void SynthVoice::process(float* left, float* right, int count) {
    const DenormalGuard guard;
    const SynthSettings& s = settings;
    const auto fs = static_cast<float>(sampleRate);
    float saw = std::clamp(s.saw, 0.0f, 1.0f), square = std::clamp(s.square, 0.0f, 1.0f), sine = std::clamp(s.sine, 0.0f, 1.0f);
    const float sum = saw + square + sine;
    if (sum < 1e-4f) {
        saw = 1.0f;
        square = sine = 0.0f;
    } else {
        saw /= sum;
        square /= sum;
        sine /= sum;
    }
    const float sub = std::clamp(s.sub, 0.0f, 1.0f);
    const float width = std::clamp(s.pulseWidth, 0.1f, 0.9f);
    const float detune = std::clamp(s.detuneCents, 0.0f, 50.0f) / 1200.0f;
    const float octave = std::floor(std::clamp(s.octave, -2.0f, 2.0f) + 0.5f);
    const float attackStep = 1.0f / (std::max(s.attackMs, 1.0f) * 0.001f * fs);
    const float releaseFactor = std::exp(-1.0f / (std::clamp(s.releaseMs, 5.0f, 4000.0f) * 0.001f * fs));
    const float glide = s.glideMs <= 0.5f ? 1.0f : 1.0f - std::exp(-1.0f / (s.glideMs * 0.001f * fs));
    const float filter = onePole(std::min(std::clamp(s.cutoffHz, 200.0f, 16000.0f), 0.45f * fs), sampleRate);
    const float levelCoef = onePole(25.0, sampleRate);
    const float blend = std::clamp(s.stereoBlend, 0.0f, 1.0f);
    const float near = 1.0f - 0.5f * blend, far = 0.5f;
    const float depth = std::clamp(s.loudnessDepth, 0.0f, 1.0f);
    const float scale = std::clamp(s.outputGain, 0.0f, 1.5f) / (1.0f + 0.5f * sub) * 0.7f;

    const bool active = gate && loudness > 0.01f;
    if (active && (!wasActive || retrigger)) {
        envState = Attack;
        if (retrigger && envelope > 0.3f) envelope = 0.3f;
    } else if (!active && wasActive) {
        envState = Release;
    }
    wasActive = active;
    retrigger = false;

    const float up = std::exp2(detune), down = std::exp2(-detune);
    const auto oscillator = [&](float phase, float increment) {
        const float pulse = (phase >= width ? 1.0f : -1.0f) - blep(phase, increment) + blep(advance(phase, 1.0f - width), increment);
        return saw * (2.0f * phase - 1.0f - blep(phase, increment)) + square * pulse - sine * std::sin(kTwoPi * phase);
    };
    for (int n = 0; n < count; ++n) {
        pitch += (targetPitch - pitch) * glide;
        const float f = std::clamp(std::exp2(octave + pitch), 20.0f, 0.2f * fs);
        const float i1 = f * down / fs, i2 = f * up / fs;
        phase1 = advance(phase1, i1);
        phase2 = advance(phase2, i2);
        subPhase = advance(subPhase, 0.5f * f / fs);
        if (envState == Attack) {
            envelope += attackStep;
            if (envelope >= 1.0f) {
                envelope = 1.0f;
                envState = Sustain;
            }
        } else if (envState == Release) {
            envelope = flushDenormal(envelope * releaseFactor);
            if (envelope < 1e-5f) {
                envelope = 0.0f;
                envState = Idle;
            }
        }
        level += ((active ? 1.0f - depth + depth * loudness : 0.0f) - level) * levelCoef;
        const float e = (envState == Release ? 1.0f : level) * envelope;
        const float o1 = oscillator(phase1, i1), o2 = oscillator(phase2, i2);
        const float subValue = std::sin(kTwoPi * subPhase) * sub * 0.7f;
        const float rawLeft = scale * e * (subValue + near * o1 + far * o2);
        const float rawRight = scale * e * (subValue + near * o2 + far * o1);
        filterLeft = flushDenormal(filterLeft + (rawLeft - filterLeft) * filter);
        filterRight = flushDenormal(filterRight + (rawRight - filterRight) * filter);
        left[n] += softClip(filterLeft);
        right[n] += softClip(filterRight);
    }
}

}  // namespace qm::voicefx::engine
