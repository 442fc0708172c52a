#include "platform/process_job.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace qm::platform {

void ProcessJob::prepareChild() {
    const pid_t parent = ::getppid();
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took effect.
    if (::getppid() != parent) ::_exit(127);
}

bool ProcessJob::assign(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    pids_.push_back(pid);
    return true;
}

void ProcessJob::killAll() {
    for (pid_t pid : pids_) {
        if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    }
    pids_.clear();
}

}  // namespace qm::platform
