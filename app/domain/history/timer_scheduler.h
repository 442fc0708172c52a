#pragma once
// The Scheduler over the Qt event loop's one-shot timers.

#include "history/command_history.h"

namespace qm::history {

class TimerScheduler : public Scheduler {
public:
    static TimerScheduler& shared();
    std::shared_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, Action action) override;
};

}  // namespace qm::history
