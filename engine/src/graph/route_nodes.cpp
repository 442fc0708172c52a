#include "graph/route_nodes.h"

#include "graph/graph_nodes.h"

#include <algorithm>
#include <cstring>

namespace daw {

void SumNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    copyChannels(input, output, frames);
}

void CompensationDelayLine::reserve(std::int32_t frames) {
    if (frames <= capacity()) return;
    buffer_.assign(static_cast<std::size_t>(frames) + 1, 0.0f);
    write_ = 0;
    delay_ = 0;
}

void CompensationDelayLine::setDelay(std::int32_t frames) noexcept {
    const std::int32_t d = std::clamp(frames, 0, capacity());
    if (d == delay_) return;
    delay_ = d;
}

void CompensationDelayLine::process(float* samples, std::int32_t frames) noexcept {
    if (delay_ == 0 || buffer_.empty()) return;
    const std::size_t size = buffer_.size();
    for (std::int32_t i = 0; i < frames; ++i) {
        buffer_[write_] = samples[i];
        const std::size_t read = (write_ + size - static_cast<std::size_t>(delay_)) % size;
        samples[i] = buffer_[read];
        write_ = (write_ + 1) % size;
    }
}

void RouteNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    copyChannels(input, output, frames);
    for (std::int32_t c = 0; c < std::min(output.count, 2); ++c) lines_[c].process(output.channels[c], frames);
}

std::int32_t RouteNode::latencySamples() const { return lines_[0].delay(); }

void RouteNode::setCompensationDelay(std::int32_t samples) {
    lines_[0].setDelay(samples);
    lines_[1].setDelay(samples);
}

bool RouteNode::isActive(bool anyInputActive, std::int32_t) { return anyInputActive && selected(); }

void RouteNode::reserveDelay(std::int32_t frames) {
    lines_[0].reserve(frames);
    lines_[1].reserve(frames);
}

}  // namespace daw
