#pragma once
// Power-of-two rings of the voice effects engine: the float history ring and the command ring
// through which control threads change the engine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::voicefx::engine {

// The smallest power of two that is at least x, searching upward from start.
std::size_t powerOfTwoAtLeast(double x, std::size_t start = 16);

// A float ring indexed by masking a running 64-bit write count.
struct HistoryRing {
    std::vector<float> samples;
    std::uint64_t mask = 0;
    std::uint64_t writeCount = 0;

    // Sized for clamp(seconds, 2, 8) x sampleRate + 8 samples (never below 1024), all zero.
    void prepare(double sampleRate, float seconds);
    std::size_t capacity() const { return samples.size(); }
};

struct CommandEntry {
    enum Kind : std::uint8_t { SetParam = 0, Reseed = 1, SetMacro = 2 };
    std::uint8_t kind = SetParam;
    std::uint16_t index = 0;
    float value = 0.0f;
    std::int32_t argument = 0;
};

// Single producer (the control side, serialised by the owner), single consumer (the audio
// thread). Holds at most kSize - 1 commands. Wait-free; never allocates.
class CommandRing {
public:
    static constexpr std::uint32_t kSize = 512;

    bool push(const CommandEntry& entry) {
        const auto write = writePos_.load(std::memory_order_relaxed);
        const auto next = (write + 1) % kSize;
        if (next == readPos_.load(std::memory_order_acquire)) return false;
        entries_[write] = entry;
        writePos_.store(next, std::memory_order_release);
        return true;
    }

    template <typename Apply>
    void drain(Apply&& apply) {
        auto read = readPos_.load(std::memory_order_relaxed);
        while (read != writePos_.load(std::memory_order_acquire)) {
            const CommandEntry entry = entries_[read];
            read = (read + 1) % kSize;
            readPos_.store(read, std::memory_order_release);
            apply(entry);
        }
    }

private:
    CommandEntry entries_[kSize];
    alignas(64) std::atomic<std::uint64_t> writePos_{0};
    alignas(64) std::atomic<std::uint64_t> readPos_{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace qm::voicefx::engine
