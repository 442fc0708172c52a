#include "platform/timer_scheduler.h"

#include <QTimer>

#include <memory>

namespace qm::platform {
namespace {

class TimerTask : public ScheduledTask {
public:
    TimerTask(std::chrono::milliseconds delay, std::function<void()> action) : action_(std::move(action)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (action_) action_();
        });
        timer_.start(delay);
    }
    // Destroying the task (its owner went away) stops the timer too.
    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> action_;
};

}  // namespace

TimerScheduler& TimerScheduler::shared() {
    static TimerScheduler instance;
    return instance;
}

std::shared_ptr<ScheduledTask> TimerScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    return std::make_shared<TimerTask>(delay, std::move(action));
}

}  // namespace qm::platform
