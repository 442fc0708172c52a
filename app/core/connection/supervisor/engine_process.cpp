#include "connection/supervisor/engine_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qm::connection {

void prepareEngineProcess(QProcess& process) {
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  });
}

void signalEngineGroup(qint64 pid, int signal) {
  if (pid <= 0) return;
  if (::kill(static_cast<pid_t>(-pid), signal) != 0) ::kill(static_cast<pid_t>(pid), signal);
}

}  // namespace qm::connection
