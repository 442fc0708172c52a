#pragma once
// Makes the engine program die together with the app, whatever way the app ends. The child is
// prepared between fork and exec (QProcess::setChildProcessModifier): it leads its own process
// group and asks the kernel for SIGKILL when its parent dies. killAll ends every assigned group,
// the engine's own helpers included.

#include <optional>
#include <vector>

#include <sys/types.h>

namespace qm::platform {

class ProcessJob {
public:
    static std::optional<ProcessJob> create() { return ProcessJob(); }
    // Runs in the child after fork: async-signal-safe calls only.
    static void prepareChild();
    // Puts a started process into the job; false when it has already ended.
    bool assign(pid_t pid);
    void killAll();
    const std::vector<pid_t>& processes() const { return pids_; }

private:
    ProcessJob() = default;
    std::vector<pid_t> pids_;
};

}  // namespace qm::platform
