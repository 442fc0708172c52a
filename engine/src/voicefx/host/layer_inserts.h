#pragma once
// The five plug-in insert slots of a track's voice effects, one per layer stem. The engine core
// installs and removes instances on control threads; the audio thread runs them on the stems.
// A removed instance is never freed while the audio thread may still be inside the insert step:
// it waits on a retire list until a later control tick finds no pass in flight.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm::voicefx::host {

// What the node needs of a plug-in effect instance: a stereo process call and whether the
// instance, or the link to the process hosting it, has failed.
class LayerInsert {
public:
    virtual ~LayerInsert() = default;
    // Audio thread: two input planes to two output planes, frames each.
    virtual void process(const float* const* in, float* const* out, std::int32_t frames) = 0;
    virtual bool faulted() const = 0;
    virtual bool hostFaulted() const { return false; }
};

class LayerInserts {
public:
    static constexpr int kSlots = 5;

    // Sizes the scratch planes; not while a block runs.
    void prepare(double rate, int block);

    // Control side. Installing replaces (and retires) what the slot held.
    void install(int slot, std::shared_ptr<LayerInsert> instance);
    void remove(int slot);
    void setBypassed(int slot, bool bypassed);
    // Frees retired instances once no audio pass is inside the insert step; returns how many
    // are still waiting.
    std::size_t freeRetired();

    // Audio thread: runs slot j's instance on the mono stem in place. Nothing when the slot is
    // empty, bypassed or failed, or when frames exceeds the prepared block.
    void run(int slot, float* stem, int frames);

    std::int32_t activeMask() const { return activeMask_.load(std::memory_order_acquire); }
    std::int32_t inUse() const { return inUse_.load(std::memory_order_acquire); }

    double sampleRate = 48000.0;
    std::int32_t blockSize = 0;
    std::string name;

private:
    struct Slot {
        std::atomic<LayerInsert*> instance{nullptr};
        std::atomic<std::uint8_t> bypassed{0};
        std::shared_ptr<LayerInsert> owner;  // control side, under the insert mutex
    };
    void updateMask(int slot);

    std::array<Slot, kSlots> slots_{};
    std::mutex mutex_;
    std::vector<std::shared_ptr<LayerInsert>> retired_;
    std::atomic<std::int32_t> inUse_{0};
    std::atomic<std::int32_t> activeMask_{0};
    std::vector<float> inL_, inR_, outL_, outR_;
};

}  // namespace qm::voicefx::host
