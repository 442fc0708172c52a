#pragma once
// The whole state of one voice effects chain: parameter smoothers, the command ring, capture
// slots, one member per processing stage and the three modulation slot objects. Owners build it
// once, prepare it for a sample rate before the first block and again when the rate or the
// maximum block changes; the audio thread drains its commands at the start of every block.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/rings.h"
#include "voicefx/engine/resource_slot.h"
#include "voicefx/engine/stages.h"
#include "voicefx/engine/vocoder_stage.h"
#include "voicefx/engine/voice_features.h"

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

// Optional per-layer outputs of a render for the spatial stage; every pointer may be null and
// points at as many floats as the block has frames. The caller supplies all 16 object stems or
// none (only the first is tested).
struct RenderStems {
    static constexpr int kLayerStems = 5;  // grain cloud, harmonic choir, past echo, big room, breath texture
    static constexpr int kObjectStems = 16;
    std::array<float*, kLayerStems> layerStems{};
    std::array<float*, kObjectStems> objectStems{};
};

// Events the engine posts for its owner beside the voice events (types 1..6): a block whose
// output held values that were not finite (value: how many samples were replaced by 0), and
// meter sums that were not finite and were reset.
enum EngineEventType : std::uint32_t { NonFiniteOutput = 7, NonFiniteMeter = 8 };

// The parameter values, macros and seed as a whole, published by the control side after a full
// ring refused a change; the audio thread adopts the newest at the start of a block, after the
// ring's waiting entries. While one waits the control side sends every change as a new snapshot
// instead of through the ring, so a newer ring entry is never overwritten by an older snapshot.
struct EngineSnapshot {
    std::array<float, EngineParams::kCount> params{};
    std::array<float, 8> macros{};
    std::int32_t seed = 1;
    std::uint32_t macroMask = 0;  // the macros ever written
};

class VoiceFxEngine {
public:
    static constexpr int kControlBlock = 32;
    static constexpr int kMacros = 8;
    static constexpr int kModulationSlots = 3;
    static constexpr int kFeatureGates = 5;
    static constexpr std::int32_t kModulationOff = 3;
    static constexpr int kLayers = 15;
    static constexpr int kFeatureRecord = 37;
    static constexpr int kHostEvents = 64;
    enum SourceKind { ImpulseSource = 0, GrainSource = 1, TextureSource = 2 };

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
    // Publishes the whole control state (the last value queued or refused for every parameter
    // and macro, and the seed) for adoption at the next block. The queue operations call it
    // after a full ring refused a change; preset loads call it to replace everything at once.
    // False when unprepared.
    bool publishSnapshot();
    // Sets every control value of the mirror that publishSnapshot sends, without queuing.
    void setSnapshotParam(int index, float value);
    void setSnapshotMacro(int index, float value);
    void setSnapshotSeed(int seed);
    std::uint32_t resyncCount() const { return resyncs_.load(std::memory_order_relaxed); }

    // Audio thread: renders one block of mono input into outL and outR (and the stems when
    // given). Never allocates, locks or logs.
    void renderBlock(const float* input, float* outL, float* outR, int frames, const RenderStems* stems = nullptr);

    // --- loaded material (control side; false when unprepared or the record is null) ---
    // A sample for the impulse (0), grain (1) or texture (2) source.
    bool publishSourceSample(int kind, std::unique_ptr<SampleBuffer> sample);
    bool publishZoneSet(std::unique_ptr<ZoneSet> zones);
    // Replaces a source (0..2, 3 the instrument) with an empty record.
    bool clearSource(int kind);
    // Frees what the audio thread has retired (publishing does this too).
    void freeRetiredSources();
    // Audio thread, at the start of every block: adopts newly published material.
    void takeSources();
    const SampleBuffer* currentSample(int kind) const { return sampleSlots_[static_cast<std::size_t>(kind)].current; }
    const ZoneSet* currentZones() const { return zoneSlot_.current; }

    // --- captures ---
    // Asks the audio thread to capture the last seconds (clamped to 0.1..4) of input into slot
    // 0 or 1; false for another slot.
    bool requestCapture(int slot, float seconds);
    // Audio thread: copies the newest seconds of input history into the slot; false when the
    // slot is busy, the slot is not 0 or 1 or the engine is unprepared.
    bool captureInput(int slot, float seconds);
    // Control side: places samples into capture slot 0 or 1.
    bool publishCapture(int slot, const float* samples, int count);
    // Empties a slot; nothing for a slot other than 0 or 1.
    void clearCapture(int slot);
    // Any thread: copies the slot's samples into out; the count, 0 when none.
    int readCapture(int slot, std::vector<float>& out) const;

    // --- what the owner reads after a block ---
    float feature(int index) const { return featureRecord[static_cast<std::size_t>(index)].load(std::memory_order_relaxed); }
    // Takes the oldest event the render left for the owner; false when none waits.
    bool popHostEvent(VoiceEvent& event);

