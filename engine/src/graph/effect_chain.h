#pragma once
// What the graph's effect-chain and voice-strip nodes need of the effect chain (plug-in host) and
// of the master voice processor. Those areas implement these interfaces (directly or through a thin
// adapter); the graph only drives them.

#include <cstdint>
#include <limits>

namespace daw {

class AudioEffectChain {
public:
    static constexpr std::uint64_t kInfiniteTail = std::numeric_limits<std::uint64_t>::max();

    virtual ~AudioEffectChain() = default;
    // Sizes the chain's scratch buffers; control thread.
    virtual void prepare(std::int32_t channels, std::int32_t maxBlock) = 0;
    // Audio thread: runs the active loaded slots in place; does nothing while bypassed.
    virtual void process(float* const* channels, std::int32_t channelCount, std::int32_t frames) = 0;
    // Sum of the active slots' latencies; 0 when bypassed.
    virtual std::int32_t latencySamples() const = 0;
    // Sum of (tail + latency) of the active loaded slots; kInfiniteTail when one reports an
    // infinite tail; 0 when bypassed.
    virtual std::uint64_t tailSamples() const = 0;
    // The chain's own bypass switch.
    virtual bool bypassed() const = 0;
    virtual std::int32_t slotCount() const = 0;
    // At least one slot is active with a loaded, ready plug-in.
    virtual bool hasActiveLoadedSlot() const = 0;
};

class VoiceStripProcessor {
public:
    virtual ~VoiceStripProcessor() = default;
    virtual void prepare(double sampleRate, std::int32_t maxBlock) = 0;
    // Audio thread: processes the channels in place.
    virtual void process(float* const* channels, std::int32_t channelCount, std::int32_t frames) = 0;
};

}  // namespace daw
