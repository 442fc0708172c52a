#include "core/latency_probe.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace daw {

void LatencyProbe::start(std::int32_t wanted) {
    wanted_.store(std::clamp(wanted, 1, kMaxResults));
    published_.store(0);
    restart_.store(1, std::memory_order_release);
    state_.store(Running, std::memory_order_release);
}

const char* LatencyProbe::stateName(std::int32_t state) {
    if (state < Running) return "idle";
    if (state == Running) return "running";
    if (state == Done) return "done";
    return "nosignal";
}

void LatencyProbe::process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                           double sampleRate) noexcept {
    if (state_.load(std::memory_order_acquire) != Running || frames <= 0 || outputs == nullptr || outputs[0] == nullptr)
        return;
    if (restart_.exchange(0, std::memory_order_acq_rel) != 0) {
        position_ = 0;
        pingStart_ = -1;
        toneIndex_ = -1;
        pingsSent_ = 0;
        count_ = 0;
        nextPing_ = static_cast<std::int64_t>(0.2 * sampleRate);
    }
    const float* in = inputs != nullptr ? inputs[0] : nullptr;
    const auto toneLength = static_cast<std::int32_t>(std::max(16.0, 0.002 * sampleRate));
    const std::int32_t wanted = wanted_.load(std::memory_order_relaxed);
    std::int32_t i = 0;
    for (; i < frames; ++i) {
        const std::int64_t e = position_ + i;
        if (pingStart_ >= 0 && in != nullptr) {
            if (std::fabs(in[i]) > 0.08f && e > pingStart_ + 3) {
                if (count_ < kMaxResults) results_[static_cast<std::size_t>(count_++)].store(e - pingStart_);
                published_.store(count_, std::memory_order_release);
                pingStart_ = -1;
                if (count_ >= wanted) {
                    state_.store(Done, std::memory_order_release);
                    break;
                }
            } else if (static_cast<double>(e - pingStart_) > 0.3 * sampleRate) {
                pingStart_ = -1;
            }
        } else if (pingStart_ >= 0 && static_cast<double>(e - pingStart_) > 0.3 * sampleRate) {
            pingStart_ = -1;
        }
        if (pingStart_ < 0 && toneIndex_ < 0 && e >= nextPing_) {
            if (pingsSent_ >= kMaxPings) {
                state_.store(count_ > 0 ? Done : NoSignal, std::memory_order_release);
                break;
            }
            toneIndex_ = 0;
            ++pingsSent_;
            nextPing_ = e + static_cast<std::int64_t>(0.35 * sampleRate);
            pingStart_ = e;
        }
        if (toneIndex_ >= 0) {
            const double k = toneIndex_;
            const auto value = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * k / toneLength)) * 0.3 *
                                                  std::sin(2.0 * std::numbers::pi * 1000.0 * k / sampleRate));
            outputs[0][i] += value;
            if (outputs[1] != nullptr) outputs[1][i] += value;
            if (++toneIndex_ >= toneLength) toneIndex_ = -1;
        }
    }
    position_ += i;
}

}  // namespace daw