    // Audio thread, once per block: applies every queued command in order, then adopts a pending
    // modulation slot. Never allocates or blocks.
    void drainCommands();
    // Applies the requested quality level when it differs from the applied one.
    void applyQuality();

    // --- state read by the stages and the block renderer ---
    std::array<CaptureSlot, 2> captures;
    struct CaptureRequest {
        std::atomic<std::int32_t> slot{-1};
        std::atomic<float> seconds{4.0f};
    } captureRequest;
    HistoryRing captureRing;  // a captured slot's sample fed to the grain cloud
    std::int64_t captureReadPosition = 0;
    std::int32_t captureLength = 0;
    std::int32_t captureSource = 0, captureGeneration = -1;  // the slot (1, 2) and take the capture ring plays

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
    std::array<VoiceEvent, kHostEvents> hostEventRing{};
    std::atomic<std::uint32_t> hostEventWrite{0}, hostEventRead{0};
    std::array<bool, 16> layerAwake{};
    bool impulseChanged = false, impulseInUse = false;
    bool formantFollow = false, previousGainsValid = false, formantRan = false;
    // The gains each sub-block ends at: dry left and right, the output gain, then each layer's
    // left and right.
    struct Gains {
        float dryL = 0.0f, dryR = 0.0f, out = 0.0f;
        std::array<float, kLayers> left{}, right{};
    } previousGains;
    // Layer bookkeeping across sub-blocks: the room's mode and user impulse choice, the
    // resonator banks' built flags and caches.
    bool roomConvolution = false, userImpulse = false, modalBuilt = false, stringsBuilt = false;
    ModalSettings modalCache;
    StringSettings stringCache;

    // The analysis runs every block (the owner may clear it when nothing reads it).
    bool analysisOn = true;
    std::atomic<std::int32_t> layerMuteMask{0};  // bits 1..14 silence layers 1..14
    VoiceFeatures* featureSource = nullptr;
    VoiceFeatureFrame features;
    std::array<std::atomic<float>, kFeatureRecord> featureRecord{};
    // Health counts: output samples and meter sums that were not finite, and snapshots adopted.
    std::atomic<std::uint32_t> nonFiniteSamples{0}, nonFiniteMeters{0}, snapshotsAdopted{0};

    // Runaway guard of the output: its gain, hold timer, step per control block and the two
    // smoothed powers it compares.
    float runawayGain = 1.0f, runawayTimer = 0.0f, runawayStep = 0.0f, inputPower = 0.0f, outputPower = 0.0f;

    std::atomic<std::uint8_t> bypass{0};
    float bypassFade = 0.0f;
    float bypassStep = 0.0f;

    std::atomic<std::int32_t> qualityLevel{0};  // requested: 0 full, 1 reduced, 2 lowest
    std::int32_t appliedQuality = -1;
    std::array<bool, kFeatureGates> featureGates{true, true, true, true, true};

private:
    void reseed(int seed);
    void applyCommand(const CommandEntry& entry);
    void adoptSnapshot();
    bool queue(const CommandEntry& entry);
    bool snapshotWaiting() const;
    void handleEvents();
    void writeFeatureRecord();
    void postHostEvent(const VoiceEvent& event);
    void wakeLayer(int layer);
    void resetRoom(int seed);
    struct LayerBuffers;
    void runLayers(const float* x, int m, LayerBuffers& buffers, bool firstSubBlock);
    void runRoom(const float* x, int m, LayerBuffers& buffers);
    // 1 when the layer's quality gate lets it sound.
    int qualityGate(int layer) const;
    // The grain cloud's source for this sub-block: 0 the live input, 1 the grain sample, 2 a
    // capture slot (whose take restarts from its start when it changed).
    int chooseGrainSource();
    // Appends the chosen source's next sample to its ring; the ring the grain cloud reads.
    const HistoryRing& feedGrainSource(int source);

    // The smoothed value of every parameter in this sub-block, as one array the stages read.
    std::array<float, EngineParams::kCount> paramCurrent_{};
    std::array<float, EngineParams::kCount> modOffsets_{};

    std::array<ResourceSlot<SampleBuffer>, 3> sampleSlots_;
    ResourceSlot<ZoneSet> zoneSlot_;

    // The audio thread exchanges these with control threads; none of them may fall back to a lock.
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    CommandRing commands_;
    bool prepared_ = false;

    // The control side's mirror of every value it queued (or tried to), sent whole by
    // publishSnapshot through a triple buffer like the modulation programs'.
    EngineSnapshot mirror_;
    bool resyncPending_ = false;
    std::array<EngineSnapshot, 3> snapshots_{};
    std::atomic<std::uint32_t> snapshotExchange_{1};
    std::uint32_t snapshotBack_ = 0;   // control side
    std::uint32_t snapshotFront_ = 2;  // audio thread
    std::atomic<std::uint32_t> resyncs_{0};
};

}  // namespace qm::voicefx::engine
