// Offline export: capturing the live session, loading it into a device-less engine, and the
// block-by-block render with effect tails and the dry transcript feed.

#include "core/offline_export.h"

#include "core/engine_graph.h"
#include "core/timeline_edits.h"
#include "plugins/vst3_instance.h"
#include "stt/stt_export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace daw {

namespace {

constexpr const char* kCancelled = "Export cancelled";

void throwIfCancelled(const std::atomic<bool>& cancel) {
    if (cancel.load(std::memory_order_relaxed)) throw std::runtime_error(kCancelled);
}

// Reads each live slot's state into the snapshot slot at the same place; the lists must match.
void captureChainStates(std::vector<DawEngine::SlotEntry>& slots, const FxChain& live) {
    if (slots.size() != live.slots.size()) throw std::runtime_error("FX chain changed during export snapshot");
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].vst3Path != live.slots[i].vst3Path) throw std::runtime_error("FX chain changed during export snapshot");
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const PluginSlot& slot = live.slots[i];
        if (!slot.instance) continue;
        auto state = slot.instance->getState();
        if (!state) throw std::runtime_error("Could not read the state of export plugin: " + slot.vst3Path);
        slots[i].state = std::move(*state);
    }
}

bool isReadableFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

}  // namespace

void captureExportPluginStates(OfflineSnapshot& snapshot, DawEngine& live) {
    auto& tracks = live.tracks();
    auto& buses = live.buses();
    for (std::size_t i = 0; i < snapshot.tracks.size(); ++i) {
        if (i >= tracks.size()) throw std::out_of_range("export snapshot track " + std::to_string(i));
        captureChainStates(snapshot.tracks[i].slots, tracks[i].fxChain);
    }
    for (std::size_t i = 0; i < snapshot.buses.size(); ++i) {
        if (i >= buses.size()) throw std::out_of_range("export snapshot bus " + std::to_string(i));
        captureChainStates(snapshot.buses[i].slots, buses[i].fxChain);
    }
}

std::vector<float> renderOffline(AudioGraph& graph, std::int32_t outputNode, std::uint64_t length, std::uint64_t tail,
                                 std::int32_t blockSize,
                                 const std::function<void(std::uint64_t, std::int32_t)>& beforeBlock,
                                 bool& tailLimitReached,
                                 const std::function<void(std::uint64_t, std::int32_t, const ChannelView&)>& afterBlock) {
    if (blockSize < 1) throw std::invalid_argument("Offline render block size must be positive");
    tailLimitReached = false;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 31)) * 2);
    std::uint64_t p = 0;
    bool stillActive = false;
    while (true) {
        if (p >= length && p - length >= tail) break;
        const std::uint64_t left = p < length ? length - p : length + tail - p;
        const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(blockSize), left));
        if (beforeBlock) beforeBlock(p, n);
        graph.process(n);
        const ChannelView& view = graph.outputView(outputNode);
        if (afterBlock) afterBlock(p, n, view);
        stillActive = graph.isActiveThisBlock(outputNode);
        if (p >= length && !stillActive) break;
        const float* left0 = view.count > 0 ? view.channels[0] : nullptr;
        const float* right0 = view.count > 1 ? view.channels[1] : left0;
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back(left0 != nullptr ? left0[i] : 0.0f);
            out.push_back(right0 != nullptr ? right0[i] : 0.0f);
        }
        p += static_cast<std::uint64_t>(n);
    }
    tailLimitReached = tail > 0 && p >= length && p - length >= tail && stillActive;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Capture (live engine)

OfflineSnapshot DawEngine::captureOfflineSnapshot(const ThreadRunner& runner) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    OfflineSnapshot snapshot;
    const auto published = publishTracksSnapshot();
    snapshot.tracks = published->tracks;
    snapshot.buses = published->buses;
    snapshot.sampleRate = sampleRate_;
    snapshot.blockSize = static_cast<std::int32_t>(std::max<std::uint32_t>(blockSize_, 1));
    flushPendingEdits([&] {
        const bool toneReady = roomToneIsReady_.load() != 0 && roomToneCapturing_.load() == 0 && !roomToneReady_.empty();
        snapshot.gapFill = fillGaps_.load() && toneReady;
        if (snapshot.gapFill) snapshot.roomTone = roomToneReady_;
    });
    // Buffers that exist only in this engine's library (uploads held in memory) travel as frames.
    for (const auto& track : snapshot.tracks) {
        for (const auto& clip : track.clips) {
            if (isReadableFile(clip.sourcePath)) continue;
            const SampleEntry* entry = sampleLibrary_.find(clip.bufferId);
            if (entry == nullptr || entry->stream || entry->samples.empty()) continue;
            const bool seen = std::any_of(snapshot.memorySources.begin(), snapshot.memorySources.end(),
                                          [&](const SnapshotSource& s) { return s.bufferId == clip.bufferId; });
            if (seen) continue;
            snapshot.memorySources.push_back({clip.bufferId, std::make_shared<const std::vector<float>>(entry->samples),
                                              entry->channels, entry->sampleRate});
        }
    }
    runner([&] { captureExportPluginStates(snapshot, *this); });
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Load (offline engine)

