#include "graph/rt_event_queue.h"

#include "base/qmlog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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
bool RtEventQueue::post(std::uint32_t type, std::int64_t a, std::int64_t b) noexcept {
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
                return true;
            }
        } else if (diff < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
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

namespace {

std::mutex& drainMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::size_t RtEventQueue::drainToLog(const Formatter& formatter) {
    std::lock_guard<std::mutex> lock(drainMutex());
    std::array<Event, kTypes> last{};
    std::array<std::uint64_t, kTypes> count{};
    std::size_t n = 0;
    Event e;
    while (pop(e)) {
        last[e.type % kTypes] = e;
        ++count[e.type % kTypes];
        ++n;
    }
    for (std::size_t i = 0; i < kTypes; ++i) {
        if (count[i] == 0) continue;
        std::string line;
        if (formatter) {
            line = formatter(last[i]);
        } else {
            line = "[rt] event " + std::to_string(last[i].type) + " a=" + std::to_string(last[i].a) +
                   " b=" + std::to_string(last[i].b);
        }
        if (count[i] > 1) line += " x" + std::to_string(count[i]);
        qmlog::write(qmlog::Warning, std::move(line));
    }
    return n;
}

std::string formatRtEvent(const RtEventQueue::Event& event) {
    std::string text;
    switch (event.type) {
        case RtEventQueue::kDeviceXrun: text = "[rt] audio device xrun/stall"; break;
        case RtEventQueue::kRenderException: text = "[rt] exception in the audio callback; block silenced"; break;
        case RtEventQueue::kPluginFaulted: text = "[rt] a plug-in faulted during processing and was bypassed"; break;
        case RtEventQueue::kRetireQueueFull: text = "[rt] retire queue full: object freed on the audio thread"; break;
        case RtEventQueue::kNoticeQueueFull: text = "[rt] change notification queue full: update dropped"; break;
        case RtEventQueue::kPeakQueueFull: text = "[rt] waveform peak queue full: event dropped"; break;
        case RtEventQueue::kGuestRingOverrun: text = "[rt] remote guest ring overrun: audio skipped"; break;
        case RtEventQueue::kRealtimeRefused:
            text = "[rt] real-time scheduling refused; audio threads run at normal priority";
            break;
        default: text = "[rt] event " + std::to_string(event.type); break;
    }
    return text + " (a=" + std::to_string(event.a) + " b=" + std::to_string(event.b) + ")";
}

namespace {

struct DrainState {
    std::mutex registration;
    std::mutex state;
    std::condition_variable wake;
    std::thread thread;
    int users = 0;
    std::uint64_t generation = 0;
    RtEventQueue::Formatter formatter;
};

DrainState& drainState() {
    static DrainState* d = new DrainState;  // outlives every engine, also at process exit
    return *d;
}

void drainMain(std::uint64_t generation, int periodMs) {
    DrainState& d = drainState();
    std::unique_lock<std::mutex> lock(d.state);
    for (;;) {
        if (d.generation != generation) return;
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = periodMs > 0 ? now + std::chrono::milliseconds(periodMs) : now;
        while (std::chrono::steady_clock::now() < deadline && d.generation == generation)
            d.wake.wait_until(lock, deadline);
        if (d.generation != generation) return;
        RtEventQueue::Formatter formatter = d.formatter;
        lock.unlock();
        RtEventQueue::instance().drainToLog(formatter);
        lock.lock();
    }
}

}  // namespace

void RtEventDrain::start(RtEventQueue::Formatter formatter, int periodMs) {
    DrainState& d = drainState();
    std::lock_guard<std::mutex> registration(d.registration);
    std::lock_guard<std::mutex> lock(d.state);
    if (d.users++ > 0) return;
    ++d.generation;
    d.formatter = std::move(formatter);
    try {
        d.thread = std::thread(drainMain, d.generation, periodMs);
    } catch (...) {
        --d.users;
        d.formatter = nullptr;
        throw;
    }
}

void RtEventDrain::stop() {
    DrainState& d = drainState();
    std::lock_guard<std::mutex> registration(d.registration);
    std::unique_lock<std::mutex> lock(d.state);
    if (d.users <= 0) return;
    if (--d.users > 0) return;
    ++d.generation;
    std::thread thread = std::move(d.thread);
    RtEventQueue::Formatter formatter = std::move(d.formatter);
    d.formatter = nullptr;
    lock.unlock();
    d.wake.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        thread.join();
    }
    RtEventQueue::instance().drainToLog(formatter);
}

int RtEventDrain::userCount() {
    DrainState& d = drainState();
    std::lock_guard<std::mutex> lock(d.state);
    return d.users;
}

}  // namespace daw
