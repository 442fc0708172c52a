#pragma once
// A throttle for fast controls over the injectable scheduler.

#include "platform/scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm::platform {

// Lets values through at most once per interval, the last value winning: the first call of a
// burst passes at once, the burst's last value follows one interval after the previous run.
// Intervals are measured on a monotonic clock.
template <typename T>
class Throttled {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    Throttled(
        std::function<void(const T&)> action, Scheduler& scheduler, Clock clock = [] { return std::chrono::steady_clock::now(); },
        std::chrono::milliseconds interval = std::chrono::milliseconds(16))
        : action_(std::move(action)), scheduler_(scheduler), clock_(std::move(clock)), interval_(interval) {}
    ~Throttled() { cancel(); }
    Throttled(const Throttled&) = delete;
    Throttled& operator=(const Throttled&) = delete;

    void call(const T& value) {
        const auto elapsed = lastRun_ ? std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - *lastRun_) : interval_;
        if (elapsed < interval_) {
            pending_ = value;
            if (timer_) timer_->cancel();
            timer_ = scheduler_.schedule(interval_ - elapsed, [this] {
                timer_.reset();
                if (pending_) {
                    T v = std::move(*pending_);
                    pending_.reset();
                    run(v);
                }
            });
            return;
        }
        if (timer_) timer_->cancel();
        timer_.reset();
        pending_.reset();
        run(value);
    }
    void flush() {
        if (timer_) timer_->cancel();
        timer_.reset();
        if (pending_) {
            T v = std::move(*pending_);
            pending_.reset();
            run(v);
        }
    }
    void cancel() {
        if (timer_) timer_->cancel();
        timer_.reset();
        pending_.reset();
    }
    bool waiting() const { return pending_.has_value(); }

private:
    void run(const T& v) {
        lastRun_ = clock_();
        action_(v);
    }

    std::function<void(const T&)> action_;
    Scheduler& scheduler_;
    Clock clock_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> lastRun_;
    std::shared_ptr<ScheduledTask> timer_;
    std::optional<T> pending_;
};

}  // namespace qm::platform