void DawEngine::loadExportChain(FxChain& chain, const std::vector<SlotEntry>& slots, bool bypassAll,
                                const std::atomic<bool>& cancel) {
    chain.bypassAll = bypassAll;
    const auto maxBlock = static_cast<std::int32_t>(std::max<std::uint32_t>(1, blockSize_));
    for (const SlotEntry& entry : slots) {
        throwIfCancelled(cancel);
        PluginSlot slot;
        slot.name = entry.vst3Path;
        slot.vst3Path = entry.vst3Path;
        slot.enabled = entry.enabled;
        if (entry.hasInstance) {
            std::string error;
            Vst3InstanceHandle instance(Vst3Instance::load(entry.vst3Path, error));
            if (!instance) throw std::runtime_error("Export plugin: " + error);
            if (!entry.state.empty() && !instance->setState(entry.state))
                throw std::runtime_error("Could not restore export plugin: " + entry.vst3Path);
            std::string setupError;
            if (!instance->setupProcessing(2, 2, sampleRate_, maxBlock, &setupError))
                throw std::runtime_error("Export plugin: " + setupError);
            slot.latencySamples = instance->latencySamples();
            slot.instance = std::move(instance);
        }
        chain.slots.push_back(std::move(slot));
    }
}

void DawEngine::loadOfflineSnapshot(const OfflineSnapshot& snapshot, const std::atomic<bool>& cancel) {
    if (audioRunning()) throw std::runtime_error("Cannot load an offline snapshot into a running engine");
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    sampleRate_ = snapshot.sampleRate;
    blockSize_ = static_cast<std::uint32_t>(std::max(snapshot.blockSize, 1));
    fillGaps_.store(snapshot.gapFill);
    roomToneReady_ = snapshot.roomTone;
    roomToneCapturing_.store(0);
    roomToneIsReady_.store(roomToneReady_.empty() ? 0 : 1);

    tracks_.clear();
    buses_.clear();
    for (const auto& record : snapshot.buses) {
        EngineBus bus = EngineBus::create(nextBusId_++, record.name);
        bus.gain = record.gain;
        bus.pan = record.pan;
        bus.muted = record.muted;
        bus.outputBusIndex = record.outputBusIndex;
        bus.order = record.order;
        bus.fxChain.prepare(2, static_cast<std::int32_t>(blockSize_));
        loadExportChain(bus.fxChain, record.slots, record.bypassAll, cancel);
        buses_.push_back(std::move(bus));
    }

    const auto rate = static_cast<std::uint32_t>(snapshot.sampleRate);
    for (const auto& record : snapshot.tracks) {
        if (record.livestream) continue;
        EngineAudioTrack track = makeTrack(nextTrackId_++, record.name);
        track.gain = record.gain;
        track.pan = record.pan;
        track.muted = record.muted;
        track.soloed = record.soloed;
        track.armed = record.armed;
        track.ambience = record.ambience;
        track.foley = record.foley;
        track.busIndex = record.busIndex;
        track.musicTrack = record.musicTrack;
        track.masterVoiceEnabled = record.masterVoiceEnabled;
        track.masterVoiceParams = record.masterVoiceParams;
        track.volumeAutomation = record.volumeAutomation;
        track.panAutomation = record.panAutomation;
        track.clips = record.clips;
        if (record.armed) armedIndex_.store(tracks_.size());
        for (EngineClip& clip : track.clips) {
            throwIfCancelled(cancel);
            std::string reason;
            std::uint32_t id = 0;
            const auto memory = std::find_if(snapshot.memorySources.begin(), snapshot.memorySources.end(),
                                             [&](const SnapshotSource& s) { return s.bufferId == clip.bufferId; });
            if (!isReadableFile(clip.sourcePath) && memory != snapshot.memorySources.end()) {
                id = sampleLibrary_.addBuffer(*memory->samples, memory->channels, memory->sampleRate, clip.sourcePath);
            } else {
                id = importAudioFile(sampleLibrary_, std::filesystem::u8path(clip.sourcePath), rate, reason);
            }
            if (id == 0) throw std::runtime_error("Could not load export clip: " + reason);
            clip.bufferId = id;
            clip.buffer.reset();
        }
        // The slots go into the chain the strips play, so the export carries the tracks' effects.
        loadExportChain(track.fxChain, record.slots, record.bypassAll, cancel);
        tracks_.push_back(std::move(track));
    }
    refreshSpecialTrackIndices();
    prepareGraph();
}

// ---------------------------------------------------------------------------------------------
// Render (offline engine)

void DawEngine::enableExportOfflineMode() {
    const auto enable = [](FxChain& chain) {
        if (chain.bypassAll.load()) return;
        for (PluginSlot& slot : chain.slots) {
            if (!slot.enabled || !slot.instance) continue;
            if (!slot.instance->active()) throw std::runtime_error("Export plugin is not ready: " + slot.name);
            std::string reason;
            if (!slot.instance->setProcessingMode(true, reason))
                throw std::runtime_error("Cannot enable offline mode for " + slot.name + ": " + reason);
            slot.latencySamples = slot.instance->latencySamples();
        }
    };
    for (auto& track : tracks_) enable(track.fxChain);
    for (auto& bus : buses_) enable(bus.fxChain);
}

