#pragma once
// The hand-over of loaded material to the audio thread. A control thread publishes a record
// into the pending mailbox; the audio thread adopts it at the start of a block and parks the
// record it replaces among six retired entries, which the control side frees later. The audio
// thread never allocates, frees or waits; a full retired list only delays the adoption.

#include <array>
#include <atomic>
#include <memory>

namespace qm::voicefx::engine {

template <typename Record>
struct ResourceSlot {
    static constexpr int kRetired = 6;

    std::atomic<Record*> pending{nullptr};
    std::array<std::atomic<Record*>, kRetired> retired{};
    Record* current = nullptr;  // audio thread only

    ResourceSlot() = default;
    ResourceSlot(const ResourceSlot&) = delete;
    ResourceSlot& operator=(const ResourceSlot&) = delete;
    // Frees every record; the owner destroys the engine on a control thread, never during a block.
    ~ResourceSlot() {
        freeRetired();
        delete pending.exchange(nullptr);
        delete current;
    }

    // Control side.
    void freeRetired() {
        for (auto& r : retired) delete r.exchange(nullptr);
    }
    void publish(std::unique_ptr<Record> record) {
        freeRetired();
        delete pending.exchange(record.release());
    }

    // Audio thread: adopts a pending record when a retired entry is free. Returns true when a
    // record was adopted.
    bool take() {
        std::atomic<Record*>* free = nullptr;
        for (auto& r : retired)
            if (!r.load(std::memory_order_acquire)) {
                free = &r;
                break;
            }
        if (!free) return false;
        Record* taken = pending.exchange(nullptr);
        if (!taken) return false;
        if (current) free->store(current, std::memory_order_release);
        current = taken;
        return true;
    }
};

}  // namespace qm::voicefx::engine
