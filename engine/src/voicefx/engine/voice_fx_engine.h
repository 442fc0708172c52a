#pragma once
// The whole state of one voice effects chain: parameter smoothers, the command ring, capture
// slots, one member per processing stage and the three modulation slot objects. Owners build it
// once, prepare it for a sample rate before the first block and again when the rate or the
// maximum block changes; the audio thread drains its commands at the start of every block.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/rings.h"
#include "voicefx/engine/stages.h"
#include "voicefx/engine/vocoder_stage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qm::voicefx::engine {

struct SmoothedParam {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;  // per 32-sample control block; 1 jumps at once
};

class VoiceFxEngine {
public:
    static constexpr int kControlBlock = 32;
    static constexpr int kMacros = 8;
    static constexpr int kModulationSlots = 3;
    static constexpr int kFeatureGates = 5;
    static constexpr std::int32_t kModulationOff = 3;

    VoiceFxEngine();
    VoiceFxEngine(const VoiceFxEngine&) = delete;
    VoiceFxEngine& operator=(const VoiceFxEngine&) = delete;

    // Sizes, clears and seeds everything for the sample rate; parameters return to their
    // defaults. Throws when memory runs out, leaving the engine unprepared. Must not overlap a
    // block or a drain. Returns the bypass flag.
    bool prepare(double sampleRate, int maxBlock, float historySeconds, int seed);
    bool prepared() const { return prepared_; }

    // Control side (one producer at a time). Each refuses an unprepared engine, an index out of
    // range or a full ring.
    bool queueParam(int index, float value);
    bool queueMacro(int index, float value);
    bool queueCommand(int seed);  // reseed

    // Audio thread, once per block: applies every queued command in order, then adopts a pending
    // modulation slot. Never allocates or blocks.
    void drainCommands();
    // Applies the requested quality level when it differs from the applied one.
    void applyQuality();

    // --- state read by the stages and the block renderer ---
    std::array<CaptureSlot, 2> captures;
    struct CaptureRequest {
        std::atomic<std::int32_t> slot{-1};
        float seconds = 4.0f;
    } captureRequest;
    HistoryRing captureRing;  // a captured slot's sample fed to the grain cloud
    std::int64_t captureReadPosition = 0;
    std::int32_t captureLength = 0;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int seed = 1;

    std::array<SmoothedParam, EngineParams::kCount> params{};
    std::array<float, EngineParams::kCount> paramValues{};  // last value set through the ring
    HistoryRing history;

    GrainCloud grain;
    Harmonizer harmonizer;
    Echo echo;
    LateReverb lateReverb;
    Texture texture;
    FreezeStage freeze;
    SpectralStage spectral;
    ShimmerStage shimmer;
    FormantStage formant;
    VocoderStage vocoder;
    ModalBank modal;
    StringBank strings;
    SaturationStage saturation;
    SynthVoice synth;
    PitchShifter pitchShifter;
    ConvolutionReverb convolution;
    EarlyReflections earlyReflections;
    InstrumentPlayer instrument;
    HistoryRing grainSourceRing;
    std::int64_t grainSourcePosition = 0;
    FormantTracker formantTracker;
    VoiceAnalysis voiceAnalysis;
    PhraseReplay phraseReplay;
    std::array<bool, kModulationSlots> phraseEcho{};

    // The three modulation programs form a triple buffer: the installer owns backSlot, the audio
    // thread owns frontSlot, and the third waits in modulationExchange (its index in the low two
    // bits, kFreshProgram when newly published, kProgramOff when it switches modulation off). The
    // installer publishes by exchanging its back program into the word; the audio thread swaps
    // only when the fresh bit is set, so neither ever touches a program the other holds.
    static constexpr std::uint32_t kFreshProgram = 4, kProgramOff = 8;
    std::array<std::unique_ptr<ModulationMatrix>, kModulationSlots> modulationSlots;
    std::array<std::array<std::int16_t, ModulationState::kMaxDestinations>, kModulationSlots> destinationMaps{};
    std::atomic<std::uint32_t> modulationExchange{1};
    std::int32_t backSlot = 0;   // control side
    std::int32_t frontSlot = 2;  // audio thread
    std::int32_t activeSlot = -1;  // audio thread: frontSlot, or -1 without modulation
    std::atomic<std::int32_t> publishedSlot{-1};  // activeSlot as last adopted, for observers

    // The program waiting for adoption: -1 none, 0..2 a program, kModulationOff modulation off.
    std::int32_t pendingSlot() const;

    std::array<float, kMacros> macroValues{};
    std::uint32_t macroChanged = 0;

    std::atomic<std::int32_t> latencySamples{0};
    float blockSeconds = 0.0f;
    float meterCoefficient = 0.0f;  // a 200 ms time constant per control block
    float triggerFlashDecay = 0.0f;
    std::array<std::int32_t, 6> eventCounters{};
    std::array<float, 6> triggerFlashes{};
    std::uint32_t hostEventWrite = 0, hostEventRead = 0;
    std::array<bool, 16> layerAwake{};
    std::array<float, 32> layerLevels{};  // previous and current level per layer
    bool impulseChanged = false, impulseInUse = false;
    bool formantFollow = false, previousGainsValid = false;

    // Runaway guard of the output: its gain, hold timer, step per control block and the two
    // smoothed powers it compares.
    float runawayGain = 1.0f, runawayTimer = 0.0f, runawayStep = 0.0f, inputPower = 0.0f, outputPower = 0.0f;

    std::uint8_t bypass = 0;
    float bypassFade = 0.0f;
    float bypassStep = 0.0f;

    std::atomic<std::int32_t> qualityLevel{0};  // requested: 0 full, 1 reduced, 2 lowest
    std::int32_t appliedQuality = -1;
    std::array<bool, kFeatureGates> featureGates{true, true, true, true, true};

private:
    void reseed(int seed);

    // The audio thread exchanges these with control threads; none of them may fall back to a lock.
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    CommandRing commands_;
    bool prepared_ = false;
};

}  // namespace qm::voicefx::engine
