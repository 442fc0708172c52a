// A parent for the process job test: starts "sleep 30" prepared by the job, prints its pid and
// waits until it is killed.
#include "platform/process_job.h"

#include <QProcess>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    QProcess child;
    child.setChildProcessModifier([] { qm::platform::ProcessJob::prepareChild(); });
    child.start("sleep", {"30"});
    if (!child.waitForStarted()) return 1;
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    child.kill();
    child.waitForFinished();
    return 0;
}
