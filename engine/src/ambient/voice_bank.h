#pragma once
// The 48 voices of the ambient synthesiser: allocation and stealing, note on and note off, the
// recipe of each layer (oscillators, partials, envelope, placement), the control-rate update and
// the rendering of chunks of up to 32 samples through the kernel table.

#include "ambient/event.h"

#include <cstdint>
#include <vector>

namespace ambient {

// What the voices read of the engine's smoothed parameters; the engine rewrites it every 32 samples.
struct VoiceControls {
    float layerGains[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f};  // bass, pad, melody, arp (piano), choir, texture
    float padFilterCoefficient = 0.1f;
    float padFilterDamping = 1.4f;
    float padDetuneDepth = 5.0f;
    float subGain = 0.35f;
    float choirTimbre = 0.0f;
    std::int32_t tuningMode = 0;
    std::int32_t tonicPc = 0;
    double pitchRatio = 1.0;
};

inline constexpr int kVoiceCount = 48;
inline constexpr int kMaxPartials = 32;
inline constexpr int kMaxOscillators = 4;  // the kernel's width; a voice uses at most 3
inline constexpr int kControlBlock = 32;

struct SynthVoice {
    bool active = false, gate = false, followsBend = false, endsWhenSilent = false;
    int note = 0, layer = 0;
    std::uint32_t age = 0;
    double baseFrequency = 0.0;
    float envelope = 0.0f, attackCoefficient = 0.0f, releaseCoefficient = 0.0f, amplitude = 0.0f, velocity = 0.0f;

    int oscillatorCount = 0, level = 0, shapeA = 0, shapeB = 1;
    double oscPhase[kMaxOscillators] = {}, oscIncrement[kMaxOscillators] = {};
    float oscAmplitude[kMaxOscillators] = {}, oscPosition[kMaxOscillators] = {-0.5f, 0.0f, 0.5f, 0.0f};
    float oscGainLeft[kMaxOscillators] = {}, oscGainRight[kMaxOscillators] = {};
    double driftPhase[kMaxOscillators] = {}, driftRate[kMaxOscillators] = {};

    float morph = 0.0f, morphDepth = 0.5f;
    double tremoloPhase = 0.0, tremoloRate = 0.0, panPhase = 0.0, panRate = 0.0, morphPhase = 0.0, morphRate = 0.0;
    float tremoloFactor = 1.0f, panOffset = 0.0f, panSpread = 0.5f;

    double choirVibratoPhase = 0.0, choirVibratoRate = 0.0, choirElapsed = 0.0;
    float choirVibratoDepth = 0.0f, vibratoFactor = 1.0f;

    float bassA1 = 0.0f, bassA2 = 0.0f, bassA3 = 0.0f, bassS1 = 0.0f, bassS2 = 0.0f;
    double subPhase = 0.0, subIncrement = 0.0;
    float subLevel = 0.0f;
    float padState[2][2][2] = {};  // channel, filter, (s1, s2)

    float partialEnergy = 0.0f;
    int partialCount = 0;
    double partialPhase[kMaxPartials] = {}, partialIncrement[kMaxPartials] = {};
    float partialLevel[kMaxPartials] = {}, partialGain[kMaxPartials] = {}, partialDecay[kMaxPartials] = {};
    float partialPanLeft[kMaxPartials] = {}, partialPanRight[kMaxPartials] = {};
    double partialRatio[kMaxPartials] = {};
    float partialAmplitude[kMaxPartials] = {};
    double partialVibratoPhase[kMaxPartials] = {}, partialVibratoRate[kMaxPartials] = {};
    float partialVibratoCents[kMaxPartials] = {};
    double partialTremoloPhase[kMaxPartials] = {}, partialTremoloRate[kMaxPartials] = {};
    float partialTremoloDepth[kMaxPartials] = {}, partialPitchFactor[kMaxPartials] = {};

    SynthVoice();
};

class VoiceBank {
public:
    // Chooses the code path, stores the rate, builds the wavetables and resets the bank. Allocates.
    void prepare(double sampleRate);
    void reset();
    // Limits of the quality mode: usable voices, partials per voice, pad oscillators.
    void setLimits(int voices, int partials, int padOscillators);
    void noteOn(const Event& event, const VoiceControls& controls, std::uint32_t& random);
    // Releases the oldest held voice with this note and layer.
    void noteOff(int note, int layer);

    void updateVoices(const VoiceControls& controls);
    int updateVoice(SynthVoice& voice, const VoiceControls& controls);
    // Overwrites min(frames, 32) samples of both outputs with the sum of all voices.
    void renderVoices(const VoiceControls& controls, int frames, float* left, float* right);

    const SynthVoice& voice(int slot) const { return voices_[slot]; }
    int activeVoices() const;
    int usableVoices() const { return usableVoices_; }

private:
    bool addPartial(SynthVoice& v, std::uint32_t& random, double ratio, float amp, double decaySeconds, float panWidth,
                    float panOffset, float vibratoCents, float tremoloDepth);

    double sampleRate_ = 48000.0;
    const float* sineValues_ = nullptr;
    const float* sinePairs_ = nullptr;
    std::vector<float> wavetables_;
    SynthVoice voices_[kVoiceCount];
    std::uint32_t ageCounter_ = 0;
    int usableVoices_ = kVoiceCount, partialLimit_ = kMaxPartials, padOscillators_ = 3;
};

}  // namespace ambient
