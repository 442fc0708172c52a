#pragma once

#include "history/command_history.h"

#include <algorithm>
#include <vector>

namespace qm::history::test {

class RecordingSink : public CommandSink {
public:
    bool dispatch(const EngineCommand& command) override {
        sent.push_back(command);
        return connected;
    }
    std::vector<EngineCommand> sent;
    bool connected = true;
};

// Runs scheduled actions only when the test advances time.
class ManualScheduler : public Scheduler {
public:
    struct Task : ScheduledTask {
        std::chrono::milliseconds due;
        Action action;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, Action action) override {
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

}  // namespace qm::history::test
