#pragma once
// The round-trip latency probe: short 1 kHz pings on the outputs, echoes heard on input channel 0
// timed in frames. Runs once per device callback on the audio thread; the latency report reads
// its state and results from another thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace daw {

class LatencyProbe {
public:
    enum State : std::int32_t { Idle = 0, Running = 1, Done = 2, NoSignal = 3 };
    static constexpr int kMaxResults = 16;
    static constexpr int kMaxPings = 36;

    // Control side: starts a measurement of `wanted` round trips (1..16).
    void start(std::int32_t wanted);
    // Audio thread, after the sub-blocks of a callback.
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames, double sampleRate) noexcept;

    std::int32_t state() const { return state_.load(std::memory_order_acquire); }
    static const char* stateName(std::int32_t state);
    std::int32_t resultCount() const { return published_.load(std::memory_order_acquire); }
    std::int64_t result(int i) const { return results_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed); }
    std::int32_t pingsSent() const { return pingsSent_; }

private:
    std::atomic<std::int32_t> state_{Idle};
    std::atomic<std::int32_t> wanted_{1};
    std::atomic<std::int32_t> published_{0};
    std::atomic<std::uint8_t> restart_{0};
    std::array<std::atomic<std::int64_t>, kMaxResults> results_{};
    std::int32_t count_ = 0;
    std::int64_t position_ = 0;
    std::int64_t nextPing_ = 0;
    std::int64_t pingStart_ = -1;
    std::int32_t toneIndex_ = -1;
    std::int32_t pingsSent_ = 0;
};

}  // namespace daw
