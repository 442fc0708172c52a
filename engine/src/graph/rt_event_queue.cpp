#include "graph/rt_event_queue.h"

#include "base/qmlog.h"

namespace daw {

RtEventQueue& RtEventQueue::instance() {
    static RtEventQueue queue;
    return queue;
}

RtEventQueue::RtEventQueue() {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

// A bounded multi-producer ring with one sequence number per slot: a producer claims a slot by
// advancing head_ only when the slot's sequence says it is free, so a full ring costs one failed
// compare and never a wait.
void RtEventQueue::post(std::uint32_t type, std::uint64_t a, std::uint64_t b) noexcept {
    posted_[type % kTypes].fetch_add(1, std::memory_order_relaxed);
    std::uint64_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[pos % kSlots];
        const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - pos);
        if (diff == 0) {
            if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.event = Event{type, a, b};
                slot.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
        } else if (diff < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            pos = head_.load(std::memory_order_relaxed);
        }
    }
}

bool RtEventQueue::pop(Event& out) noexcept {
    std::uint64_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[pos % kSlots];
        const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - (pos + 1));
        if (diff == 0) {
            if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                out = slot.event;
                slot.sequence.store(pos + kSlots, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = tail_.load(std::memory_order_relaxed);
        }
    }
}

std::uint64_t RtEventQueue::postedCount(std::uint32_t type) const noexcept {
    return posted_[type % kTypes].load(std::memory_order_relaxed);
}

std::uint64_t RtEventQueue::droppedCount() const noexcept {
    return dropped_.load(std::memory_order_relaxed);
}

const char* RtEventQueue::describe(std::uint32_t type) noexcept {
    switch (type) {
        case kDeviceXrun: return "[rt] audio device xrun/stall";
        case kRenderException: return "[rt] exception in the audio callback; block silenced";
        case kRealtimeRefused: return "[rt] real-time scheduling refused; audio threads run at normal priority";
        default: return "[rt] real-time event";
    }
}

std::size_t RtEventQueue::drainToLog() {
    std::size_t n = 0;
    Event e;
    while (pop(e)) {
        qmlog::LogStream line(qmlog::Warning);
        line << describe(e.type);
        if (e.type != kDeviceXrun && e.type != kRenderException && e.type != kRealtimeRefused)
            line << " type=" << e.type << " a=" << e.a << " b=" << e.b;
        ++n;
    }
    return n;
}

}  // namespace daw
