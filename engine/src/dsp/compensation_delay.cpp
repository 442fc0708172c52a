#include "dsp/compensation_delay.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {
// A NaN or infinity held in the ring would come out again after the delay; silence instead.
float finiteOrZero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}
} // namespace

void CompensationDelay::reset(uint32_t capacity) {
    capacity_ = capacity;
    buffer_.assign(std::size_t(capacity) + 1, 0.0f);
    writeIndex_ = 0;
    currentDelay_ = 0;
    rampRemaining_ = 0;
    targetDelay_.store(0, std::memory_order_relaxed);
}

void CompensationDelay::reserve(uint32_t capacity) {
    if (capacity_ >= capacity)
        return;
    reset(capacity);
}

void CompensationDelay::setDelay(uint32_t delay) {
    targetDelay_.store(std::min(delay, capacity_), std::memory_order_relaxed);
}

void CompensationDelay::process(const float* input, float* output, std::size_t count) {
    if (buffer_.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            output[i] = finiteOrZero(input[i]);
        return;
    }
    const uint64_t n = buffer_.size();
    const uint32_t target = std::min(targetDelay_.load(std::memory_order_relaxed), capacity_);
    if (target != currentDelay_ && rampRemaining_ == 0)
        rampRemaining_ = kRampLength;
    for (std::size_t i = 0; i < count; ++i) {
        buffer_[writeIndex_] = finiteOrZero(input[i]);
        float y = buffer_[(writeIndex_ + n - currentDelay_) % n];
        if (rampRemaining_ > 0) {
            const int32_t r = rampRemaining_;
            const float z = buffer_[(n + writeIndex_ - target) % n];
            const float oldWeight = float(r) / float(kRampLength);
            y = (1.0f - oldWeight) * z + oldWeight * y;
            --rampRemaining_;
            if (r == 1)
                currentDelay_ = target;
        }
        output[i] = y;
        writeIndex_ = (writeIndex_ + 1) % n;
    }
}

} // namespace qm
