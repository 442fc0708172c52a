#pragma once
// Owns the engine program's process on this computer: finds it, picks its ports, makes a
// fresh access token, starts it, reads its output, decides when it is ready, restarts it
// after a crash with back-off, gives up after a run of quick crashes, and stops it.

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/broadcast.h"
#include "connection/connection_state.h"
#include "connection/supervisor/engine_output_log.h"
#include "connection/supervisor/engine_secrets.h"

namespace qm::connection {

enum class SupervisorState { stopped, starting, running, restarting, executableNotFound, alreadyRunning, failed };
std::string toString(SupervisorState state);

struct SupervisorStatus {
  SupervisorState state = SupervisorState::stopped;
  std::optional<qint64> pid;
  int restartCount = 0;
  std::optional<int> lastExitCode;
  std::optional<std::string> message;
  std::optional<std::string> executable;
  std::optional<EngineTarget> target;
  std::string toString() const;
};

enum class SupervisorEventKind { started, ready, crashed, restarted, alreadyRunning, executableNotFound, giveUp, stopped };

struct SupervisorEvent {
  SupervisorEventKind kind;
  std::string message;
  std::string toString() const;
};

// Splits a byte stream into lines, never cutting a UTF-8 sequence between chunks.
class LineSplitterSink {
 public:
  explicit LineSplitterSink(std::function<void(const QString&)> onLine) : onLine_(std::move(onLine)) {}
  void add(const QByteArray& chunk);
  void close();

 private:
  std::function<void(const QString&)> onLine_;
  QString pendingText_;
  QByteArray pendingBytes_;
};

struct PortPicker {
  // The preferred port when free and not excluded, else a system-chosen one.
  static std::optional<int> pick(int preferred, const std::set<int>& excluded, std::string* error);
  static int ephemeral();
  static bool isFree(int port);
};

// 64 lower-case hex digits from the system's secure random source.
std::string generateWsToken();

// 0 for the first quick crash, then 500 ms doubling to at most 10 s.
int defaultRestartDelayMs(int consecutiveQuickCrashes);

class EngineSupervisor {
 public:
  struct Config {
    std::function<void(qint64 pid)> onProcessStarted;
    std::function<std::optional<QString>()> appFolder;  // default: the running program's folder
    std::function<int(int)> restartDelayMs = defaultRestartDelayMs;
    int maxRestarts = 10;
    int readyTimeoutMs = 30000;
    int stopGraceMs = 2000;
    int quickExitWindowMs = 30000;
  };

  EngineSupervisor();
  explicit EngineSupervisor(Config config);
  ~EngineSupervisor();

  // Starts the engine; returns once the process exists, not when it is ready.
  std::optional<EngineTarget> start(const EngineLaunchOptions& options);
  // true once running; false on the time-out or when the engine cannot become ready.
  void waitUntilReady(std::function<void(bool)> done);
  // done runs when the process has exited or the grace time has passed.
  void stop(std::function<void()> done = {});
  void dispose();

  const SupervisorStatus& status() const { return status_; }
  // The current status at once, then every later one.
  int statusStream(std::function<void(const SupervisorStatus&)> listener);
  Broadcast<SupervisorStatus>& statuses() { return statuses_; }
  Broadcast<SupervisorEvent>& events() { return events_; }
  EngineOutputLog& outputLog() { return outputLog_; }

 private:
  bool spawn(bool restart);
  void onLine(const QString& line, int generation);
  void applyReadyJson(const std::string& text);
  void onExited(int generation, int exitCode);
  void onUnexpectedExit(int exitCode);
  void fail(const std::string& message, std::optional<int> exitCode = std::nullopt);
  void set(SupervisorStatus status);
  void emitEvent(SupervisorEventKind kind, const std::string& message);
  void log(const std::string& line);
  void resolveReadyWaiters(bool ready);
  EngineTarget currentTarget() const;

  Config config_;
  QObject context_;
  SupervisorStatus status_;
  EngineLaunchOptions options_;
  std::optional<QString> program_;
  QProcess* process_ = nullptr;
  std::string token_;
  int controlPort_ = 39999;
  int telemetryPort_ = 40000;
  std::optional<int> httpPort_;
  bool stopping_ = false;
  bool active_ = false;
  bool disposed_ = false;
  int generation_ = 0;
  int quickCrashes_ = 0;
  QTimer* restartTimer_ = nullptr;
  QElapsedTimer created_;
  bool readyJsonWarned_ = false;
  std::vector<std::pair<std::function<void(bool)>, QTimer*>> readyWaiters_;
  std::unique_ptr<LineSplitterSink> stdoutSink_, stderrSink_;
  EngineOutputLog outputLog_;
  Broadcast<SupervisorStatus> statuses_;
  Broadcast<SupervisorEvent> events_;
};

}  // namespace qm::connection
