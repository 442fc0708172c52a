#pragma once
// The door to the engine host thread for the rest of the engine. That thread owns this host,
// loads the plug-ins it is asked to load (and so owns them), reads and writes their state and
// runs the tasks it is given; the session thread reaches it only through the queues below and
// the timed synchronous calls. Plug-in scans run on a scanner thread of the host's own, so a
// scan of minutes never holds up editors or state reads.
//
// This engine opens no plug-in editor windows: an open request is answered with a closed event.
//
// Threads: construction, destruction and pumpMessages on the owner thread; the request and pop
// operations on the session thread (one producer and one consumer per queue); the synchronous
// calls from the session thread, or from the owner thread, where they run at once.

#include "base/block_queue.h"
#include "plugins/plugin_scanner.h"
#include "plugins/vst3_instance.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daw {

// An editor to open; the instance is pinned by the requester and unpinned by the host.
struct EditorOpenRequest {
    std::uint32_t trackIndex = 0;
    std::uint32_t slotIndex = 0;
    Vst3Instance* instance = nullptr;
    std::string name;
};

struct EditorCloseRequest {
    std::uint32_t trackIndex = 0;
    std::uint32_t slotIndex = 0;
};

// An editor opened or closed, with the error that kept it from opening and the state captured
// when it closed.
struct EditorEvent {
    std::uint32_t trackIndex = 0;
    std::uint32_t slotIndex = 0;
    bool open = false;
    std::string error;
    std::vector<std::uint8_t> state;
};

struct PresetBarUpdate {
    std::uint32_t trackIndex = 0;
    std::uint32_t slotIndex = 0;
    std::vector<std::string> names;
    std::string selected;
    bool modified = false;
};

struct PresetAction {
    std::uint32_t trackIndex = 0;
    std::uint32_t slotIndex = 0;
    std::uint8_t action = 0;  // 0 load, 1 save, 2 delete
    std::string name;
    bool overwrite = false;
};

struct PluginLoadRequest {
    std::uint64_t id = 0;
    std::string modulePath;
    double sampleRate = 48000.0;
    std::int32_t maxBlock = 512;
};

struct PluginLoadResult {
    std::uint64_t id = 0;
    std::string modulePath;
    bool ok = false;
    std::string error;
    Vst3InstanceHandle instance;
};

class PluginEditorHost {
public:
    enum class SyncStatus { Ok = 0, NotStarted = 1, TimedOut = 2 };

    PluginEditorHost();
    ~PluginEditorHost();
    PluginEditorHost(const PluginEditorHost&) = delete;
    PluginEditorHost& operator=(const PluginEditorHost&) = delete;

    // Runs the task on the owner thread and waits for it. False when the owner thread did not
    // take it within the start time-out (it then never runs) or did not finish it within the
    // run time-out; an exception of the task is raised again here.
    bool runOnUiThread(const std::function<void()>& task);
    // The instance's state chunk, read on the owner thread; `out` changes only on Ok. A read that
    // does not finish in time marks the instance faulted.
    SyncStatus getStateSync(Vst3Instance* instance, std::vector<std::uint8_t>& out);
    // Applies a state chunk on the owner thread; `applied` changes only on Ok.
    SyncStatus setStateSync(Vst3Instance* instance, const std::vector<std::uint8_t>& bytes, bool& applied);

    void requestOpen(EditorOpenRequest request);
    void requestClose(std::uint32_t trackIndex, std::uint32_t slotIndex);
    void setPresetBar(PresetBarUpdate update);
    void requestLoad(PluginLoadRequest request);
    void requestScan(PluginScanRequest request);

    bool popEditorEvent(EditorEvent& out) { return editorEvents_.tryDequeue(out); }
    bool popPresetAction(PresetAction& out) { return presetActions_.tryDequeue(out); }
    bool popLoadResult(PluginLoadResult& out) { return loadResults_.tryDequeue(out); }
    bool popScanResult(PluginScanResult& out) { return scanResults_.tryDequeue(out); }

    // One pass of the owner thread's work, then a wait of up to `waitMs` that a new request ends.
    void pumpMessages(int waitMs);

    // Owner thread: closes every open editor (none are open in this engine).
    void closeAllEditors() {}
    // The session's shorthands.
    void closeEditor(std::uint32_t trackIndex, std::uint32_t slotIndex) { requestClose(trackIndex, slotIndex); }
    void setPresetBar(std::uint32_t trackIndex, std::uint32_t slotIndex, const std::vector<std::string>& names,
                      const std::string& selected, bool modified) {
        setPresetBar(PresetBarUpdate{trackIndex, slotIndex, names, selected, modified});
    }

    std::thread::id uiThreadId() const { return ownerThread_; }
    // How long a synchronous caller waits for its work to start, then to finish (10 s and 20 s).
    void setSyncTimeouts(int startMs, int runMs) {
        startTimeoutMs_ = startMs;
        runTimeoutMs_ = runMs;
    }

private:
    struct SyncOperation;
    using Task = std::function<void()>;

    SyncStatus runSync(std::function<void()> work, const std::function<void()>& onTimeout);
    void processQueues();
    void loadPlugin(PluginLoadRequest& request);
    void scannerLoop();
    void wake();
    // Serialises producers on the inbound queues, so a stray second caller cannot break them.
    template <class T>
    void enqueue(BlockQueue<T>& queue, T&& item);

    std::thread::id ownerThread_;
    std::atomic<int> startTimeoutMs_{10000};
    std::atomic<int> runTimeoutMs_{20000};

    BlockQueue<Task> tasks_{16};
    BlockQueue<EditorOpenRequest> openRequests_{16};
    BlockQueue<EditorCloseRequest> closeRequests_{16};
    BlockQueue<EditorEvent> editorEvents_{32};
    BlockQueue<PresetBarUpdate> presetBarUpdates_{16};
    BlockQueue<PresetAction> presetActions_{16};
    BlockQueue<PluginLoadRequest> loadRequests_{16};
    BlockQueue<PluginLoadResult> loadResults_{16};
    BlockQueue<PluginScanRequest> scanRequests_{4};
    BlockQueue<PluginScanResult> scanResults_{4};

    std::mutex producerMutex_;
    std::mutex wakeMutex_;
    std::condition_variable wakeOwner_;
    std::condition_variable wakeScanner_;
    bool ownerWoken_ = false;
    bool scanQueued_ = false;
    std::atomic<bool> stopping_{false};
    std::thread scanner_;
};

}  // namespace daw
