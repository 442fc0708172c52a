#pragma once
// The interface of every node of the audio graph, with its default behaviour.

#include <cstdint>
#include <string>

namespace daw {

// Per-channel sample pointers handed to AudioNode::process. Each pointer addresses at least the
// prepared block size of floats.
struct ChannelView {
    float* const* channels = nullptr;
    std::int32_t count = 0;
};

class AudioNode {
public:
    virtual ~AudioNode() = default;

    // Called by AudioGraph::prepare in node-id order; allocate here, never in process.
    virtual void prepare(double sampleRate, std::int32_t maxBlock) {
        (void)sampleRate;
        (void)maxBlock;
    }
    // Audio thread: reads `frames` samples of every input channel, writes as many to every output
    // channel. 1 <= frames <= the prepared block size. The input may be another node's output, so
    // it is read only; the output buffers are the node's own.
    virtual void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) = 0;
    // The delay in samples the node adds to the signal; never negative.
    virtual std::int32_t latencySamples() const { return 0; }
    virtual void setCompensationDelay(std::int32_t samples) { (void)samples; }
    virtual bool compensatesLatency() const { return false; }
    // False starts a new latency path at 0 after this node.
    virtual bool carriesLatency() const { return true; }
    // Once per block: `anyInputActive` is true when the node has no sources or one of them is active.
    virtual bool isActive(bool anyInputActive, std::int32_t frames) {
        (void)frames;
        return anyInputActive;
    }
    virtual bool isHeavy() const { return false; }
    virtual bool runInParallel(std::int32_t nodeId) {
        (void)nodeId;
        return isHeavy();
    }

    std::string name;
};

}  // namespace daw
