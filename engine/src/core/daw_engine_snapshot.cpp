// The cached and the published copies of the session that readers use instead of the model.

#include "core/daw_engine.h"

namespace daw {

namespace {

constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kSignatureSeed = 0x14650FB0739D0383ull;

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t n = kFnvOffset;
    for (const unsigned char c : text) n = (n ^ c) * kFnvPrime;
    return n;
}

bool slotActive(const PluginSlot& slot) { return slot.instance && slot.instance->active(); }

std::uint64_t foldChain(std::uint64_t h, const FxChain& chain) {
    const std::uint64_t bypass = chain.bypassAll.load() ? 1 : 0;
    h = (h ^ static_cast<std::uint64_t>(chain.slots.size())) * kFnvPrime;
    h = (h ^ (h >> 29) ^ bypass) * kFnvPrime;
    h = h ^ (h >> 29);
    for (const auto& slot : chain.slots) {
        const std::uint64_t n = fnv1a(slot.presetName);
        std::uint64_t g = (h ^ (slot.enabled ? 1u : 0u)) * kFnvPrime;
        g = (n ^ g ^ (g >> 29)) * kFnvPrime;
        g = g ^ (slot.presetModified() ? 1u : 0u) ^ (g >> 29);
        g = g * kFnvPrime;
        g = g ^ (g >> 29) ^ slot.presetChangeCounter;
        g = g * kFnvPrime;
        g = g ^ (g >> 29);
        g = g ^ (slot.instance ? slot.instance->editCount() + 1 : 0);
        g = g * kFnvPrime;
        g = g ^ (g >> 29);
        h = (g ^ (slotActive(slot) ? 1u : 0u)) * kFnvPrime;
        h = h ^ (h >> 29);
    }
    return h;
}

std::vector<DawEngine::SlotEntry> slotEntries(const FxChain& chain) {
    std::vector<DawEngine::SlotEntry> out;
    out.reserve(chain.slots.size());
    for (const auto& slot : chain.slots) {
        DawEngine::SlotEntry e;
        e.vst3Path = slot.vst3Path;
        e.enabled = slot.enabled;
        e.presetName = slot.presetName;
        e.presetModified = slot.presetModified();
        e.hasInstance = slot.instance != nullptr;
        e.instanceChangeCounter = slot.instance ? slot.instance->editCount() : 0;
        e.presetChangeCounter = slot.presetChangeCounter;
        e.active = slotActive(slot);
        if (e.active) e.name = slot.name.empty() ? slot.instance->name() : slot.name;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::uint64_t DawEngine::chainSignature() {
    std::uint64_t h = kSignatureSeed;
    for (const auto& track : tracks_) h = foldChain(h, track.fxChain);
    for (const auto& bus : buses_) h = foldChain(h, bus.fxChain);
    return h;
}

std::shared_ptr<const DawEngine::TracksSnapshot> DawEngine::buildTracksSnapshot() {
    auto snap = std::make_shared<TracksSnapshot>();
    snap->tracks.reserve(tracks_.size());
    for (const auto& t : tracks_) {
        TrackEntry e;
        e.id = t.id;
        e.inputKind = t.inputKind;
        e.inputChannelIndex = t.inputChannelIndex;
        e.musicTrack = t.musicTrack;
        e.name = t.name;
        e.gain = t.gain;
        e.pan = t.pan;
        e.muted = t.muted;
        e.soloed = t.soloed;
        e.monitoring = t.monitoring;
        e.armed = t.armed;
        e.ambience = t.ambience;
        e.foley = t.foley;
        e.livestream = t.livestream;
        e.bypassAll = t.fxChain.bypassAll;
        e.order = t.order;
        e.busIndex = t.busIndex;
        e.height = t.height;
        e.masterVoiceEnabled = t.masterVoiceEnabled;
        e.masterVoiceParams = t.masterVoiceParams;
        e.slots = slotEntries(t.fxChain);
        e.clips = t.clips;
        e.panAutomation = t.panAutomation;
        e.volumeAutomation = t.volumeAutomation;
        snap->tracks.push_back(std::move(e));
    }
    snap->buses.reserve(buses_.size());
    for (const auto& b : buses_) {
        MixerRowEntry e;
        e.id = b.id;
        e.name = b.name;
        e.monitoring = b.monitoring;
        e.order = b.order;
        e.gain = b.gain;
        e.pan = b.pan;
        e.muted = b.muted;
        e.bypassAll = b.fxChain.bypassAll;
        e.outputBusIndex = b.outputBusIndex;
        e.slots = slotEntries(b.fxChain);
        snap->buses.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < midiStrips_.size(); ++i) {
        const auto& chain = midiStrips_[i].fxChain;
        if (chain.slots.empty() && !chain.bypassAll) continue;
        MixerRowEntry e;
        e.id = static_cast<std::int32_t>(i);
        e.bypassAll = chain.bypassAll;
        e.slots = slotEntries(chain);
        snap->midiStrips.push_back(std::move(e));
    }
    return snap;
}

std::shared_ptr<const DawEngine::TracksSnapshot> DawEngine::tracksSnapshot() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    const std::uint64_t revision = mixerRevision_.load();
    const std::uint64_t applied = editsApplied_.load() + voiceUpdatesApplied_.load();
    const std::uint64_t signature = chainSignature();
    if (!cachedSnapshot_ || revision != cachedMixerRevision_ || applied != cachedEditsApplied_ ||
        signature != cachedSignature_) {
        cachedSnapshot_ = buildTracksSnapshot();
        cachedMixerRevision_ = revision;
        cachedEditsApplied_ = applied;
        cachedSignature_ = signature;
        snapshotGeneration_.fetch_add(1);
    }
    return cachedSnapshot_;
}

std::shared_ptr<const DawEngine::TracksSnapshot> DawEngine::publishTracksSnapshot() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    auto snap = buildTracksSnapshot();
    std::lock_guard<std::mutex> publish(publishMutex_);
    publishedSnapshot_ = std::move(snap);
    ++publishCount_;
    return publishedSnapshot_;
}

std::vector<DawEngine::SourceTakeEntry> DawEngine::collectSourceTakes() const {
    std::vector<SourceTakeEntry> out;
    out.reserve(sourceTakes_.size());
    for (const auto& [handle, take] : sourceTakes_) {
        SourceTakeEntry e;
        e.handle = handle;
        e.taskId = take.taskId;
        e.slotId = take.slotId;
        e.sampleRate = take.sampleRate;
        e.channels = take.channels;
        e.batchCount = take.batchCount;
        e.captureStyle = take.captureStyle;
        e.segmentationPreset = take.segmentationPreset;
        e.totalFrames = take.durableFrames;
        e.recordingGeneration = take.recordingGeneration;
        e.complete = take.complete;
        // A take the recorder has finished but not yet marked complete reports its final length.
        if (!take.complete && heldSourceTake_.handle == handle && !heldSourceTake_.recording) {
            e.totalFrames = heldSourceTake_.finalFrames;
            e.complete = true;
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace daw
