// Building the engine's fixed processing graph for a device format, and the graph's own nodes
// that stand for the instrument areas.

#include "core/daw_engine.h"

#include "base/data_paths.h"
#include "core/engine_graph.h"
#include "midi/click_bank.h"
#include "midi/engine_tempo_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace daw {

namespace {

// The metronome's beat grid over the MIDI side's tempo map (one tempo of 120 bpm in 4/4 until a
// project sets another).
class TempoMapGrid final : public TempoGrid {
public:
    explicit TempoMapGrid(EngineTempoMap map = {}) : map_(std::move(map)) {}
    std::unique_ptr<TempoGrid> clone() const override { return std::make_unique<TempoMapGrid>(map_); }
    std::int64_t tickAtSeconds(double seconds) const override { return map_.tickAtSeconds(seconds); }
    double secondsAtTick(std::int64_t tick) const override { return map_.secondsAtTick(tick); }
    std::size_t beatsInBlock(double sampleRate, std::int64_t firstSample, std::int64_t endSample,
                             const BeatQuery& query, BeatEvent* out, std::size_t capacity,
                             bool* ranOut) const override {
        const int limit = static_cast<int>(std::min(capacity, scratch_.size()));
        const BeatGridOptions options{query.subdivision, query.countInBars, query.targetTick};
        const int n = map_.beatsInBlock(sampleRate, firstSample, endSample, options, scratch_.data(), limit, ranOut);
        for (int i = 0; i < n; ++i) {
            const BeatTick& b = scratch_[static_cast<std::size_t>(i)];
            out[i] = BeatEvent{b.samplePosition, b.tick, b.kind, b.countIn};
        }
        return static_cast<std::size_t>(std::max(n, 0));
    }

private:
    EngineTempoMap map_;
    mutable std::array<BeatTick, MetronomeNode::kMaxEvents> scratch_{};
};

// The metronome's click sounds from the MIDI side's click bank.
class MidiClickBank final : public daw::ClickBank {
public:
    void synthesise(double sampleRate) override { bank_.synthesise(sampleRate); }
    void render(const BeatEvent* events, std::size_t count, std::int64_t blockStart, float* const* channels,
                std::int32_t channelCount, std::int32_t frames, float volume) override {
        const std::size_t n = std::min(count, scratch_.size());
        for (std::size_t i = 0; i < n; ++i)
            scratch_[i] = BeatTick{events[i].samplePosition, events[i].tick, events[i].kind, events[i].countIn};
        bank_.mixBlock(scratch_.data(), static_cast<int>(n), blockStart, channels, channelCount, frames, volume);
    }
    void silence() override { bank_.stopAll(); }

private:
    ::ClickBank bank_;
    std::array<BeatTick, MetronomeNode::kMaxEvents> scratch_{};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

void setMetronomeTempo(AudioNode* metronome, const EngineTempoMap& map) {
    if (metronome != nullptr) static_cast<MetronomeNode*>(metronome)->setTempoMap(TempoMapGrid(map));
}

void setMasterVoiceNodeParams(MasterVoiceNode& node, const qm::MasterVoiceParams& params) {
    if (auto* strip = dynamic_cast<MasterVoiceStrip*>(node.processor())) strip->processor().setParams(params);
}

void InstrumentNode::prepare(double sampleRate, std::int32_t maxBlock) {
    if (source_) source_->prepare(sampleRate, maxBlock);
}

void InstrumentNode::process(const ChannelView&, const ChannelView& output, std::int32_t frames) {
    for (std::int32_t c = 0; c < output.count; ++c) std::fill_n(output.channels[c], frames, 0.0f);
    if (source_ && output.count >= 2)
        source_->render(output.channels, frames, positionSeconds.load(std::memory_order_relaxed),
                        playing.load(std::memory_order_relaxed));
}

bool InstrumentNode::isActive(bool, std::int32_t) {
    return source_ && (playing.load(std::memory_order_relaxed) || source_->sounding());
}

std::int32_t InstrumentNode::latencySamples() const { return source_ ? source_->latencySamples() : 0; }

// Copies the lane's own slot buffers (the instrument node's output is the mix of all lanes).
void MidiLaneTapNode::process(const ChannelView&, const ChannelView& output, std::int32_t frames) {
    const bool sounding = instrument_->laneSounding(lane_);
    const ::MidiInstrumentNode& node = instrument_->node();
    const std::int32_t n = std::min(frames, node.lastFrames());
    for (std::int32_t c = 0; c < output.count; ++c) {
        std::int32_t copied = 0;
        if (sounding && c < 2) {
            const float* lane = c == 0 ? node.slotLeft(lane_) : node.slotRight(lane_);
            std::memcpy(output.channels[c], lane, sizeof(float) * static_cast<std::size_t>(n));
            copied = n;
        }
        std::fill(output.channels[c] + copied, output.channels[c] + frames, 0.0f);
    }
}

bool MidiLaneTapNode::isActive(bool anyInputActive, std::int32_t) {
    return anyInputActive && instrument_->laneSounding(lane_);
}

void EngineGraph::clearTables() {
    graph.clear();
    micInput = nullptr;
    micInputId = -1;
    busSums.fill(nullptr);
    busSumIds.fill(-1);
    outputGain = nullptr;
    outputGainId = -1;
    for (auto& bus : buses) bus = BusStrip{};
    tapSum = nullptr;
    tapSumId = -1;
    for (auto& strip : strips) {
        strip.clip = nullptr;
        strip.masterVoice = nullptr;
        strip.voiceFx = nullptr;
        strip.fx = nullptr;
        strip.fxId = -1;
        strip.gain = nullptr;
        strip.gainId = -1;
        strip.routes.fill(nullptr);
        strip.tapRoute = nullptr;
        strip.voiceEnabled.store(0);
        strip.musicFlag.store(0);
        strip.fillActive = false;
    }
    midiChains.fill(MidiStripChain{});
    ambient = nullptr;
    ambientGain = nullptr;
    midi = nullptr;
    metronome = nullptr;
    instrumentSlots.fill(nullptr);
    armedFx = nullptr;
    armedGain = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Graph preparation

namespace {
template <class Node, class... Args>
std::pair<Node*, std::int32_t> add(AudioGraph& graph, Args&&... args) {
    auto node = std::make_unique<Node>(std::forward<Args>(args)...);
    Node* raw = node.get();
    const std::int32_t id = graph.addNode(std::move(node), 2);
    return {raw, id};
}
}  // namespace

void DawEngine::addMidiStripChain(std::size_t strip, std::int32_t sourceId) {
    EngineGraph& g = *graph_;
    auto [fx, fxId] = add<FxChainNode>(g.graph, &midiStrips_[strip].fxChain);
    auto [gain, gainId] = add<GainPanNode>(g.graph, true);
    g.midiChains[strip] = MidiStripChain{fx, gainId, gain};
    g.graph.connect(sourceId, fxId);
    g.graph.connect(fxId, gainId);
    g.graph.connect(gainId, g.busSumIds[0]);
}

void DawEngine::prepareGraph() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    mixerRevision_.fetch_add(1);
    const auto toneLength = static_cast<std::size_t>(5.0 * sampleRate_);
    roomToneCapture_.assign(toneLength, 0.0f);
    if (roomToneReady_.size() != toneLength) {
        roomToneReady_.assign(toneLength, 0.0f);
        roomToneIsReady_.store(0);
    }
    ensureSpecialTracks();

    EngineGraph& g = *graph_;
    AudioGraph& graph = g.graph;
    graphPrepared_.store(false);
    micInput_ = nullptr;
    g.clearTables();

    std::tie(g.micInput, g.micInputId) = add<MicInputNode>(graph);
    g.micInput->gain.store(micGain());
    micInput_ = g.micInput;
    for (std::size_t i = 0; i < kBusSlots; ++i) std::tie(g.busSums[i], g.busSumIds[i]) = add<SumNode>(graph);
    std::tie(g.outputGain, g.outputGainId) = add<OutputGainNode>(graph);

    for (std::size_t i = 0; i < kBusSlots; ++i) {
        BusStrip& bus = g.buses[i];
        std::tie(bus.fx, bus.fxId) = add<FxChainNode>(graph, i < buses_.size() ? &buses_[i].fxChain : nullptr);
        graph.connect(g.busSumIds[i], bus.fxId);
        std::tie(bus.gain, bus.gainId) = add<GainPanNode>(graph, true);
        graph.connect(bus.fxId, bus.gainId);
        if (i == 0) continue;
        for (std::size_t j = 0; j < kBusSlots; ++j) {
            if (j != 0 && j <= i) continue;
            auto [route, routeId] = add<RouteNode>(graph, static_cast<std::int32_t>(j));
            bus.routes.push_back(route);
            graph.connect(bus.gainId, routeId);
            graph.connect(routeId, g.busSumIds[j]);
        }
    }
    graph.connect(g.buses[0].gainId, g.outputGainId);
    std::tie(g.tapSum, g.tapSumId) = add<SumNode>(graph);

    for (std::size_t t = 0; t < kTrackStrips; ++t) {
        TrackStrip& strip = g.strips[t];
        EngineAudioTrack* track = t < tracks_.size() ? &tracks_[t] : nullptr;
        std::int32_t clipId = -1, voiceId = -1, voiceFxId = -1, afterId = -1;
        std::tie(strip.clip, clipId) = add<ClipPlaybackNode>(graph, track, &sampleLibrary_);
        std::tie(strip.masterVoice, voiceId) =
            add<MasterVoiceNode>(graph, std::make_unique<MasterVoiceStrip>(), &strip.voiceEnabled, &strip.musicFlag);
        if (track != nullptr) setMasterVoiceNodeParams(*strip.masterVoice, track->masterVoiceParams);
        std::tie(strip.voiceFx, voiceFxId) = add<VoiceFxNode>(graph);
        std::tie(strip.fx, strip.fxId) = add<FxChainNode>(graph, track != nullptr ? &track->fxChain : nullptr);
        VoiceFxNode* before = strip.voiceFx;
        afterId = add<VoiceFxAfterNode>(graph, before).second;
        std::tie(strip.gain, strip.gainId) = add<GainPanNode>(graph, false);
        graph.connect(g.micInputId, clipId);
        graph.connect(clipId, voiceId);
        graph.connect(voiceId, voiceFxId);
        graph.connect(voiceFxId, strip.fxId);
        graph.connect(strip.fxId, afterId);
        graph.connect(afterId, strip.gainId);
        auto [tap, tapId] = add<RouteNode>(graph, 1);
        strip.tapRoute = tap;
        graph.connect(clipId, tapId);
        graph.connect(tapId, g.tapSumId);
        for (std::size_t j = 0; j < kBusSlots; ++j) {
            auto [route, routeId] = add<RouteNode>(graph, static_cast<std::int32_t>(j));
            strip.routes[j] = route;
            graph.connect(strip.gainId, routeId);
            graph.connect(routeId, g.busSumIds[j]);
        }
    }

    std::int32_t ambientId = -1, ambientGainId = -1;
    std::tie(g.ambient, ambientId) = add<AmbientInstrumentNode>(graph);
    std::tie(g.ambientGain, ambientGainId) = add<GainPanNode>(graph, true);
    graph.connect(ambientId, ambientGainId);
    addMidiStripChain(4, ambientGainId);
    {
        std::lock_guard<std::mutex> ambientLock(instrumentMutex_);
        g.ambient->attach(sessionAmbientInstrument());
        const bool present = ambiencePos_ < tracks_.size();
        const bool muted = present && tracks_[ambiencePos_].muted;
        g.ambientGain->gain.store(muted ? 0.0f : present ? tracks_[ambiencePos_].gain.load() : 1.0f);
    }

    std::int32_t midiId = -1;
    if (!midiNode_) {
        midiNode_ = std::make_unique<::MidiInstrumentNode>();
        const int preset = midiPreset_.load();
        if (preset >= 0) midiNode_->setPreset(preset);
        // MIDI takes journal into the data folder, so that a take cut off by a crash can be recovered.
        midiNode_->recorder().setJournalDir((engineDataDir() / "midi").string());
        std::string refused;
        applyProjectToMidiNode(midiProjectText(), refused);
        midiNodeView_.store(midiNode_.get(), std::memory_order_release);
    }
    midiNode_->skipAmbientTracks.store(ambientMidi_.load());
    std::tie(g.midi, midiId) = add<MidiInstrumentGraphNode>(graph, midiNode_.get());
    for (int k = 0; k < MidiInstrumentGraphNode::kLanes; ++k) {
        auto [tap, tapId] = add<MidiLaneTapNode>(graph, g.midi, k);
        (void)tap;
        graph.connect(midiId, tapId);
        addMidiStripChain(static_cast<std::size_t>(5 + k), tapId);
    }

    auto metronome = std::make_unique<MetronomeNode>(std::make_unique<TempoMapGrid>(), std::make_unique<MidiClickBank>());
    MetronomeNode* metronomeNode = metronome.get();
    const std::int32_t metronomeId = graph.addNode(std::move(metronome), 2);
    g.metronome = metronomeNode;
    graph.connect(metronomeId, g.busSumIds[0]);
    {
        std::lock_guard<std::mutex> settingsLock(metronomeMutex_);
        metronomeNode->applySettings(clampMetronomeSettings(metronomeSettings_));
    }
    linkMetronomeToProject(midiProjectText());

    for (std::size_t k = 0; k < g.instrumentSlots.size(); ++k) {
        std::int32_t slotId = -1;
        std::tie(g.instrumentSlots[k], slotId) = add<Vst3InstrumentSlotNode>(graph);
        addMidiStripChain(k, slotId);
    }
    {
        std::lock_guard<std::mutex> instrumentLock(instrumentMutex_);
        for (std::size_t k = 0; k < g.instrumentSlots.size(); ++k)
            if (slotInstruments_[k]) g.instrumentSlots[k]->attach(slotInstruments_[k]);
    }

    const std::uint64_t armed = armedIndex_.load();
    const std::size_t armedStrip = armed < kTrackStrips ? armed : 0;
    g.armedFx = g.strips[armedStrip].fx;
    g.armedGain = g.strips[armedStrip].gain;

    deviceInputs_.assign(std::max<std::uint32_t>(1, inputChannelCount_), nullptr);
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate_));
    if (rate != masterLoudness_.sampleRate()) masterLoudness_.init(2, rate);

