// The shared parts of the export frame: refusals, heap result texts and the large-stack runner.

#include "host/export_frame.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace engine_host {

std::int32_t refuse(qm_engine* handle, const std::string& reason) {
    setLastError(handle, reason);
    return QM_ENGINE_BAD_ARGUMENT;
}

std::int32_t giveText(qm_engine* handle, const std::string& text, char** out, const char* oomText) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        if (oomText != nullptr) setLastError(handle, oomText);
        return QM_ENGINE_CAUGHT_FAILURE;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *out = copy;
    return QM_ENGINE_OK;
}

namespace {

struct LargeStackTask {
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
};

void* runLargeStackTask(void* argument) {
    auto* task = static_cast<LargeStackTask*>(argument);
    try {
        (*task->work)();
    } catch (...) {
        task->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void runOnLargeStack(const std::function<void()>& work) {
    constexpr std::size_t kStackBytes = 16u * 1024u * 1024u;
    LargeStackTask task;
    task.work = &work;
    pthread_attr_t attributes;
    bool started = false;
    pthread_t thread{};
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, kStackBytes) == 0)
            started = pthread_create(&thread, &attributes, &runLargeStackTask, &task) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started) {
        pthread_join(thread, nullptr);
    } else {
        runLargeStackTask(&task);
    }
    if (task.failure) std::rethrow_exception(task.failure);
}

}  // namespace engine_host
