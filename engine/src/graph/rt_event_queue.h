#pragma once
// The process-wide ring through which real-time code reports problems. Posting never blocks,
// allocates or logs, so the audio thread, the headless clock and the render workers may all post;
// an ordinary thread drains the ring into the log.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace daw {

class RtEventQueue {
public:
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kTypes = 64;

    // Event types posted by the audio path.
    static constexpr std::uint32_t kDeviceXrun = 1;       // a = stream status bits (0 from the headless clock)
    static constexpr std::uint32_t kRenderException = 2;  // a = the device's problem count after the increment
    static constexpr std::uint32_t kRealtimeRefused = 3;  // a = the errno of the refused scheduling request

    struct Event {
        std::uint32_t type = 0;
        std::uint64_t a = 0;
        std::uint64_t b = 0;
    };

    static RtEventQueue& instance();

    RtEventQueue();
    RtEventQueue(const RtEventQueue&) = delete;
    RtEventQueue& operator=(const RtEventQueue&) = delete;

    // Counts the post under type % 64, then stores it in the next free slot or counts a drop.
    void post(std::uint32_t type, std::uint64_t a, std::uint64_t b) noexcept;
    // Takes the oldest event; false when the ring is empty.
    bool pop(Event& out) noexcept;

    std::uint64_t postedCount(std::uint32_t type) const noexcept;
    std::uint64_t droppedCount() const noexcept;

    // Not for real-time threads: logs every waiting event and returns how many it logged.
    std::size_t drainToLog();
    // The log line of one event.
    static const char* describe(std::uint32_t type) noexcept;

private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        Event event;
    };
    std::array<Slot, kSlots> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // next slot to write
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next slot to read
    std::array<std::atomic<std::uint64_t>, kTypes> posted_{};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace daw
