#include "plugins/plugin_editor_host.h"

#include "base/qmlog.h"

#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

namespace daw {

namespace {

constexpr const char* kNoEditorWindows = "This engine opens no plug-in editor windows";

}  // namespace

// The shared state of one synchronous request; the waiting caller and the queued task each hold
// it, so either may go away first.
struct PluginEditorHost::SyncOperation {
    enum State { Queued = 0, Running = 1, Done = 2, Abandoned = 3 };
    std::mutex mutex;
    std::condition_variable changed;
    int state = Queued;
    std::exception_ptr error;
    std::function<void()> work;
};

PluginEditorHost::PluginEditorHost() : ownerThread_(std::this_thread::get_id()) {
    scanner_ = std::thread([this] { scannerLoop(); });
}

PluginEditorHost::~PluginEditorHost() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_ = true;
    }
    wakeScanner_.notify_all();
    if (scanner_.joinable()) scanner_.join();
    // Pending open requests give their pins back; queued tasks go unrun; loaded instances still
    // queued are released by their handles.
    EditorOpenRequest open;
    while (openRequests_.tryDequeue(open)) {
        if (open.instance) open.instance->unpin();
    }
    Task task;
    while (tasks_.tryDequeue(task)) {
    }
    PluginLoadResult loaded;
    while (loadResults_.tryDequeue(loaded)) {
    }
    Vst3Instance::collectRetired();
}

template <class T>
void PluginEditorHost::enqueue(BlockQueue<T>& queue, T&& item) {
    std::lock_guard<std::mutex> lock(producerMutex_);
    if (!queue.tryEnqueue(std::move(item))) {
        qmlog::write(qmlog::Warning, "[daw] editor host request dropped: out of memory");
    }
}

void PluginEditorHost::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ownerWoken_ = true;
    }
    wakeOwner_.notify_all();
}

void PluginEditorHost::requestOpen(EditorOpenRequest request) {
    std::lock_guard<std::mutex> lock(producerMutex_);
    Vst3Instance* instance = request.instance;
    if (!openRequests_.tryEnqueue(std::move(request)) && instance) instance->unpin();
    wake();
}

void PluginEditorHost::requestClose(std::uint32_t trackIndex, std::uint32_t slotIndex) {
    enqueue(closeRequests_, EditorCloseRequest{trackIndex, slotIndex});
    wake();
}

void PluginEditorHost::setPresetBar(PresetBarUpdate update) {
    enqueue(presetBarUpdates_, std::move(update));
    wake();
}

void PluginEditorHost::requestLoad(PluginLoadRequest request) {
    enqueue(loadRequests_, std::move(request));
    wake();
}

void PluginEditorHost::requestScan(PluginScanRequest request) {
    enqueue(scanRequests_, std::move(request));
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        scanQueued_ = true;
    }
    wakeScanner_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Synchronous calls

PluginEditorHost::SyncStatus PluginEditorHost::runSync(std::function<void()> work,
                                                       const std::function<void()>& onTimeout) {
    if (std::this_thread::get_id() == ownerThread_) {
        work();
        return SyncStatus::Ok;
    }
    auto op = std::make_shared<SyncOperation>();
    op->work = std::move(work);
    {
        std::lock_guard<std::mutex> lock(producerMutex_);
        Task task = [op] {
            {
                std::lock_guard<std::mutex> lock(op->mutex);
                if (op->state == SyncOperation::Abandoned) return;
                op->state = SyncOperation::Running;
            }
            op->changed.notify_all();
            std::exception_ptr error;
            try {
                if (!op->work) throw std::bad_function_call();
                op->work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(op->mutex);
                op->error = error;
                if (op->state != SyncOperation::Abandoned) op->state = SyncOperation::Done;
            }
            op->changed.notify_all();
        };
        if (!tasks_.tryEnqueue(std::move(task))) throw std::bad_alloc();
    }
    wake();

    std::unique_lock<std::mutex> lock(op->mutex);
    if (!op->changed.wait_for(lock, std::chrono::milliseconds(startTimeoutMs_.load()),
                              [&] { return op->state != SyncOperation::Queued; })) {
        op->state = SyncOperation::Abandoned;
        return SyncStatus::NotStarted;
    }
    if (!op->changed.wait_for(lock, std::chrono::milliseconds(runTimeoutMs_.load()),
                              [&] { return op->state == SyncOperation::Done; })) {
        op->state = SyncOperation::Abandoned;
        lock.unlock();
        if (onTimeout) onTimeout();
        return SyncStatus::TimedOut;
    }
    if (op->error) std::rethrow_exception(op->error);
    return SyncStatus::Ok;
}

bool PluginEditorHost::runOnUiThread(const std::function<void()>& task) {
    return runSync(task, {}) == SyncStatus::Ok;
}

