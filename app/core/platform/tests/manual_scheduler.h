#pragma once

#include "platform/scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qm::platform::test {

// Runs scheduled actions only when the test advances time.
class ManualScheduler : public Scheduler {
public:
    struct Task : ScheduledTask {
        std::chrono::milliseconds due;
        std::function<void()> action;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> action) override {
        auto task = std::make_shared<Task>();
        task->due = now + delay;
        task->action = std::move(action);
        tasks.push_back(task);
        return task;
    }
    void advance(std::chrono::milliseconds by) {
        now += by;
        auto due = tasks;
        for (auto& t : due) {
            if (!t->cancelled && t->due <= now) {
                t->cancelled = true;
                t->action();
            }
        }
    }
    std::chrono::milliseconds now{0};
    std::vector<std::shared_ptr<Task>> tasks;
};

}  // namespace qm::platform::test
