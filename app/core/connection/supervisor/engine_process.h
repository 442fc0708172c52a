#pragma once
// The engine program's process on Linux: it dies with the app, even when the app is
// killed, and a stop reaches everything it started.

#include <QProcess>

namespace qm::connection {

// Before exec, the child leads its own process group and asks for SIGKILL when the app
// goes away (a check right after closes the gap where the app died before that).
void prepareEngineProcess(QProcess& process);
// Sends the signal to the process group led by pid.
void signalEngineGroup(qint64 pid, int signal);

}  // namespace qm::connection
