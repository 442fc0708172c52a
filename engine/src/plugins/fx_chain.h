#pragma once

// The ordered plug-in effect slots of a track or bus: the graph's effect-chain node runs the
// enabled slots one after another, ping-ponging between two scratch sets so that a block
// allocates nothing.

#include "graph/effect_chain.h"
#include "plugins/vst3_instance.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace daw {

struct PluginSlot {
    Vst3InstanceHandle instance;
    std::string name;
    std::string presetName;
    bool presetModifiedMark = false;
    std::uint64_t presetChangeCounter = 0;  // the instance's edit count when the preset was applied
    std::string vst3Path;
    bool enabled = true;
    std::uint32_t latencySamples = 0;  // as last read from the instance
    std::vector<std::uint8_t> cachedState;
    std::uint64_t cachedStateStamp = 0;
    bool cachedStateValid = false;

    bool presetModified() const {
        return presetModifiedMark || (instance && instance->editCount() != presetChangeCounter);
    }
};

// A flag the audio thread reads while the session thread writes it; copies take a snapshot.
class ChainFlag {
public:
    ChainFlag(bool v = false) noexcept : value_(v) {}
    ChainFlag(const ChainFlag& o) noexcept : value_(o.load()) {}
    ChainFlag& operator=(const ChainFlag& o) noexcept {
        store(o.load());
        return *this;
    }
    ChainFlag& operator=(bool v) noexcept {
        store(v);
        return *this;
    }
    bool load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(bool v) noexcept { value_.store(v, std::memory_order_relaxed); }
    operator bool() const noexcept { return load(); }

private:
    std::atomic<bool> value_;
};

class FxChain final : public AudioEffectChain {
public:
    static constexpr std::size_t kPreparedSlots = 32;

    std::vector<PluginSlot> slots;
    ChainFlag bypassAll{false};

    FxChain() = default;
    FxChain(FxChain&&) = default;
    FxChain& operator=(FxChain&&) = default;

    // Reserves 32 slots and makes both scratch sets: max(channels, 2) zeroed buffers of
    // maxBlock samples each. Not while a block runs.
    void prepare(std::int32_t channels, std::int32_t maxBlock) override;
    // Runs the enabled, active slots in place; blocks longer than the prepared maximum are
    // processed in pieces.
    void process(float* const* channels, std::int32_t channelCount, std::int32_t frames) override;
    // Picks up latencies the plug-ins announced; true when a slot's latency changed.
    bool refreshLatency();
    std::int32_t latencySamples() const override;
    std::uint64_t tailSamples() const override;
    bool bypassed() const override { return bypassAll.load(); }
    std::int32_t slotCount() const override { return static_cast<std::int32_t>(slots.size()); }
    bool hasActiveLoadedSlot() const override;

    // Which scratch set held the last block's result: 0 the caller's buffers, 1 set A, 2 set B.
    int lastResultSet() const { return lastResultSet_; }

private:
    void processPiece(float* const* channels, std::int32_t channelCount, std::int32_t frames);
    static bool runs(const PluginSlot& slot) { return slot.enabled && slot.instance && slot.instance->active(); }

    std::int32_t preparedChannels_ = 0;
    std::int32_t preparedMaxBlock_ = 0;
    std::vector<std::vector<float>> scratch_[2];
    std::vector<float*> scratchPointers_[2];
    std::vector<float*> piecePointers_;
    int lastResultSet_ = 0;
};

}  // namespace daw
