#include "voicefx/engine/voice_fx_engine.h"

#include "voicefx/engine/render_parts.h"

#include "base/qmlog.h"

#include <algorithm>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

constexpr int kBlock = VoiceFxEngine::kControlBlock;

}  // namespace

VoiceFxEngine::VoiceFxEngine() {
    for (auto& map : destinationMaps) map.fill(-1);
}

bool VoiceFxEngine::prepare(double rate, int block, float historySeconds, int newSeed) {
    prepared_ = false;
    // The parameter indexes the render and the stage settings look up by name are found here,
    // so the audio thread never initialises them.
    RenderIndex::get();
    {
        const ParamValues v(paramValues.data(), EngineParams::kCount);
        (void)harmonySettings(v, 1, -1.0f), (void)echoSettings(v), (void)spaceSettings(v), (void)textureSettings(v, nullptr);
        (void)instrumentSettings(v), (void)convolutionRoom(v), (void)saturationSettings(v, 0.0f), (void)reflectionRoom(v);
        (void)shimmerSettings(v), (void)grainParams(v, -1.0f, 1024, rate, false), (void)freezeSettings(v), (void)spectralSettings(v);
        (void)synthSettings(v), (void)pitchShiftSettings(v), (void)modalSettings(v, 1, 0.0f), (void)stringSettings(v);
        (void)formantSettings(v, false, 600.0f, 1200.0f), (void)vocoderSettings(v, 0.0f);
    }
    sampleRate = rate;
    maxBlock = block;
    seed = newSeed;

    for (int i = 0; i < EngineParams::kCount; ++i) {
        const auto& info = EngineParams::at(i);
        auto& p = params[static_cast<std::size_t>(i)];
        p.current = p.target = paramValues[static_cast<std::size_t>(i)] = paramCurrent_[static_cast<std::size_t>(i)] = info.defaultValue;
        p.coefficient = info.smoothingSec > 0.0f
                            ? static_cast<float>(1.0 - std::exp(-kBlock / (static_cast<double>(info.smoothingSec) * rate)))
                            : 1.0f;
    }

    history.prepare(rate, historySeconds);
    captureRing.prepare(rate, historySeconds);
    for (auto& slot : captures) slot.prepare(rate);
    captureRequest.slot.exchange(-1);
    captureReadPosition = 0;
    captureLength = 0;
    captureSource = 0;
    captureGeneration = -1;

    grain.prepare(rate);
    grain.reset(1);
    grain.reset(seed);
    harmonizer.prepare(rate, kBlock);
    harmonizer.reset(1);
    echo.prepare(rate);
    echo.reset(1);
    lateReverb.prepare(rate);
    lateReverb.reset(1);
    texture.prepare(rate, kBlock);
    freeze.prepare(rate, kBlock, seed + 505);
    spectral.prepare(rate, seed + 606);
    shimmer.prepare(rate, seed + 707);
    formant.prepare(rate, kBlock);
    vocoder.prepare(rate, kBlock);
    vocoder.reset(1);
    modal.prepare(rate, kBlock);
    modal.reset(seed + 808);
    modal.configure(ModalSettings{});
    strings.prepare(rate, kBlock);
    strings.reset(seed + 909);
    strings.configure(StringSettings{});
    saturation.prepare(rate, kBlock);
    saturation.reset(seed + 1010);
    synth.prepare(rate, kBlock);
    synth.reset(seed + 1111);
    pitchShifter.prepare(rate, kBlock);
    convolution.prepare(rate, seed + 1313);
    earlyReflections.prepare(rate);
    instrument.prepare(rate);
    grainSourceRing.prepare(rate, 4.0f);
    phraseReplay.prepare(rate);
    phraseEcho.fill(false);

    grainSourcePosition = 0;
    impulseChanged = impulseInUse = false;
    formantTracker.on = false;
    formantTracker.prepare(rate);
    formantFollow = previousGainsValid = false;
    voiceAnalysis.prepare(rate);

    triggerFlashDecay = static_cast<float>(std::exp(-128.0 / rate));
    eventCounters.fill(0);
    triggerFlashes.fill(0.0f);
    hostEventWrite.exchange(0);
    hostEventRead.exchange(0);
    latencySamples.exchange(0);
    for (auto& f : featureRecord) f.store(0.0f, std::memory_order_relaxed);
    formantRan = false;

    harmonizer.reset(seed + 101);
    echo.reset(seed + 202);
    lateReverb.reset(seed + 303);
    texture.reseed(seed + 404);

    layerAwake.fill(false);
    previousGains = Gains{};
    roomConvolution = userImpulse = modalBuilt = stringsBuilt = false;
    // Material adopted before keeps playing: the instrument and the texture read it again.
    instrument.adoptZones(zoneSlot_.current);

    for (auto& slot : modulationSlots)
        if (!slot) slot = std::make_unique<ModulationMatrix>();
    for (auto& map : destinationMaps) map.fill(-1);
    modulationExchange.exchange(1);
    backSlot = 0;
    frontSlot = 2;
    publishedSlot.exchange(-1);
    activeSlot = -1;
    macroChanged = 0;

    blockSeconds = static_cast<float>(kBlock / rate);
    meterCoefficient = static_cast<float>(1.0 - std::exp(-5.0 * kBlock / rate));
    runawayStep = static_cast<float>(kBlock / rate);
    runawayGain = 1.0f;
    runawayTimer = inputPower = outputPower = 0.0f;
    appliedQuality = -1;
    applyQuality();

    for (int i = 0; i < EngineParams::kCount; ++i) mirror_.params[static_cast<std::size_t>(i)] = EngineParams::at(i).defaultValue;
    mirror_.macros.fill(0.0f);
    mirror_.macroMask = 0;
    mirror_.seed = seed;
    resyncPending_ = false;
    snapshotExchange_.exchange(1);
    snapshotBack_ = 0;
    snapshotFront_ = 2;

    const bool bypassed = bypass.load(std::memory_order_relaxed) != 0;
    bypassFade = bypassed ? 1.0f : 0.0f;
    bypassStep = static_cast<float>(50.0 / rate);
    prepared_ = true;
    return bypassed;
}