    const auto block = static_cast<std::int32_t>(std::max<std::uint32_t>(blockSize_, 1));
    graph.prepare(sampleRate_, block);
    graph.updateLatencies();

    const auto b = static_cast<std::size_t>(block);
    masterInterleave_.assign(2 * b, 0.0f);
    micFold_.assign(b, 0.0f);
    padLeft_.assign(b, 0.0f);
    padRight_.assign(b, 0.0f);
    foleyPadMix_.assign(2 * b, 0.0f);
    ambienceMix_.assign(2 * b, 0.0f);
    stemScratch_[0].assign(2 * b, 0.0f);
    stemScratch_[1].assign(2 * b, 0.0f);
    programBuffer_.assign(b, 0.0f);
    tapFold_.assign(b, 0.0f);
    generatorInterleave_.assign(64 * b, 0.0f);
    generatorLeft_.assign(b, 0.0f);
    generatorRight_.assign(b, 0.0f);
    generatorOutputs_.fill(nullptr);
    monitorMix_.assign(2 * b, 0.0f);
    silence_.assign(b, 0.0f);

    for (auto& track : tracks_) track.fxChain.prepare(2, block);
    for (auto& bus : buses_) bus.fxChain.prepare(2, block);
    for (auto& strip : midiStrips_) strip.fxChain.prepare(2, block);

    for (auto& strip : g.strips)
        for (RouteNode* route : strip.routes) route->selectedDestination.store(0);
    if (armed < tracks_.size()) {
        g.armedGain->gain.store(tracks_[armed].gain);
        g.armedGain->panFrom.store(tracks_[armed].pan);
        g.armedGain->panTo.store(tracks_[armed].pan);
    }
    sizeCompensationDelays();
    graphPrepared_.store(true);
}

void DawEngine::sizeCompensationDelays() {
    std::int32_t longest = 0;
    for (const auto& track : tracks_) longest = std::max(longest, track.fxChain.latencySamples());
    for (const auto& bus : buses_) longest = std::max(longest, bus.fxChain.latencySamples());
    if (longest <= 0 || !graph_) return;
    longest = std::min(longest, kMaxCompensationFrames);
    for (auto& strip : graph_->strips)
        for (RouteNode* route : strip.routes)
            if (route != nullptr) route->reserveDelay(longest);
    for (auto& bus : graph_->buses)
        for (RouteNode* route : bus.routes) route->reserveDelay(longest);
}

}  // namespace daw