namespace {

// Holds a pin on the instance for as long as the last holder keeps the record.
struct PinnedInstance {
    explicit PinnedInstance(Vst3Instance* i) : instance(i) { instance->pin(); }
    ~PinnedInstance() { instance->unpin(); }
    PinnedInstance(const PinnedInstance&) = delete;
    PinnedInstance& operator=(const PinnedInstance&) = delete;
    Vst3Instance* instance;
};

}  // namespace

PluginEditorHost::SyncStatus PluginEditorHost::getStateSync(Vst3Instance* instance, std::vector<std::uint8_t>& out) {
    struct Shared {
        explicit Shared(Vst3Instance* i) : pin(i) {}
        PinnedInstance pin;
        std::vector<std::uint8_t> bytes;
    };
    auto shared = std::make_shared<Shared>(instance);
    const SyncStatus status = runSync(
        [shared] {
            auto state = shared->pin.instance->getState();
            if (!state) throw std::runtime_error(shared->pin.instance->name() + ": reading the plug-in state failed");
            shared->bytes = std::move(*state);
        },
        [instance] { instance->markFaulted(); });
    if (status == SyncStatus::Ok) out = shared->bytes;
    return status;
}

PluginEditorHost::SyncStatus PluginEditorHost::setStateSync(Vst3Instance* instance,
                                                            const std::vector<std::uint8_t>& bytes, bool& applied) {
    struct Shared {
        Shared(Vst3Instance* i, std::vector<std::uint8_t> b) : pin(i), bytes(std::move(b)) {}
        PinnedInstance pin;
        std::vector<std::uint8_t> bytes;
        bool result = false;
    };
    auto shared = std::make_shared<Shared>(instance, bytes);
    const SyncStatus status = runSync([shared] { shared->result = shared->pin.instance->setState(shared->bytes); },
                                      [instance] { instance->markFaulted(); });
    if (status == SyncStatus::Ok) applied = shared->result;
    return status;
}

// ---------------------------------------------------------------------------------------------
// The owner thread

void PluginEditorHost::pumpMessages(int waitMs) {
    processQueues();
    Vst3Instance::collectRetired();
    Vst3Instance::pollOwned();
    if (waitMs <= 0) return;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeOwner_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return ownerWoken_; });
    ownerWoken_ = false;
}

void PluginEditorHost::processQueues() {
    Task task;
    while (tasks_.tryDequeue(task)) {
        // A queued task catches what its work throws; anything else must not end the host loop.
        try {
            task();
        } catch (const std::exception& e) {
            qmlog::LogStream(qmlog::Error) << "[daw] editor host task failed: " << e.what();
        }
    }
    EditorOpenRequest open;
    while (openRequests_.tryDequeue(open)) {
        if (open.instance) open.instance->unpin();
        EditorEvent event{open.trackIndex, open.slotIndex, false, kNoEditorWindows, {}};
        editorEvents_.tryEnqueue(std::move(event));
    }
    EditorCloseRequest close;
    while (closeRequests_.tryDequeue(close)) {
        // No editor is ever open, so there is nothing to close and nothing to report.
    }
    PresetBarUpdate update;
    while (presetBarUpdates_.tryDequeue(update)) {
        // Preset bars live in editor windows; without one the update has nowhere to go.
    }
    PluginLoadRequest load;
    while (loadRequests_.tryDequeue(load)) loadPlugin(load);
}

void PluginEditorHost::loadPlugin(PluginLoadRequest& request) {
    PluginLoadResult result;
    result.id = request.id;
    result.modulePath = request.modulePath;
    std::string error;
    Vst3InstanceHandle instance(Vst3Instance::load(request.modulePath, error));
    if (!instance) {
        result.error = error;
    } else if (!instance->setupProcessing(2, 2, request.sampleRate, request.maxBlock, &error)) {
        result.error = error + " for " + request.modulePath;
    } else {
        result.ok = true;
        result.instance = std::move(instance);
    }
    loadResults_.tryEnqueue(std::move(result));
}

// ---------------------------------------------------------------------------------------------
// The scanner thread

void PluginEditorHost::scannerLoop() {
    PluginScanner::setThreadStopFlag(&stopping_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeScanner_.wait(lock, [&] { return stopping_.load() || scanQueued_; });
            if (stopping_) return;
            scanQueued_ = false;
        }
        PluginScanRequest request;
        while (!stopping_ && scanRequests_.tryDequeue(request)) {
            PluginScanResult result = PluginScanner::runJob(request);
            if (!scanResults_.tryEnqueue(std::move(result))) {
                qmlog::write(qmlog::Warning, "[VST3 scan] scan result dropped: out of memory");
            }
        }
    }
}

}  // namespace daw
