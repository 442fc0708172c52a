#pragma once
// Injectable one-shot timers; tests drive a manual one, the app uses the event loop's timers.

#include <chrono>
#include <functional>
#include <memory>

namespace qm::platform {

class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::shared_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};

}  // namespace qm::platform
