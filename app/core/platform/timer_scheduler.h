#pragma once
// The Scheduler over the Qt event loop's one-shot timers.

#include "platform/scheduler.h"

namespace qm::platform {

class TimerScheduler : public Scheduler {
public:
    static TimerScheduler& shared();
    std::shared_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
};

}  // namespace qm::platform
