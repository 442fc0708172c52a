#include "instruments/synth_voices.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kEnvelopeFloor = 1e-5f;

BuiltinSynthParams presetZero() {
    BuiltinSynthParams p;
    BuiltinSynthPresets::get(p, 0);
    return p;
}

float oscillator(int wave, float p, float dt) {
    switch (wave) {
        case 1: {
            float q = p + 0.5f;
            if (q >= 1.0f) q -= 1.0f;
            return (p < 0.5f ? 1.0f : -1.0f) + polyBlep(p, dt) - polyBlep(q, dt);
        }
        case 2: return 4.0f * std::fabs(p - 0.5f) - 1.0f;
        case 3: return std::sin(kTwoPi * p);
        default: return 2.0f * p - 1.0f - polyBlep(p, dt);
    }
}

float wrap(float phase) { return phase - std::floor(phase); }

// The per-sample factors of one envelope's stages, computed once per voice render: the same
// arithmetic as SynthVoices::stepEnvelope without its exponentials on every sample.
struct EnvelopeSteps {
    float attackStep, decayFactor, sustain, releaseFactor;
    EnvelopeSteps(float attack, float decay, float sustainLevel, float release, double sr)
        : attackStep(static_cast<float>(1.0 / std::max(sr * attack, 1.0))),
          decayFactor(static_cast<float>(1.0 - std::exp(-6.9 / std::max(sr * decay, 1.0)))),
          sustain(sustainLevel),
          releaseFactor(static_cast<float>(std::exp(-6.9 / std::max(sr * release, 1.0)))) {}

    float step(std::uint8_t& stage, float level) const {
        switch (stage) {
            case 1:
                level += attackStep;
                if (level >= 1.0f) {
                    level = 1.0f;
                    stage = 2;
                }
                return level;
            case 2:
                level += decayFactor * (sustain - level);
                if (!(level - sustain >= 1e-4f)) {
                    level = sustain;
                    stage = sustain > kEnvelopeFloor ? 3 : 4;
                }
                return level;
            case 4:
                level *= releaseFactor;
                if (level < kEnvelopeFloor) {
                    level = 0.0f;
                    stage = 0;
                }
                return level;
            default: return level;
        }
    }
};

}  // namespace

namespace BuiltinSynthPresets {

void get(BuiltinSynthParams& p, int index) {
    p = BuiltinSynthParams{};
    p.bendRangeSemitones = 2.0f;
    p.vibratoSemitones = 0.35f;
    p.lfoRateHz = 5.5f;
    p.softClip = false;
    p.osc2Semitones = 0.0f;
    struct Row {
        int osc1, osc2;
        float semis, detune, mix, cutoff, res, envOct, keyTrack;
        float aA, aD, aS, aR, fA, fD, fS, fR, level;
    };
    static constexpr Row rows[kCount] = {
        {2, 3, 12, 4, 0.35f, 2800, 0.1f, 1.2f, 0.6f, 0.006f, 0.9f, 0.35f, 0.45f, 0.005f, 0.5f, 0.3f, 0.4f, 0.85f},
        {0, 0, 0, 14, 0.8f, 900, 0.15f, 1.5f, 0.4f, 0.6f, 0.8f, 0.8f, 1.2f, 0.9f, 1.0f, 0.5f, 1.2f, 0.8f},
        {1, 0, 0, 6, 0.4f, 700, 0.3f, 3.5f, 0.6f, 0.002f, 0.35f, 0.0f, 0.25f, 0.001f, 0.25f, 0.0f, 0.2f, 0.85f},
        {0, 1, -12, 3, 0.7f, 400, 0.35f, 2.5f, 0.3f, 0.003f, 0.3f, 0.7f, 0.12f, 0.002f, 0.2f, 0.2f, 0.15f, 0.9f},
        {0, 1, 0, 10, 0.5f, 2200, 0.35f, 1.5f, 0.8f, 0.01f, 0.2f, 0.8f, 0.25f, 0.01f, 0.4f, 0.5f, 0.3f, 0.75f},
    };
    const Row& r = rows[index >= 1 && index < kCount ? index : 0];
    p.osc1Wave = r.osc1;
    p.osc2Wave = r.osc2;
    p.osc2Semitones = r.semis;
    p.detuneCents = r.detune;
    p.osc2Mix = r.mix;
    p.cutoffHz = r.cutoff;
    p.resonance = r.res;
    p.filterEnvOctaves = r.envOct;
    p.keyTracking = r.keyTrack;
    p.ampAttack = r.aA;
    p.ampDecay = r.aD;
    p.ampSustain = r.aS;
    p.ampRelease = r.aR;
    p.filterAttack = r.fA;
    p.filterDecay = r.fD;
    p.filterSustain = r.fS;
    p.filterRelease = r.fR;
    p.level = r.level;
    if (index == 4) p.vibratoSemitones = 0.5f;
}

}  // namespace BuiltinSynthPresets

