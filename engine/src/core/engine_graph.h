#pragma once
// The engine's fixed processing graph and the tables that keep references into it: the strips of
// the twelve track positions, the eight bus slots and the sixteen MIDI strips, the instrument
// nodes and the scratch buffers of the block processing. `DawEngine::prepareGraph` builds all of
// it for a device format; the block processing only writes node parameters between blocks.
//
// The instrument nodes here are the graph's side of areas that plug into the engine through small
// interfaces (the MIDI instrument, the VST 3 instrument slots and the speech capture feed); the
// ambient instrument and the voice effects bring their own nodes. Without such a source the
// node is silent and inactive.

#include "ambient/instrument_node.h"
#include "core/clip_playback_node.h"
#include "dsp/master_voice_processor.h"
#include "graph/audio_graph.h"
#include "graph/graph_nodes.h"
#include "graph/metronome_node.h"
#include "graph/route_nodes.h"
#include "instruments/midi_instrument_node.h"
#include "voicefx/host/voice_fx_node.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace daw {

// A stereo sound source the graph drives per block: a VST 3 instrument in a slot, or the MIDI
// instrument's lanes.
class InstrumentSource {
public:
    virtual ~InstrumentSource() = default;
    virtual void prepare(double sampleRate, std::int32_t maxBlock) = 0;
    // Audio thread: fills `channels` (2 planes) for the block at the timeline position.
    virtual void render(float* const* channels, std::int32_t frames, double positionSeconds, bool playing) = 0;
    // Still producing sound (playing, or a release tail).
    virtual bool sounding() const = 0;
    virtual std::int32_t latencySamples() const { return 0; }
};

// Where the block processing hands the tap fold of the tracks while transcription is on: the
// engine's own live transcriber unless another feed is set (tests observe the hand-off so).
class TranscriptFeed {
public:
    virtual ~TranscriptFeed() = default;
    // Audio thread; never blocks.
    virtual void push(const float* mono, std::int32_t frames, std::uint64_t recordingGeneration,
                      std::uint64_t takePosition, std::int64_t liveStartTime, double timeSeconds) = 0;
};

// Runs the master voice strip through the graph's voice-strip interface.
class MasterVoiceStrip final : public VoiceStripProcessor {
public:
    MasterVoiceStrip() : processor_(qm::MasterVoiceProcessor::create()) {}
    void prepare(double sampleRate, std::int32_t maxBlock) override { processor_->prepare(sampleRate, maxBlock); }
    void process(float* const* channels, std::int32_t channelCount, std::int32_t frames) override {
        processor_->process(channels, channelCount, frames);
    }
    qm::MasterVoiceProcessor& processor() { return *processor_; }

private:
    std::unique_ptr<qm::MasterVoiceProcessor> processor_;
};

// Hands the MIDI project's tempo and meter map to the graph's metronome, which clicks on its beats.
void setMetronomeTempo(AudioNode* metronome, const EngineTempoMap& map);

// Stores a parameter block in the strip's processor (directly while it does not run, else as a
// pending change it crossfades to).
void setMasterVoiceNodeParams(MasterVoiceNode& node, const qm::MasterVoiceParams& params);

// The voice effects of a track, before the effect chain, and their place after it.
using VoiceFxNode = qm::voicefx::host::VoiceFxNode;
using VoiceFxAfterNode = qm::voicefx::host::VoiceFxAfterNode;

// A node whose sound comes from an instrument source; silent and inactive without one.
class InstrumentNode : public AudioNode {
public:
    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;
    std::int32_t latencySamples() const override;

    // Only while no block runs.
    void attach(std::shared_ptr<InstrumentSource> source) { source_ = std::move(source); }
    bool attached() const { return static_cast<bool>(source_); }

    std::atomic<double> positionSeconds{0.0};
    std::atomic<bool> playing{false};
    std::atomic<bool> capturing{false};

private:
    std::shared_ptr<InstrumentSource> source_;
};

