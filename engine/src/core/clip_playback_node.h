#pragma once
// The head of every audio track's chain in the graph: it plays the track's clips at the playhead,
// fills the gaps between clips with looped room tone when asked to, or hands through a live input
// or another source that replaces the track's clips for a block. The engine writes the per-block
// fields on the audio side before the graph runs; the node only obeys them.

#include "graph/audio_node.h"

#include <cstdint>
#include <vector>

namespace daw {

struct EngineAudioTrack;
class SampleLibrary;

class ClipPlaybackNode : public AudioNode {
public:
    ClipPlaybackNode(const EngineAudioTrack* track, const SampleLibrary* buffers) : track(track), buffers(buffers) {}

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    // Per-block inputs.
    const EngineAudioTrack* track = nullptr;
    const float* directFeed = nullptr;  // stereo interleaved, replaces everything else when set
    const SampleLibrary* buffers = nullptr;
    double playheadSeconds = 0.0;
    bool monitorInput = false;
    const float* monitorSource = nullptr;  // null: the node's own graph input
    float monitorGain = 1.0f;
    bool playing = false;
    bool audible = true;
    const float* roomTone = nullptr;
    std::uint64_t roomToneFrames = 0;
    std::uint64_t roomToneOffset = 0;
    bool roomToneFill = false;
    // Kept between blocks: the ramped level of the room-tone fill.
    float roomToneLevel = 0.0f;

    std::uint32_t sampleRate() const { return sampleRate_; }

private:
    bool clipOverlaps(double start, double duration, std::int32_t frames) const;
    std::int32_t firstFrameAt(double t, std::int32_t frames) const;
    void fillRoomTone(std::int32_t channels, std::int32_t frames);

    std::uint32_t sampleRate_ = 48000;
    std::vector<float> mixScratch_;
    std::vector<std::uint8_t> coverage_;
};

}  // namespace daw
