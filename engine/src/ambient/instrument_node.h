#pragma once
// The audio-graph node that plays the session's ambient instrument: live, or locked to the
// transport in clip playback. The engine core writes the transport position and the playing flag
// before every block. The node owns one reference to the instrument; the graph is torn down on a
// control thread, so the audio thread never drops the last one.

#include "ambient/instrument.h"
#include "graph/audio_node.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm_ambient {

class AmbientInstrumentNode final : public daw::AudioNode {
public:
    AmbientInstrumentNode();

    // False when `instrument` is empty or the node already has one; otherwise prepares the
    // instrument for the node's rate and block and keeps it. Only while no block runs.
    bool attach(std::shared_ptr<AmbientInstrument> instrument);
    bool attached() const { return instrument_ != nullptr; }
    AmbientInstrument* instrument() const { return instrument_; }

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) override;
    // True while the attached instrument plays live or in clip playback.
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    // Written by the engine core before every block.
    std::atomic<double> timelineSeconds{0.0};
    std::atomic<bool> transportPlaying{false};

private:
    std::shared_ptr<AmbientInstrument> owned_;
    AmbientInstrument* instrument_ = nullptr;
    double sampleRate_ = 48000.0;
    std::int32_t maxBlock_ = 1024;
    std::vector<float> spareRight_;
};

}  // namespace qm_ambient