using qm_ambient::AmbientInstrumentNode;

class Vst3InstrumentSlotNode final : public InstrumentNode {
public:
    std::atomic<double> rangeStart{0.0};
    std::atomic<double> rangeEnd{0.0};
    std::atomic<bool> rangeActive{false};
};

// The graph's place of the engine's MIDI instrument node, which the engine keeps across graph
// preparations. Its eleven instrument slots are its lanes (slot 0 the drum kit), each read by its
// own tap node into a MIDI strip.
class MidiInstrumentGraphNode final : public AudioNode {
public:
    static constexpr int kLanes = ::MidiInstrumentNode::kSlots;
    explicit MidiInstrumentGraphNode(::MidiInstrumentNode* node) : node_(node) {}
    void prepare(double sampleRate, std::int32_t maxBlock) override { node_->prepare(sampleRate, maxBlock); }
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override {
        node_->process(input, output, frames);
    }
    bool isActive(bool anyInputActive, std::int32_t frames) override { return node_->isActive(anyInputActive, frames); }
    bool laneSounding(int lane) const { return node_->slotSounding(lane); }
    ::MidiInstrumentNode& node() const { return *node_; }

private:
    ::MidiInstrumentNode* node_;
};

class MidiLaneTapNode final : public AudioNode {
public:
    MidiLaneTapNode(const MidiInstrumentGraphNode* instrument, int lane) : instrument_(instrument), lane_(lane) {}
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

private:
    const MidiInstrumentGraphNode* instrument_;
    int lane_;
};

constexpr std::size_t kTrackStrips = 12;
// The longest alignment delay a route holds.
constexpr std::int32_t kMaxCompensationFrames = 24000;
constexpr std::size_t kBusSlots = 8;
constexpr std::int32_t kGeneratorSlots = 32;

struct TrackStrip {
    ClipPlaybackNode* clip = nullptr;
    MasterVoiceNode* masterVoice = nullptr;
    VoiceFxNode* voiceFx = nullptr;
    FxChainNode* fx = nullptr;
    std::int32_t fxId = -1;
    GainPanNode* gain = nullptr;
    std::int32_t gainId = -1;
    std::array<RouteNode*, kBusSlots> routes{};
    RouteNode* tapRoute = nullptr;
    // What the master voice node reads; copied from the track every block.
    std::atomic<std::uint8_t> voiceEnabled{0};
    std::atomic<std::uint8_t> musicFlag{0};
    bool fillActive = false;
};

struct BusStrip {
    FxChainNode* fx = nullptr;
    std::int32_t fxId = -1;
    GainPanNode* gain = nullptr;
    std::int32_t gainId = -1;
    std::vector<RouteNode*> routes;
};

struct MidiStripChain {
    FxChainNode* fx = nullptr;
    std::int32_t gainId = -1;
    GainPanNode* gain = nullptr;
};

struct EngineGraph {
    AudioGraph graph;
    MicInputNode* micInput = nullptr;
    std::int32_t micInputId = -1;
    std::array<SumNode*, kBusSlots> busSums{};
    std::array<std::int32_t, kBusSlots> busSumIds{};
    OutputGainNode* outputGain = nullptr;
    std::int32_t outputGainId = -1;
    std::array<BusStrip, kBusSlots> buses;
    SumNode* tapSum = nullptr;
    std::int32_t tapSumId = -1;
    std::array<TrackStrip, kTrackStrips> strips;
    std::array<MidiStripChain, 16> midiChains;
    AmbientInstrumentNode* ambient = nullptr;
    GainPanNode* ambientGain = nullptr;
    MidiInstrumentGraphNode* midi = nullptr;
    AudioNode* metronome = nullptr;
    std::array<Vst3InstrumentSlotNode*, 4> instrumentSlots{};
    FxChainNode* armedFx = nullptr;
    GainPanNode* armedGain = nullptr;

    void clearTables();
};

}  // namespace daw