void DawEngine::prepareExportBlock(std::uint64_t position, std::int32_t frames, std::uint64_t length,
                                   const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress) {
    throwIfCancelled(cancel);
    if (progress && length > 0) progress(static_cast<std::uint32_t>(std::min<std::uint64_t>(position * 79 / length, 79)));
    const double start = static_cast<double>(position) / sampleRate_;
    playhead_.store(start);
    for (const auto& track : tracks_)
        if (!ClipLane::prefetchRange(track, sampleLibrary_, start, static_cast<double>(frames) / sampleRate_, true))
            throw std::runtime_error("Could not read recording source for export");
    bindTrackStrips(true, false, false, nullptr);
    EngineGraph& g = *graph_;
    if (position >= length) {
        // No room tone after the end of the timeline.
        for (auto& strip : g.strips) {
            strip.fillActive = false;
            strip.clip->roomTone = nullptr;
            strip.clip->roomToneFrames = 0;
            strip.clip->roomToneOffset = 0;
            strip.clip->roomToneFill = false;
            strip.clip->roomToneLevel = 0.0f;
        }
    }
    bindBusStrips();
}

void DawEngine::exportAudio(std::vector<float>& out, const ThreadRunner& runner, std::vector<std::string>* warnings,
                            const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress) {
    if (audioRunning()) throw std::runtime_error("Offline rendering requires a separate engine without an audio device");
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    applyPendingToRenderer();
    const double savedPlayhead = playhead_.load();
    EngineGraph& g = *graph_;
    struct Restore {
        DawEngine& engine;
        EngineGraph& graph;
        double playhead;
        ~Restore() {
            graph.graph.setRethrowNodeErrors(false);
            engine.setTimelinePlayhead(playhead);
        }
    } restore{*this, g, savedPlayhead};

    if (g.graph.nodeCount() == 0) prepareGraph();
    bindTrackStrips(true, false, false, nullptr);
    const std::size_t strips = std::min(tracks_.size(), kTrackStrips);
    const auto block = static_cast<std::int32_t>(std::max<std::uint32_t>(blockSize_, 1));
    for (std::size_t i = 0; i < strips; ++i) {
        if (g.strips[i].fx == nullptr) continue;
        tracks_[i].fxChain.prepare(2, block);
        g.strips[i].fx->setChain(&tracks_[i].fxChain);
    }
    for (std::size_t i = 0; i < kBusSlots; ++i)
        if (g.buses[i].fx != nullptr) g.buses[i].fx->setChain(i < buses_.size() ? &buses_[i].fxChain : nullptr);

    double seconds = 0.0;
    for (const auto& track : tracks_)
        for (const auto& clip : track.clips) seconds = std::max(seconds, clip.timelineStart + clip.duration);
    if (!std::isfinite(seconds) || !(seconds > 0.0)) throw std::runtime_error("No timeline audio to export");
    const double exactFrames = seconds * sampleRate_;
    if (exactFrames > 9.223372036854776e18) throw std::runtime_error("Export duration is too large");
    const auto length = static_cast<std::uint64_t>(std::ceil(exactFrames));

    out.clear();
    exportFeed_.clear();
    g.micInput->disabled.store(true);
    runner([this] { enableExportOfflineMode(); });
    g.graph.prepare(sampleRate_, block);
    g.graph.setRethrowNodeErrors(true);
    const auto tail = static_cast<std::uint64_t>(recordingPreferences_[7].load() * 0.001 * sampleRate_);

    // The dry tap audio is kept only when the export is transcribed.
    std::function<void(std::uint64_t, std::int32_t, const ChannelView&)> collectFeed;
    if (exportTranscriptEnabled_) {
        collectFeed = [&](std::uint64_t, std::int32_t n, const ChannelView&) {
            const ChannelView& tap = g.graph.outputView(g.tapSumId);
            for (std::int32_t m = 0; m < n; ++m)
                exportFeed_.push_back(tap.count < 2 ? tap.channels[0][m] : (tap.channels[0][m] + tap.channels[1][m]) * 0.5f);
        };
    }
    bool tailLimit = false;
    out = renderOffline(
        g.graph, g.outputGainId, length, tail, block,
        [&](std::uint64_t p, std::int32_t n) { prepareExportBlock(p, n, length, cancel, progress); }, tailLimit,
        collectFeed);

    exportTranscript_->clear();
    if (exportTranscriptEnabled_) {
        if (!exportFeed_.empty())
            transcribeExport(exportFeed_.data(), exportFeed_.size(), sampleRate_, *exportTranscript_, &cancel);
        if (exportTranscript_->empty() && warnings != nullptr)
            warnings->push_back("Speech transcript was not generated: no track audio or speech-to-text model unavailable.");
    }
    if (tailLimit && warnings != nullptr) warnings->push_back("Export reached the Max FX Tail Length preference.");
}

}  // namespace daw
