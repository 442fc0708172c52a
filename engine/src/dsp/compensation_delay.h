#pragma once
// Single-channel delay line for latency compensation. A change of delay moves from the old tap
// to the new one over 64 samples instead of jumping.
//
// reset() and reserve() allocate and run only while the graph is prepared or resized; process()
// runs on the audio thread; setDelay() may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

class CompensationDelay {
public:
    static constexpr int32_t kRampLength = 64;

    // capacity + 1 zeros; delay 0.
    void reset(uint32_t capacity);
    // Keeps the line (audio and delay) when it is already large enough; otherwise reset().
    void reserve(uint32_t capacity);
    // Limited to the capacity; heard from the next process().
    void setDelay(uint32_t delay);
    // Input and output may be the same buffer.
    void process(const float* input, float* output, std::size_t count);

    uint32_t capacity() const { return capacity_; }
    uint32_t currentDelay() const { return currentDelay_; }
    uint32_t targetDelay() const { return targetDelay_.load(std::memory_order_relaxed); }

private:
    std::vector<float> buffer_;
    uint64_t writeIndex_ = 0;
    uint32_t capacity_ = 0;
    uint32_t currentDelay_ = 0;
    int32_t rampRemaining_ = 0;
    std::atomic<uint32_t> targetDelay_{0};
};

} // namespace qm
