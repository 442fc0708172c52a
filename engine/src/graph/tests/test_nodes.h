#pragma once
// Small nodes for graph tests.

#include "graph/audio_node.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace daw::test {

// Writes a constant per channel (value + channel index), or its input plus that when `addInput`.
class ConstantNode : public AudioNode {
public:
    explicit ConstantNode(float value, bool addInput = false) : value_(value), addInput_(addInput) {}
    void process(const ChannelView& in, const ChannelView& out, std::int32_t frames) override {
        for (std::int32_t c = 0; c < out.count; ++c)
            for (std::int32_t i = 0; i < frames; ++i)
                out.channels[c][i] = value_ + static_cast<float>(c) + (addInput_ && c < in.count ? in.channels[c][i] : 0.0f);
    }

private:
    float value_;
    bool addInput_;
};

// Copies its input; optionally reports latency, compensates, throws on chosen blocks or counts work.
class ProbeNode : public AudioNode {
public:
    std::function<bool(int block)> throwOn = [](int) { return false; };
    std::int32_t latency = 0;
    bool compensates = false;
    std::int32_t compensationDelay = -1;
    bool heavy = false;
    int processed = 0;

    void process(const ChannelView& in, const ChannelView& out, std::int32_t frames) override {
        ++processed;
        if (throwOn(processed)) throw std::runtime_error("node fault");
        for (std::int32_t c = 0; c < out.count; ++c)
            for (std::int32_t i = 0; i < frames; ++i) out.channels[c][i] = c < in.count ? in.channels[c][i] * 2.0f : 0.0f;
    }
    std::int32_t latencySamples() const override { return latency; }
    bool compensatesLatency() const override { return compensates; }
    void setCompensationDelay(std::int32_t samples) override { compensationDelay = samples; }
    bool isHeavy() const override { return heavy; }
};

}  // namespace daw::test