bool VoiceFxEngine::queueParam(int index, float value) {
    if (!prepared_ || static_cast<unsigned>(index) >= static_cast<unsigned>(EngineParams::kCount)) return false;
    const auto& info = EngineParams::at(index);
    const float clamped = !(value > info.minimum) ? info.minimum : value >= info.maximum ? info.maximum : value;
    mirror_.params[static_cast<std::size_t>(index)] = clamped;
    return queue({CommandEntry::SetParam, static_cast<std::uint16_t>(index), clamped, 0});
}

bool VoiceFxEngine::queueMacro(int index, float value) {
    if (!prepared_ || static_cast<unsigned>(index) >= static_cast<unsigned>(kMacros)) return false;
    const float clamped = !(value > 0.0f) ? 0.0f : value >= 1.0f ? 1.0f : value;
    mirror_.macros[static_cast<std::size_t>(index)] = clamped;
    mirror_.macroMask |= 1u << index;
    return queue({CommandEntry::SetMacro, static_cast<std::uint16_t>(index), clamped, 0});
}

bool VoiceFxEngine::queueCommand(int newSeed) {
    if (!prepared_) return false;
    mirror_.seed = newSeed;
    return queue({CommandEntry::Reseed, 0, 0.0f, newSeed});
}

bool VoiceFxEngine::snapshotWaiting() const {
    return (snapshotExchange_.load(std::memory_order_acquire) & kFreshProgram) != 0;
}

// A refused change still reaches the audio thread: the whole mirror follows as a snapshot. The
// refusal is reported all the same, so callers that count on the ring see it was full.
bool VoiceFxEngine::queue(const CommandEntry& entry) {
    if (!snapshotWaiting() && commands_.push(entry)) {
        resyncPending_ = false;
        return true;
    }
    if (!snapshotWaiting()) {
        if (!resyncPending_)
            qmlog::LogStream(qmlog::Warning) << "voicefx: the command ring is full; the whole control state follows as a snapshot";
        resyncPending_ = true;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    }
    publishSnapshot();
    return false;
}

bool VoiceFxEngine::publishSnapshot() {
    if (!prepared_) return false;
    snapshots_[snapshotBack_] = mirror_;
    const std::uint32_t old = snapshotExchange_.exchange(snapshotBack_ | kFreshProgram, std::memory_order_acq_rel);
    snapshotBack_ = old & 3u;
    return true;
}

