#include "commands/plugin_editor_host.h"

#include <chrono>
#include <exception>

namespace daw::commands {

struct PluginEditorHost::Task {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;
    bool abandoned = false;
    bool done = false;
    std::exception_ptr error;
};

PluginEditorHost::PluginEditorHost() : thread_([this] { loop(); }) {}

PluginEditorHost::~PluginEditorHost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PluginEditorHost::loop() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            if (task->abandoned) continue;
            task->taken = true;
        }
        task->changed.notify_all();
        try {
            task->fn();
        } catch (...) {
            task->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            task->done = true;
        }
        task->changed.notify_all();
    }
}

bool PluginEditorHost::runOnUiThread(const std::function<void()>& fn) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = fn;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        tasks_.push_back(task);
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(task->mutex);
    if (!task->changed.wait_for(lock, std::chrono::seconds(10), [&] { return task->taken; })) {
        task->abandoned = true;
        return false;
    }
    task->changed.wait(lock, [&] { return task->done; });
    if (task->error) std::rethrow_exception(task->error);
    return true;
}

}  // namespace daw::commands
