#pragma once
// The process-wide ring through which real-time code reports problems. Posting never blocks,
// allocates or logs, so the audio thread, the headless clock and the render workers may all post;
// an ordinary thread drains the ring into the log.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace daw {

class RtEventQueue {
public:
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kTypes = 64;

    // Event types posted by the audio path.
    static constexpr std::uint32_t kDeviceXrun = 1;        // a = stream status bits (0 from the headless clock)
    static constexpr std::uint32_t kRenderException = 2;   // a = the running count of such exceptions
    static constexpr std::uint32_t kPluginFaulted = 3;     // a = process-wide count of faulted instances
    static constexpr std::uint32_t kRetireQueueFull = 4;   // a = the engine's count of edits not retired
    static constexpr std::uint32_t kNoticeQueueFull = 5;   // a = position of the track concerned
    static constexpr std::uint32_t kPeakQueueFull = 6;     // a = position of the track
    static constexpr std::uint32_t kGuestRingOverrun = 7;  // a = running overrun count
    static constexpr std::uint32_t kRealtimeRefused = 8;   // a = the errno of the refused scheduling request

    struct Event {
        std::uint32_t type = 0;
        std::int64_t a = 0;
        std::int64_t b = 0;
    };
    // Turns an event into its log line; may be empty.
    using Formatter = std::function<std::string(const Event&)>;

    static RtEventQueue& instance();

    RtEventQueue();
    RtEventQueue(const RtEventQueue&) = delete;
    RtEventQueue& operator=(const RtEventQueue&) = delete;

    // Counts the post under type % 64, then stores it in the next free slot; false (and a drop
    // counted) when the ring is full.
    bool post(std::uint32_t type, std::int64_t a, std::int64_t b) noexcept;
    // Takes the oldest event; false when the ring is empty.
    bool pop(Event& out) noexcept;

    std::uint64_t postedCount(std::uint32_t type) const noexcept;
    std::uint64_t droppedCount() const noexcept;

    // Not for real-time threads: takes every waiting event out and writes one warning line per
    // type (type % 64): the last event's text, with " x<count>" when the type came more than
    // once. Returns the number of events taken out. One drain at a time.
    std::size_t drainToLog(const Formatter& formatter = {});

private:
    // One cache line per slot, so producers writing neighbouring slots do not share a line.
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> sequence{0};
        Event event;
    };
    std::array<Slot, kSlots> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // next slot to write
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next slot to read
    std::array<std::atomic<std::uint64_t>, kTypes> posted_{};
    std::atomic<std::uint64_t> dropped_{0};
};

// The engine's text for an event: the kind's sentence and "(a=.. b=..)".
std::string formatRtEvent(const RtEventQueue::Event& event);

// The process-wide thread that drains the ring on a period while at least one user is
// registered. The last user to leave joins it and drains once more.
class RtEventDrain {
public:
    // The first registration starts the thread with this formatter and period; later ones only
    // count. Throws std::system_error when the thread cannot start.
    static void start(RtEventQueue::Formatter formatter, int periodMs);
    static void stop();
    static int userCount();
};

}  // namespace daw

namespace qmlog {
using RtEvent = daw::RtEventQueue::Event;
}  // namespace qmlog
