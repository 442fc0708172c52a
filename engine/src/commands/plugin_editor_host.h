#pragma once
// The thread on which plug-in editor windows live and plug-in state is read and written. This
// build opens no windows: the thread runs the tasks it is given, and every editor request is
// answered as closed. The command session reaches it only through these operations, so a host
// with windows can take its place without changing the session.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daw::commands {

class PluginEditorHost {
public:
    PluginEditorHost();
    ~PluginEditorHost();
    PluginEditorHost(const PluginEditorHost&) = delete;
    PluginEditorHost& operator=(const PluginEditorHost&) = delete;

    // Runs fn on the editor thread and waits: at most 10 s for the thread to take it (then the
    // request is abandoned and false returned), then until it ends. An exception of fn is raised
    // again here. Called on the editor thread itself, fn runs at once.
    bool runOnUiThread(const std::function<void()>& fn);
    std::thread::id uiThreadId() const { return thread_.get_id(); }

    // Editor windows; without windows there is nothing open to close.
    void closeAllEditors() {}
    void closeEditor(std::uint32_t, std::uint32_t) {}
    void setPresetBar(std::uint32_t, std::uint32_t, const std::vector<std::string>&, const std::string&, bool) {}

private:
    struct Task;
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace daw::commands