void VoiceFxEngine::setSnapshotParam(int index, float value) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(EngineParams::kCount)) return;
    const auto& info = EngineParams::at(index);
    mirror_.params[static_cast<std::size_t>(index)] = !(value > info.minimum) ? info.minimum : value >= info.maximum ? info.maximum : value;
}

void VoiceFxEngine::setSnapshotMacro(int index, float value) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kMacros)) return;
    mirror_.macros[static_cast<std::size_t>(index)] = !(value > 0.0f) ? 0.0f : value >= 1.0f ? 1.0f : value;
    mirror_.macroMask |= 1u << index;
}

void VoiceFxEngine::setSnapshotSeed(int newSeed) { mirror_.seed = newSeed; }

void VoiceFxEngine::applyCommand(const CommandEntry& e) {
    switch (e.kind) {
    case CommandEntry::SetParam: paramValues[e.index] = e.value; break;
    case CommandEntry::Reseed: reseed(e.argument); break;
    default:
        macroValues[e.index % kMacros] = e.value;
        macroChanged |= 1u << (e.index % kMacros);
        break;
    }
}

void VoiceFxEngine::adoptSnapshot() {
    const std::uint32_t taken = snapshotExchange_.exchange(snapshotFront_, std::memory_order_acq_rel);
    snapshotFront_ = taken & 3u;
    const EngineSnapshot& snap = snapshots_[snapshotFront_];
    paramValues = snap.params;
    for (int k = 0; k < kMacros; ++k)
        if (snap.macroMask & (1u << k)) {
            macroValues[static_cast<std::size_t>(k)] = snap.macros[static_cast<std::size_t>(k)];
            macroChanged |= 1u << k;
        }
    if (snap.seed != seed) reseed(snap.seed);
    snapshotsAdopted.fetch_add(1, std::memory_order_relaxed);
}

void VoiceFxEngine::drainCommands() {
    commands_.drain([this](const CommandEntry& e) { applyCommand(e); });
    if (snapshotExchange_.load(std::memory_order_acquire) & kFreshProgram) adoptSnapshot();
    if (modulationExchange.load(std::memory_order_relaxed) & kFreshProgram) {
        const std::uint32_t taken = modulationExchange.exchange(static_cast<std::uint32_t>(frontSlot), std::memory_order_acq_rel);
        frontSlot = static_cast<std::int32_t>(taken & 3u);
        activeSlot = taken & kProgramOff ? -1 : frontSlot;
        publishedSlot.store(activeSlot, std::memory_order_release);
    }
}

std::int32_t VoiceFxEngine::pendingSlot() const {
    const std::uint32_t word = modulationExchange.load(std::memory_order_acquire);
    if (!(word & kFreshProgram)) return -1;
    return word & kProgramOff ? kModulationOff : static_cast<std::int32_t>(word & 3u);
}

void VoiceFxEngine::reseed(int d) {
    seed = d;
    grain.reset(d);
    harmonizer.reset(d + 101);
    echo.reset(d + 202);
    lateReverb.reset(d + 303);
    texture.reseed(d + 404);
    // These three restart from the seed they received at preparation.
    freeze.reset();
    spectral.reset();
    shimmer.reset();
    formant.reset();
    vocoder.reset(d + 606);
    modal.reset(d + 808);
    strings.reset(d + 909);
    saturation.reset(d + 1010);
    synth.reset(d + 1111);
    formantTracker.reset();
    pitchShifter.reset();
    convolution.seed = d + 1313;
    if (activeSlot >= 0 && modulationSlots[static_cast<std::size_t>(activeSlot)])
        modulationSlots[static_cast<std::size_t>(activeSlot)]->reseed(d);
}

void VoiceFxEngine::applyQuality() {
    const std::int32_t requested = std::clamp(qualityLevel.load(std::memory_order_relaxed), 0, 2);
    if (requested == appliedQuality) return;
    appliedQuality = requested;
    static constexpr int kGrainCaps[3] = {128, 64, 24};
    static constexpr int kVoiceCaps[3] = {5, 4, 2};
    grain.maxGrains = kGrainCaps[requested];
    harmonizer.voiceCap = kVoiceCaps[requested];
    modal.modeCap = requested == 1 ? 12 : ModalBank::kModes;
    featureGates.fill(requested < 2);
}

}  // namespace qm::voicefx::engine
