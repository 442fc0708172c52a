// Starts the supervisor with the fake engine and reports the engine's pid, so a test can
// kill this process outright and look for the engine afterwards.

#include <QCoreApplication>

#include <cstdio>

#include "connection/supervisor/engine_supervisor.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  qm::connection::EngineSupervisor supervisor;
  qm::connection::EngineLaunchOptions options;
  options.enginePath = argv[1];
  options.controlPort = 0;
  options.telemetryPort = 0;
  options.extraArgs = {"--fake-ready", "auto"};
  if (!supervisor.start(options)) return 3;
  supervisor.waitUntilReady([&](bool ready) {
    std::printf("ENGINE_PID %lld %d\n", static_cast<long long>(supervisor.status().pid.value_or(0)), ready ? 1 : 0);
    std::fflush(stdout);
  });
  return app.exec();
}
