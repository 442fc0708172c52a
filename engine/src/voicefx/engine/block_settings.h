#pragma once
// The per-call settings of the voice effects processing blocks, and the functions that fill
// them from the engine's parameter values (indexed as the parameter table).

#include "voicefx/engine/engine_params.h"

#include <array>
#include <cstdint>
#include <span>

namespace qm::voicefx::engine {

using ParamValues = std::span<const float, EngineParams::kCount>;

struct HarmonySettings {
    int voices = 1;
    std::array<float, 5> intervals{};
    float detuneCents = 0.0f, humanizeCents = 0.0f, windowMs = 60.0f, spread = 0.0f, gain = 1.0f;
    bool quantize = false;
    int root = 0;
    std::uint16_t scaleMask = 0;
    float sungNote = -1.0f;
};

struct EchoSettings {
    float timeMs = 300.0f, feedback = 0.5f, dampHz = 6000.0f, spread = 0.5f, duck = 0.0f;
};

struct SpaceSettings {
    float size = 0.5f, decaySec = 2.5f, damping = 0.4f, preDelayMs = 15.0f, gain = 1.0f;
};

struct SampleBuffer;

struct TextureSettings {
    float bed = 0.3f, follow = 0.7f, sensitivity = 6.0f, attackMs = 20.0f, releaseMs = 250.0f, colour = 0.5f,
          swellDepth = 0.3f, crackle = 0.0f;
    const SampleBuffer* sample = nullptr;
};

struct InstrumentSettings {
    float transposeSt = 0.0f;
    bool quantize = false;
    float attackMs = 12.0f, releaseMs = 150.0f, glideMs = 40.0f, cutoffHz = 6000.0f, octave = 0.0f, follow = 0.8f;
};

struct SaturationSettings {
    float drive = 0.4f, bias = 0.1f, bits = 16.0f, srDiv = 1.0f, toneHz = 9000.0f, lowHz = 20.0f, outputGain = 1.0f,
          fryDrive = 0.0f;
};

// The grain cloud's settings for one sub-block.
struct GrainParams {
    float density = 20.0f, sizeMs = 80.0f, jitter = 0.3f, posMs = 300.0f, spray = 0.2f, pitchSt = 0.0f, scatterSt = 0.0f,
          scaleAmount = 0.0f;
    int scaleRoot = 0;
    std::uint16_t scaleMask = 2741;
    float referenceNote = -1.0f;
    float panSpread = 0.5f, panCentre = 0.0f;
    float maxDelay = 0.0f;
    int objectCount = 0;
    float objAz = 0.0f, objSpread = 1.0f, objElev = 0.3f, objDist = 2.5f, objDistSpread = 0.3f;
};

struct FreezeSettings {
    bool hold = false;
    float segmentSec = 1.0f, stretch = 1.0f;
    bool reverse = false;
    float targetLevel = 1.0f, jitter = 0.0f, width = 0.0f;
};

struct SpectralSettings {
    bool freeze = false;
    float blur = 0.0f, targetLevel = 1.0f, width = 0.6f;
};

// What the pitch-driven stages take from the voice each sub-block.
struct VoiceState {
    float pitchHz = 0.0f;  // the voiced pitch, 0 when none
    bool voiced = false;
    float loudness = 0.0f;
    bool onset = false;
};

struct SynthSettings {
    float saw = 0.7f, square = 0.2f, sine = 0.1f, sub = 0.25f, detuneCents = 8.0f, pulseWidth = 0.5f, attackMs = 12.0f,
          releaseMs = 150.0f, glideMs = 40.0f, cutoffHz = 6000.0f, octave = 0.0f, loudnessDepth = 0.8f, stereoBlend = 0.5f,
          outputGain = 1.0f;
};

struct PitchShiftSettings {
    float shiftSt = 0.0f, formantSt = 0.0f, level = 1.0f;
};

// The resonator banks' settings; the defaults are those of preparation.
struct ModalSettings {
    int preset = 0, modeCount = 16;
    float baseHz = 220.0f, pitchSt = 0.0f, size = 1.0f, decaySec = 1.5f, damping = 0.4f, brightness = 0.5f;
    float inputGain = 1.0f, spread = 0.6f, outputGain = 0.7f;
    bool follow = false;
    float trackedHz = 0.0f;
};

struct StringSettings {
    int stringCount = 10, root = 0;
    std::uint16_t scaleMask = 2741;
    int lowestNote = 48;
    float feedback = 0.95f, damping = 0.4f, exciteQ = 25.0f, excite = 4.0f, spread = 0.6f, outputGain = 0.7f;
};

struct FormantSettings {
    int bandCount = 4;
    float vowel = 0.0f;
    bool follow = false;
    float trackedF1 = 600.0f, trackedF2 = 1200.0f, q = 8.0f, targetLevel = 1.0f, glideMs = 25.0f;
};

struct ShimmerSettings {
    float shiftSt = 12.0f, feedback = 0.5f, tailMs = 120.0f, damping = 0.5f, targetLevel = 1.0f;
};

// The shoebox room of the early reflections and their level.
struct ReflectionRoom {
    float width = 7.0f, depth = 9.0f, height = 3.2f, absorption = 0.35f, sourceDistance = 2.0f, level = 0.0f;
};

// voiceCap: the quality mode's voice limit; sungNote: the feed's tracked note when its pitch is
// steady, else -1.
HarmonySettings harmonySettings(ParamValues values, int voiceCap, float sungNote);
EchoSettings echoSettings(ParamValues values);
SpaceSettings spaceSettings(ParamValues values);
// slotSample: the texture slot's current sample, or null.
TextureSettings textureSettings(ParamValues values, const SampleBuffer* slotSample);
InstrumentSettings instrumentSettings(ParamValues values);
// fry: the voice's vocal fry (0..1), which adds to the drive through satFryDrive.
SaturationSettings saturationSettings(ParamValues values, float fry);
ReflectionRoom reflectionRoom(ParamValues values);
ShimmerSettings shimmerSettings(ParamValues values);
FreezeSettings freezeSettings(ParamValues values);
// follow: the formant follow is on and the tracker is confident; f1, f2: the tracked formants.
FormantSettings formantSettings(ParamValues values, bool follow, float f1, float f2);
// The vocoder's settings (band count and edges go to buildBank); pitchHz: the voiced pitch, 0 when none.
struct VocoderSettings {
    int bandCount = 16;
    float carrierHz = 110.0f, trackedHz = 0.0f, noise = 0.25f;
    bool follow = false;
};
VocoderSettings vocoderSettings(ParamValues values, float pitchHz);
// modeCap: the quality mode's mode limit; trackedHz: the voiced pitch, 0 when none.
ModalSettings modalSettings(ParamValues values, int modeCap, float trackedHz);
StringSettings stringSettings(ParamValues values);
SynthSettings synthSettings(ParamValues values);
PitchShiftSettings pitchShiftSettings(ParamValues values);
SpectralSettings spectralSettings(ParamValues values);
// referenceNote: the voice's note when voiced, else -1; ringLength: the source ring's capacity;
// objectStems: whether the caller takes grain object sends.
GrainParams grainParams(ParamValues values, float referenceNote, std::size_t ringLength, double sampleRate, bool objectStems);

// The room the convolution reverb synthesises (and its pre-delay), clamped to its ranges.
struct ConvolutionRoom {
    float size = 0.5f, decaySec = 1.2f, damping = 0.4f, preDelayMs = 15.0f, early = 0.6f, level = 1.0f;
};
ConvolutionRoom convolutionRoom(ParamValues values);

}  // namespace qm::voicefx::engine
