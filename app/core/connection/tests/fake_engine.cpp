// A stand-in for the engine program in the supervisor tests. It takes the real program's
// options and a few of its own:
//   --fake-ready LINE     print LINE on stdout ("auto": the real ready line for --port)
//   --fake-exit CODE      exit with CODE after --fake-run-ms (default 0) instead of running on
//   --fake-record FILE    append one line per start: the arguments and the secret variables
//   --fake-ignore-term    ignore SIGTERM (only SIGKILL ends it)
// FAKE_ENGINE_READY and FAKE_ENGINE_EXIT in the environment stand for the first two.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
  std::string ready, record, port = "0", telemetry = "0";
  int exitCode = -1, runMs = 0;
  bool ignoreTerm = false;
  std::string args;
  // The same two options from the environment, for starts whose command line the test
  // does not choose.
  if (const char* v = std::getenv("FAKE_ENGINE_READY")) ready = v;
  if (const char* v = std::getenv("FAKE_ENGINE_EXIT")) exitCode = std::atoi(v);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--fake-ready" && hasValue) ready = argv[++i];
    else if (a == "--fake-exit" && hasValue) exitCode = std::atoi(argv[++i]);
    else if (a == "--fake-run-ms" && hasValue) runMs = std::atoi(argv[++i]);
    else if (a == "--fake-record" && hasValue) record = argv[++i];
    else if (a == "--fake-ignore-term") ignoreTerm = true;
    else {
      if (a == "--port" && hasValue) port = argv[i + 1];
      if (a == "--telemetry-port" && hasValue) telemetry = argv[i + 1];
      args += (args.empty() ? "" : " ") + a;
    }
  }
  if (!record.empty()) {
    if (FILE* f = std::fopen(record.c_str(), "a")) {
      const char* token = std::getenv("DAW_WS_TOKEN");
      const char* url = std::getenv("DAW_SERVER_URL");
      std::fprintf(f, "%s|token=%zu|url=%s|pid=%d\n", args.c_str(), token ? std::strlen(token) : 0, url ? url : "",
                   static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  if (ignoreTerm) std::signal(SIGTERM, SIG_IGN);
  if (ready == "auto") {
    std::printf("DAW_READY {\"controlPort\":%s,\"telemetryPort\":%s,\"httpPort\":9999}\n", port.c_str(), telemetry.c_str());
  } else if (!ready.empty()) {
    std::printf("%s\n", ready.c_str());
  }
  std::fflush(stdout);
  if (exitCode >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
    return exitCode;
  }
  for (;;) ::pause();
}
