#pragma once
// Small helpers of the UI kit that hold no widget: the stores of splitter positions, the 16 ms
// throttle of fast controls, the timecode text and the phone-layout tests.

#include "history/command_history.h"
#include "history/save_prompt.h"
#include "platform/process_instance.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

class SplitterStore {
public:
    virtual ~SplitterStore() = default;
    // Nothing when missing, unreadable, infinite or NaN; never reports a failure.
    virtual std::optional<double> read(const std::string& key) = 0;
    // A failing write is dropped.
    virtual void write(const std::string& key, double value) = 0;

    // Process-wide; a memory store until the start-up replaces it.
    static SplitterStore& instance();
    static void setInstance(std::shared_ptr<SplitterStore> store);
};

class MemorySplitterStore : public SplitterStore {
public:
    std::optional<double> read(const std::string& key) override;
    void write(const std::string& key, double value) override { values_[key] = value; }

private:
    std::map<std::string, double> values_;
};

using SplitterStoreInstance = ProcessInstance<SplitterStore, MemorySplitterStore>;

// prefix + key -> the number's shortest round-trip text ("106.0").
class KeyValueSplitterStore : public SplitterStore {
public:
    KeyValueSplitterStore(history::KeyValueStore& store, std::string prefix = "splitter.")
        : store_(store), prefix_(std::move(prefix)) {}
    std::optional<double> read(const std::string& key) override;
    void write(const std::string& key, double value) override;

private:
    history::KeyValueStore& store_;
    std::string prefix_;
};

// Shortest text that reads back as the same double, always with a point or an exponent.
std::string shortestDoubleText(double value);

// Lets values through at most once per interval, the last value winning: the first call of a
// burst passes at once, the burst's last value follows one interval after the previous run.
// Intervals are measured on a monotonic clock.
template <typename T>
class Throttled {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    Throttled(std::function<void(const T&)> action, history::Scheduler& scheduler,
              Clock clock = [] { return std::chrono::steady_clock::now(); },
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
    history::Scheduler& scheduler_;
    Clock clock_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> lastRun_;
    std::shared_ptr<history::ScheduledTask> timer_;
    std::optional<T> pending_;
};

// "m:ss.t"; negative, infinite and NaN count as 0. Rounded to tenths first, so 59.96 gives
// "1:00.0", never "0:60.0".
std::string formatTimecode(double seconds);

// Phone-sized layout below 600 logical pixels of window width (NaN is not a phone).
bool qmIsPhone(double windowWidth);
// On a phone-sized layout, heights below 32 become 32.
double qmTouchHeight(double windowWidth, double height);

}  // namespace qm::platform
