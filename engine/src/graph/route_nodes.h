#pragma once
// The junctions of the engine's fixed graph: sums where chains meet, and routes that carry a strip
// to one destination bus with the delay that lines it up with slower paths. Which destination a
// route serves is chosen per block (`selectedDestination`), so mute, solo and bus changes never
// edit the graph's edges.

#include "graph/audio_node.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace daw {

// Passes the sum of its inputs on: output channel c copies input channel c, further outputs are 0.
class SumNode : public AudioNode {
public:
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
};

// One channel's alignment delay. Grows only on the control side (reserve); the audio thread sets
// the delay within what was reserved and never allocates.
class CompensationDelayLine {
public:
    // Holds `frames` frames of delay: a buffer of frames + 1 zeroed samples with its positions and
    // delay reset. Never shrinks: a line that already holds that many frames is left alone.
    void reserve(std::int32_t frames);
    std::int32_t capacity() const { return buffer_.empty() ? 0 : static_cast<std::int32_t>(buffer_.size()) - 1; }
    // Clamped to the capacity.
    void setDelay(std::int32_t frames) noexcept;
    std::int32_t delay() const { return delay_; }
    // In place; does nothing at delay 0.
    void process(float* samples, std::int32_t frames) noexcept;

private:
    std::vector<float> buffer_;
    std::size_t write_ = 0;
    std::int32_t delay_ = 0;
};

class RouteNode : public AudioNode {
public:
    // Bus slot index; 8 serves nothing.
    static constexpr std::int32_t kNoDestination = 8;

    explicit RouteNode(std::int32_t destination) : destination_(destination) {}

    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    std::int32_t latencySamples() const override;
    void setCompensationDelay(std::int32_t samples) override;
    bool compensatesLatency() const override { return true; }
    bool carriesLatency() const override { return selected(); }
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    std::int32_t destination() const { return destination_; }
    // Grows both delay lines (control side, while no block runs).
    void reserveDelay(std::int32_t frames);
    const CompensationDelayLine& delayLine(int channel) const { return lines_[channel == 0 ? 0 : 1]; }

    std::atomic<std::int32_t> selectedDestination{0};

private:
    bool selected() const { return selectedDestination.load(std::memory_order_relaxed) == destination_; }

    std::int32_t destination_;
    CompensationDelayLine lines_[2];
};

}  // namespace daw
