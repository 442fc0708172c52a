#pragma once
// The built-in synthesiser: 16 voices of two band-limited oscillators, an amplitude and a filter
// envelope, a resonant state-variable low-pass filter, a vibrato LFO and per-channel controllers.
// Everything runs on the audio thread; a new parameter set arrives through a three-slot buffer.

#include <array>
#include <atomic>
#include <cstdint>

struct BuiltinSynthParams {
    std::int32_t osc1Wave = 0;  // 0 saw, 1 square, 2 triangle, 3 sine; any other value plays saw
    std::int32_t osc2Wave = 0;
    float osc2Semitones = 0.0f;
    float detuneCents = 8.0f;
    float osc2Mix = 0.5f;
    float cutoffHz = 3000.0f;
    float resonance = 0.2f;
    float filterEnvOctaves = 2.0f;
    float keyTracking = 0.5f;
    float ampAttack = 0.005f, ampDecay = 0.2f, ampSustain = 0.7f, ampRelease = 0.3f;
    float filterAttack = 0.005f, filterDecay = 0.2f, filterSustain = 0.7f, filterRelease = 0.3f;
    float level = 0.8f;
    float bendRangeSemitones = 2.0f;
    float vibratoSemitones = 0.35f;
    float lfoRateHz = 5.5f;
    bool softClip = false;
};

namespace BuiltinSynthPresets {
constexpr int kCount = 5;  // "Soft Keys", "Warm Pad", "Pluck", "Bass", "Lead"
// Index 0 and every index outside 1..4 give preset 0.
void get(BuiltinSynthParams& params, int index);
}  // namespace BuiltinSynthPresets

float polyBlep(float t, float dt);

// Hands parameter sets from control threads to the audio thread without locks, as a triple
// buffer: the writer fills its own back slot and swaps it with the middle one; the reader swaps
// its front slot with the middle one when a newer set waits there. Neither ever touches the slot
// the other works on, however often controller messages publish while a render copies.
// Publishes are serialised by the caller.
class SynthParamsBuffer {
public:
    SynthParamsBuffer(const BuiltinSynthParams& first, const BuiltinSynthParams& rest);
    void publish(const BuiltinSynthParams& params);
    // Audio thread: true (and the set copied) when a newer set was published since the last take.
    bool take(BuiltinSynthParams& into);

private:
    static constexpr std::uint8_t kFresh = 4;  // the middle slot holds a set the reader has not taken
    std::array<BuiltinSynthParams, 3> slots_;
    std::uint8_t back_ = 1;                   // writer only
    std::atomic<std::uint8_t> middle_{2};     // slot index, plus kFresh
    std::uint8_t front_ = 0;                  // reader only
};

class SynthVoices {
public:
    static constexpr int kVoices = 16;
    static constexpr int kChannels = 16;
    static constexpr int kMixFrames = 2048;

    SynthVoices();

    // Control thread while the audio thread does not render this synthesiser.
    void setSampleRate(double rate);
    double sampleRate() const { return sampleRate_; }
    // Control threads, serialised by the caller.
    void publish(const BuiltinSynthParams& params) { params_.publish(params); }

    // Audio thread.
    void reset();
    void noteEvent(int channel, int note, float velocity);
    void releaseNote(int channel, int note);
    void controlChange(int channel, int controller, int value);
    void pitchBend(int channel, int value);
    void render(float* left, float* right, int frames);
    bool anySounding() const;
    int soundingVoices() const;
    float channelBend(int channel) const { return channels_[static_cast<std::size_t>(channel & 15)].bend; }
    float lfoPhase() const { return lfoPhase_; }
    const BuiltinSynthParams& current() const { return current_; }

    // One sample of an envelope: stage 0 idle, 1 attack, 2 decay, 3 sustain, 4 release.
    static float stepEnvelope(std::uint8_t& stage, float level, float attack, float decay, float sustain,
                              float release, double sampleRate);

private:
    struct Voice {
        std::uint8_t ampStage = 0;
        std::uint8_t filterStage = 0;
        bool gate = false;
        bool sustained = false;
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
        std::uint32_t age = 0;
        float velocity = 0.0f;
        float frequency = 440.0f;
        float phase1 = 0.0f, phase2 = 0.0f;
        float ampLevel = 0.0f, filterLevel = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
        float gain = 0.0f;
    };
    struct Channel {
        float bend = 0.0f;
        float modulation = 0.0f;
        float volume = 1.0f;
        float expression = 1.0f;
        bool pedal = false;
    };

    void releaseVoice(Voice& v);
    void renderVoice(Voice& v, int frames, float lfoStart);

    SynthParamsBuffer params_;
    BuiltinSynthParams current_;
    std::array<Voice, kVoices> voices_{};
    std::array<Channel, kChannels> channels_{};
    double sampleRate_ = 48000.0;
    float lfoPhase_ = 0.0f;
    std::uint32_t noteCounter_ = 0;
    std::array<float, kMixFrames> mix_{};
};