float polyBlep(float t, float dt) {
    if (t < dt) {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

SynthParamsBuffer::SynthParamsBuffer(const BuiltinSynthParams& first, const BuiltinSynthParams& rest)
    : slots_{first, rest, rest} {}

void SynthParamsBuffer::publish(const BuiltinSynthParams& params) {
    slots_[back_] = params;
    back_ = middle_.exchange(static_cast<std::uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & 3;
}

bool SynthParamsBuffer::take(BuiltinSynthParams& into) {
    if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
    into = slots_[front_];
    return true;
}

SynthVoices::SynthVoices() : params_(presetZero(), BuiltinSynthParams{}), current_(presetZero()) { reset(); }

void SynthVoices::setSampleRate(double rate) {
    sampleRate_ = rate > 8000.0 ? rate : 48000.0;
    reset();
}

void SynthVoices::reset() {
    for (auto& v : voices_) v = Voice{};
    for (auto& c : channels_) c = Channel{};
}

float SynthVoices::stepEnvelope(std::uint8_t& stage, float level, float attack, float decay, float sustain,
                                float release, double sr) {
    switch (stage) {
        case 1:
            level += static_cast<float>(1.0 / std::max(sr * attack, 1.0));
            if (level >= 1.0f) {
                level = 1.0f;
                stage = 2;
            }
            return level;
        case 2:
            level += static_cast<float>(1.0 - std::exp(-6.9 / std::max(sr * decay, 1.0))) * (sustain - level);
            if (!(level - sustain >= 1e-4f)) {
                level = sustain;
                stage = sustain > kEnvelopeFloor ? 3 : 4;
            }
            return level;
        case 3: return level;
        case 4:
            level *= static_cast<float>(std::exp(-6.9 / std::max(sr * release, 1.0)));
            if (level < kEnvelopeFloor) {
                level = 0.0f;
                stage = 0;
            }
            return level;
        default: return level;
    }
}

void SynthVoices::noteEvent(int channel, int note, float velocity) {
    if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
    if (!(velocity > 0.0f)) {
        releaseNote(channel, note);
        return;
    }
    Voice* chosen = nullptr;
    for (auto& v : voices_)
        if (v.ampStage != 0 && v.channel == channel && v.note == note) {
            chosen = &v;
            break;
        }
    if (chosen == nullptr)
        for (auto& v : voices_)
            if (v.ampStage == 0) {
                chosen = &v;
                break;
            }
    if (chosen == nullptr) {
        for (auto& v : voices_)
            if (v.ampStage == 4 && (chosen == nullptr || v.age < chosen->age)) chosen = &v;
        if (chosen == nullptr)
            for (auto& v : voices_)
                if (chosen == nullptr || v.age < chosen->age) chosen = &v;
    }
    Voice& v = *chosen;
    const bool wasIdle = v.ampStage == 0;
    v.channel = static_cast<std::uint8_t>(channel);
    v.note = static_cast<std::uint8_t>(note);
    v.velocity = std::min(velocity, 1.0f);
    v.frequency = static_cast<float>(440.0 * std::pow(2.0, (note - 69) / 12.0));
    v.gate = true;
    v.sustained = false;
    v.age = ++noteCounter_;
    v.ampStage = 1;
    v.filterStage = 1;
    if (wasIdle) {
        v.phase1 = v.phase2 = 0.0f;
        v.ampLevel = v.filterLevel = 0.0f;
        v.s1 = v.s2 = 0.0f;
        const Channel& c = channels_[static_cast<std::size_t>(channel)];
        v.gain = c.volume * c.expression;
    }
}

void SynthVoices::releaseVoice(Voice& v) {
    v.gate = false;
    v.sustained = false;
    v.ampStage = 4;
    if (v.filterStage != 0) v.filterStage = 4;
}

void SynthVoices::releaseNote(int channel, int note) {
    if (channel < 0 || channel > 15) return;
    const bool pedal = channels_[static_cast<std::size_t>(channel)].pedal;
    for (auto& v : voices_) {
        if (v.ampStage == 0 || !v.gate || v.channel != channel || v.note != note) continue;
        if (pedal) {
            v.gate = false;
            v.sustained = true;
        } else {
            releaseVoice(v);
        }
    }
}

void SynthVoices::controlChange(int channel, int controller, int value) {
    if (channel < 0 || channel > 15) return;
    value = std::clamp(value, 0, 127);
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    const float x = static_cast<float>(value) / 127.0f;
    switch (controller) {
        case 1: c.modulation = x; break;
        case 7: c.volume = x * x; break;
        case 11: c.expression = x * x; break;
        case 64:
            c.pedal = value >= 64;
            if (!c.pedal)
                for (auto& v : voices_)
                    if (v.ampStage != 0 && v.sustained && v.channel == channel) releaseVoice(v);
            break;
        case 120: reset(); break;
        case 123:
            for (auto& ch : channels_) ch.pedal = false;
            for (auto& v : voices_)
                if (v.ampStage != 0) releaseVoice(v);
            break;
        default: break;
    }
}

void SynthVoices::pitchBend(int channel, int value) {
    if (channel < 0 || channel > 15) return;
    channels_[static_cast<std::size_t>(channel)].bend = static_cast<float>(std::clamp(value, 0, 16383) - 8192) / 8192.0f;
}

bool SynthVoices::anySounding() const {
    return std::any_of(voices_.begin(), voices_.end(), [](const Voice& v) { return v.ampStage != 0; });
}

int SynthVoices::soundingVoices() const {
    return static_cast<int>(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.ampStage != 0; }));
}

void SynthVoices::render(float* left, float* right, int frames) {
    if (left == nullptr || frames <= 0) return;
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush to zero, denormals are zero
#endif
    params_.take(current_);
    const float increment = static_cast<float>(current_.lfoRateHz / sampleRate_);
    if (!anySounding()) {
        lfoPhase_ = wrap(lfoPhase_ + increment * static_cast<float>(frames));
        return;
    }
    const float level = current_.level;
    for (int done = 0; done < frames;) {
        const int chunk = std::min(kMixFrames, frames - done);
        std::fill_n(mix_.begin(), chunk, 0.0f);
        for (auto& v : voices_)
            if (v.ampStage != 0) renderVoice(v, chunk, lfoPhase_);
        lfoPhase_ = wrap(lfoPhase_ + increment * static_cast<float>(chunk));
        for (int i = 0; i < chunk; ++i) {
            float s = mix_[static_cast<std::size_t>(i)] * level;
            if (current_.softClip && std::fabs(s) > 0.8f) {
                const float m = std::min(0.8f + std::tanh((std::fabs(s) - 0.8f) * 5.0f) * 0.2f, 1.0f);
                s = s < 0.0f ? -m : m;
            }
            left[done + i] += s;
            if (right != nullptr) right[done + i] += s;
        }
        done += chunk;
    }
}

void SynthVoices::renderVoice(Voice& v, int frames, float lfoStart) {
    const BuiltinSynthParams& p = current_;
    const auto sr = static_cast<float>(sampleRate_);
    const float osc2Ratio = std::exp2(p.osc2Semitones / 12.0f);
    const float detuneDown = std::exp2(-p.detuneCents / 2400.0f);
    const float detuneUp = std::exp2(p.detuneCents / 2400.0f);
    const float mix = std::clamp(p.osc2Mix, 0.0f, 1.0f);
    const float gain1 = 1.0f - 0.5f * mix;
    const float gain2 = 0.25f + 0.5f * mix;
    const float k = 2.0f - 1.9f * std::clamp(p.resonance, 0.0f, 1.0f);
    const float keyFactor = std::pow(v.frequency * 0.0038221916f, p.keyTracking);
    const float velocityGain = 0.0595f + 0.1105f * v.velocity;
    const Channel& ch = channels_[v.channel];
    const float target = ch.volume * ch.expression;
    const float maxCutoff = 0.45f * sr;
    const float lfoIncrement = p.lfoRateHz / sr;
    const EnvelopeSteps amp(p.ampAttack, p.ampDecay, p.ampSustain, p.ampRelease, sampleRate_);
    const EnvelopeSteps filter(p.filterAttack, p.filterDecay, p.filterSustain, p.filterRelease, sampleRate_);
    float lfo = lfoStart;
    float g = 0.0f;

    for (int start = 0; start < frames; start += 16) {
        const int end = std::min(frames, start + 16);
        const float pitch = std::exp2(
            (p.bendRangeSemitones * ch.bend + p.vibratoSemitones * ch.modulation * std::sin(kTwoPi * lfo)) / 12.0f);
        lfo = wrap(lfo + static_cast<float>(end - start) * lfoIncrement);
        const float dt1 = std::min(pitch * v.frequency * detuneDown / sr, 0.45f);
        const float dt2 = std::min(pitch * v.frequency * osc2Ratio * detuneUp / sr, 0.45f);
        for (int i = start; i < end; ++i) {
            v.ampLevel = amp.step(v.ampStage, v.ampLevel);
            if (v.ampStage == 0) return;
            v.filterLevel = filter.step(v.filterStage, v.filterLevel);
            if (i - start == 0 || i - start == 8) {
                const float cutoff = std::clamp(keyFactor * p.cutoffHz * std::exp2(v.filterLevel * p.filterEnvOctaves),
                                                20.0f, maxCutoff);
                g = std::tan(3.14159265358979f * cutoff / sr);
            }
            const float x = oscillator(p.osc1Wave, v.phase1, dt1) * gain1 + oscillator(p.osc2Wave, v.phase2, dt2) * gain2;
            v.phase1 += dt1;
            if (v.phase1 >= 1.0f) v.phase1 -= 1.0f;
            v.phase2 += dt2;
            if (v.phase2 >= 1.0f) v.phase2 -= 1.0f;
            const float hp = (x - (g + k) * v.s1 - v.s2) / (1.0f + g * (g + k));
            const float a = g * hp;
            const float bp = a + v.s1;
            v.s1 = bp + a;
            const float b = g * bp;
            const float lp = b + v.s2;
            v.s2 = lp + b;
            if (std::fabs(v.s1) < 1e-20f) v.s1 = 0.0f;
            if (std::fabs(v.s2) < 1e-20f) v.s2 = 0.0f;
            v.gain += (target - v.gain) * 0.002f;
            mix_[static_cast<std::size_t>(i)] += v.ampLevel * velocityGain * (v.gain * lp);
        }
    }
}
