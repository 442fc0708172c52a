#include "connection/supervisor/engine_supervisor.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

#include "connection/supervisor/engine_process.h"

namespace qm::connection {

std::string toString(SupervisorState state) {
  static const char* names[] = {"stopped", "starting", "running", "restarting", "executableNotFound", "alreadyRunning", "failed"};
  return std::string("SupervisorState.") + names[static_cast<int>(state)];
}

std::string SupervisorStatus::toString() const {
  return "SupervisorStatus(" + connection::toString(state) + ", pid: " + (pid ? std::to_string(*pid) : "null") +
         ", restarts: " + std::to_string(restartCount) + ", message: " + message.value_or("null") + ")";
}

std::string SupervisorEvent::toString() const {
  static const char* names[] = {"started", "ready", "crashed", "restarted", "alreadyRunning", "executableNotFound", "giveUp", "stopped"};
  return std::string("SupervisorEvent(SupervisorEventKind.") + names[static_cast<int>(kind)] + ", " + message + ")";
}

void LineSplitterSink::add(const QByteArray& chunk) {
  QByteArray bytes = pendingBytes_ + chunk;
  pendingBytes_.clear();
  // Keep an unfinished UTF-8 sequence at the end for the next chunk.
  qsizetype cut = bytes.size();
  for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 0xC0) {
      const int length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (i + length > bytes.size()) cut = i;
    }
    break;
  }
  pendingBytes_ = bytes.mid(cut);
  pendingText_ += QString::fromUtf8(bytes.left(cut));
  qsizetype newline;
  while ((newline = pendingText_.indexOf('\n')) >= 0) {
    const QString line = pendingText_.left(newline);
    pendingText_.remove(0, newline + 1);
    onLine_(line);
  }
}

void LineSplitterSink::close() {
  pendingText_ += QString::fromUtf8(pendingBytes_);
  pendingBytes_.clear();
  if (!pendingText_.isEmpty()) {
    const QString line = pendingText_;
    pendingText_.clear();
    onLine_(line);
  }
}

bool PortPicker::isFree(int port) {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

int PortPicker::ephemeral() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

std::optional<int> PortPicker::pick(int preferred, const std::set<int>& excluded, std::string* error) {
  if (preferred > 0 && preferred <= 65535 && !excluded.count(preferred) && isFree(preferred)) return preferred;
  for (int i = 0; i < 20; ++i) {
    const int port = ephemeral();
    if (port > 0 && !excluded.count(port)) return port;
  }
  if (error) *error = "no free TCP port found";
  return std::nullopt;
}

std::string generateWsToken() {
  std::string token;
  char buf[3];
  for (int i = 0; i < 8; ++i) {
    quint32 word = QRandomGenerator::system()->generate();
    for (int b = 0; b < 4; ++b, word >>= 8) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(word & 0xFF));
      token += buf;
    }
  }
  return token;
}

int defaultRestartDelayMs(int count) {
  if (count <= 1) return 0;
  const int shift = std::min(count - 2, 5);
  return std::min(500 << shift, 10000);
}

EngineSupervisor::EngineSupervisor() : EngineSupervisor(Config{}) {}

EngineSupervisor::EngineSupervisor(Config config) : config_(std::move(config)) {}

EngineSupervisor::~EngineSupervisor() {
  disposed_ = true;
  ++generation_;
  // The current process and any still being stopped go with the supervisor.
  for (QProcess* p : context_.findChildren<QProcess*>()) {
    QObject::disconnect(p, nullptr, &context_, nullptr);
    if (p->state() == QProcess::NotRunning) continue;
    signalEngineGroup(p->processId(), SIGKILL);
    p->waitForFinished(config_.stopGraceMs);
  }
  for (auto& [done, timer] : readyWaiters_) delete timer;
}

void EngineSupervisor::log(const std::string& line) { outputLog_.addLine(QString::fromStdString("[supervisor] " + line)); }

void EngineSupervisor::set(SupervisorStatus status) {
  status_ = std::move(status);
  if (!disposed_) statuses_.publish(status_);
}

void EngineSupervisor::emitEvent(SupervisorEventKind kind, const std::string& message) {
  if (!disposed_) events_.publish(SupervisorEvent{kind, message});
}

int EngineSupervisor::statusStream(std::function<void(const SupervisorStatus&)> listener) {
  listener(status_);
  return statuses_.listen(std::move(listener));
}

EngineTarget EngineSupervisor::currentTarget() const {
  EngineTarget t;
  t.host = "127.0.0.1";
  t.controlPort = controlPort_;
  t.telemetryPort = telemetryPort_;
  t.httpPort = httpPort_.value_or(9846);
  t.token = token_;
  return t;
}

void EngineSupervisor::fail(const std::string& message, std::optional<int> exitCode) {
  log("ERROR: " + message);
  SupervisorStatus s = status_;
  s.state = SupervisorState::failed;
  s.pid.reset();
  s.message = message;
  s.lastExitCode = exitCode;
  set(s);
  resolveReadyWaiters(false);
}

std::optional<EngineTarget> EngineSupervisor::start(const EngineLaunchOptions& options) {
  if (active_ && process_) return status_.target;
  if (restartTimer_) {
    // A new start replaces a restart that is still waiting, never runs beside it.
    restartTimer_->stop();
    restartTimer_->deleteLater();
    restartTimer_ = nullptr;
  }
  options_ = options;
  active_ = true;
  stopping_ = false;
  quickCrashes_ = 0;
  set(SupervisorStatus{SupervisorState::starting, {}, 0, {}, {}, {}, {}});

  std::optional<QString> appFolder;
  try {
    appFolder = config_.appFolder ? config_.appFolder() : std::optional<QString>(QCoreApplication::applicationDirPath());
  } catch (...) {
    appFolder.reset();
  }
  const auto settingsPath = options.enginePath ? std::optional<QString>(QString::fromStdString(*options.enginePath)) : std::nullopt;
  const LocateResult found = locateEngineExecutable(appFolder, settingsPath);
  if (!found.path) {
    std::string text = "ERROR: Could not locate the engine executable! Searched:";
    for (const auto& p : found.tried) text += "\n  - " + p.toStdString();
    log(text);
    outputLog_.setVisible();
    active_ = false;
    SupervisorStatus s{SupervisorState::executableNotFound, {}, 0, {}, {}, {}, {}};
    s.message = "Engine executable not found.";
    if (!found.tried.isEmpty()) *s.message += " Expected at: " + found.tried.first().toStdString();
    set(s);
    emitEvent(SupervisorEventKind::executableNotFound, "Engine executable not found");
    resolveReadyWaiters(false);
    return std::nullopt;
  }
  program_ = found.path;
  if (!outputLog_.filePath() && options.dataDir && !QString::fromStdString(*options.dataDir).trimmed().isEmpty()) {
    outputLog_.attachFile(QString::fromStdString(*options.dataDir).trimmed() + "/logs/engine-output.log");
  }
  log("Found engine executable: " + program_->toStdString());

  std::string error;
  const auto control = PortPicker::pick(options.controlPort, {}, &error);
  const auto telemetry = control ? PortPicker::pick(options.telemetryPort, {*control}, &error) : std::nullopt;
  if (!control || !telemetry) {
    active_ = false;
    fail("Could not allocate ports: " + error);
    return std::nullopt;
  }
  controlPort_ = *control;
  telemetryPort_ = *telemetry;
  httpPort_.reset();
  token_ = generateWsToken();
  log("Selected WebSocket ports: control=" + std::to_string(controlPort_) + ", telemetry=" + std::to_string(telemetryPort_));
  if (spawn(false)) return status_.target;
  return std::nullopt;
}

bool EngineSupervisor::spawn(bool restart) {
  const int generation = ++generation_;
  const std::vector<std::string> args = options_.toArgs(controlPort_, telemetryPort_, httpPort_);
  QStringList qargs;
  std::string joined;
  for (const auto& a : args) {
    qargs << QString::fromStdString(a);
    joined += " " + a;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : options_.secrets.toEnv()) env.insert(QString::fromStdString(name), QString::fromStdString(value));
  env.insert("DAW_WS_TOKEN", QString::fromStdString(token_));

  log("Launching engine (" +
      (restart ? "automatic restart #" + std::to_string(status_.restartCount + 1) : std::string("initial start")) +
      ", restarts so far: " + std::to_string(status_.restartCount) + "): " + program_->toStdString() + joined);

  auto* p = new QProcess(&context_);
  p->setProgram(*program_);
  p->setArguments(qargs);
  p->setWorkingDirectory(QFileInfo(*program_).absolutePath());
  p->setProcessEnvironment(env);
  prepareEngineProcess(*p);
  p->start(QIODevice::ReadWrite);
  if (!p->waitForStarted(10000)) {
    const std::string error = p->errorString().toStdString();
    delete p;
    log("ERROR: failed to start the engine process: " + error);
    outputLog_.setVisible();
    if (restart) log("ERROR: Automatic engine restart failed.");
    fail("Failed to start the engine: " + error);
    return false;
  }
  p->closeWriteChannel();
  const qint64 pid = p->processId();
  if (generation != generation_ || stopping_) {
    signalEngineGroup(pid, SIGKILL);
    p->waitForFinished(1000);
    delete p;
    return false;
  }
  process_ = p;
  if (config_.onProcessStarted) {
    try {
      config_.onProcessStarted(pid);
    } catch (const std::exception& e) {
      log(std::string("onProcessStarted failed: ") + e.what());
    }
  }
  created_.start();
  log("Engine process created successfully (PID=" + std::to_string(pid) + "). Crash traces: " +
      options_.dataDir.value_or("<data dir>") + "/logs/last_activity.log, crash-*.txt");

  SupervisorStatus s = status_;
  s.state = SupervisorState::starting;
  s.pid = pid;
  s.executable = program_->toStdString();
  s.target = currentTarget();
  s.message.reset();
  set(s);
  emitEvent(SupervisorEventKind::started, "Engine started (PID " + std::to_string(pid) + ")");

  auto out = std::make_shared<LineSplitterSink>([this, generation](const QString& l) { onLine(l, generation); });
  auto err = std::make_shared<LineSplitterSink>([this, generation](const QString& l) { onLine(l, generation); });
  QObject::connect(p, &QProcess::readyReadStandardOutput, &context_, [p, out] { out->add(p->readAllStandardOutput()); });
  QObject::connect(p, &QProcess::readyReadStandardError, &context_, [p, err] { err->add(p->readAllStandardError()); });
  QObject::connect(p, &QProcess::finished, &context_, [this, p, out, err, generation](int code, QProcess::ExitStatus st) {
    out->add(p->readAllStandardOutput());
    err->add(p->readAllStandardError());
    out->close();
    err->close();
    if (p != process_) return;  // taken away by stop(), which frees it
    process_ = nullptr;
    p->deleteLater();
    // A signal death reads like a shell's exit status: 128 + the signal.
    onExited(generation, st == QProcess::CrashExit ? 128 + code : code);
  });
  return true;
}

void EngineSupervisor::onLine(const QString& line, int generation) {
  outputLog_.addLine(line);
  if (generation != generation_ || status_.state != SupervisorState::starting) return;
  const QString trimmed = line.trimmed();
  if (trimmed.startsWith("DAW_READY")) {
    applyReadyJson(trimmed.mid(9).trimmed().toStdString());
  } else if (!line.contains("engine started") && !line.contains("failed to auto-start")) {
    return;
  }
  SupervisorStatus s = status_;
  s.state = SupervisorState::running;
  s.target = currentTarget();
  set(s);
  emitEvent(SupervisorEventKind::ready, "Engine ready");
  resolveReadyWaiters(true);
}

void EngineSupervisor::applyReadyJson(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    if (!readyJsonWarned_) {
      readyJsonWarned_ = true;
      log("ready line without a JSON object; keeping the picked ports");
    }
    return;
  }
  const auto port = [&](const char* key) -> std::optional<int> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<int>(v);
  };
  if (auto v = port("controlPort")) controlPort_ = *v;
  if (auto v = port("telemetryPort")) telemetryPort_ = *v;
  if (auto v = port("httpPort")) httpPort_ = *v;
}

void EngineSupervisor::onExited(int generation, int exitCode) {
  if (generation != generation_ || stopping_) return;
  onUnexpectedExit(exitCode);
}

void EngineSupervisor::onUnexpectedExit(int code) {
  if (code == 3) {
    log("ERROR: another Quillmere engine instance is already running (exit code 3); not restarting.");
    outputLog_.setVisible();
    SupervisorStatus s = status_;
    s.state = SupervisorState::alreadyRunning;
    s.pid.reset();
    s.lastExitCode = 3;
    s.message = "The DAW engine is already running";
    set(s);
    emitEvent(SupervisorEventKind::alreadyRunning, "The DAW engine is already running");
    resolveReadyWaiters(false);
    return;
  }
  const qint64 ranMs = created_.isValid() ? created_.elapsed() : 0;
  quickCrashes_ = ranMs < config_.quickExitWindowMs ? quickCrashes_ + 1 : 1;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(code)));
  log("ERROR: Engine process exited unexpectedly (exit code " + std::to_string(code) + ", hex " + hex +
      ", PID=" + std::to_string(status_.pid.value_or(0)) + ", ran " + std::to_string(ranMs) +
      " ms, restarts so far: " + std::to_string(status_.restartCount) + ").");
  const QString tail = outputLog_.tail();
  if (!tail.isEmpty()) log("Last engine output:\n" + tail.toStdString());
  emitEvent(SupervisorEventKind::crashed, "Engine exited unexpectedly (exit code " + std::to_string(code) + ")");

  if (quickCrashes_ <= config_.maxRestarts) {
    SupervisorStatus s = status_;
    s.state = SupervisorState::restarting;
    s.pid.reset();
    s.lastExitCode = code;
    s.message.reset();
    set(s);
    log("Restarting automatically.");
    restartTimer_ = new QTimer(&context_);
    restartTimer_->setSingleShot(true);
    QTimer* timer = restartTimer_;
    QObject::connect(timer, &QTimer::timeout, &context_, [this, timer] {
      if (restartTimer_ != timer) return;
      restartTimer_ = nullptr;
      timer->deleteLater();
      if (stopping_) return;
      if (spawn(true)) {
        SupervisorStatus next = status_;
        next.restartCount += 1;
        set(next);
        emitEvent(SupervisorEventKind::restarted, "Audio engine automatically restarted");
      }
    });
    timer->start(config_.restartDelayMs(quickCrashes_));
    return;
  }
  outputLog_.setVisible();
  fail("Engine crashed " + std::to_string(config_.maxRestarts) + " times in a row; giving up", code);
  emitEvent(SupervisorEventKind::giveUp, "Engine keeps crashing; automatic restart stopped");
}

void EngineSupervisor::waitUntilReady(std::function<void(bool)> done) {
  if (status_.state == SupervisorState::running) return done(true);
  if (generation_ == 0 || status_.state == SupervisorState::stopped || status_.state == SupervisorState::failed ||
      status_.state == SupervisorState::alreadyRunning || status_.state == SupervisorState::executableNotFound) {
    return done(false);
  }
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  readyWaiters_.emplace_back(std::move(done), timer);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, timer] {
    for (auto it = readyWaiters_.begin(); it != readyWaiters_.end(); ++it) {
      if (it->second != timer) continue;
      auto fn = std::move(it->first);
      readyWaiters_.erase(it);
      timer->deleteLater();
      fn(false);
      return;
    }
  });
  timer->start(config_.readyTimeoutMs);
}

void EngineSupervisor::resolveReadyWaiters(bool ready) {
  auto waiters = std::move(readyWaiters_);
  readyWaiters_.clear();
  for (auto& [fn, timer] : waiters) {
    timer->stop();
    timer->deleteLater();
    fn(ready);
  }
}

void EngineSupervisor::stop(std::function<void()> done) {
  stopping_ = true;
  active_ = false;
  ++generation_;
  if (restartTimer_) {
    restartTimer_->stop();
    restartTimer_->deleteLater();
    restartTimer_ = nullptr;
  }
  resolveReadyWaiters(false);
  QProcess* p = process_;
  process_ = nullptr;
  auto finish = [this, done] {
    SupervisorStatus s = status_;
    s.state = SupervisorState::stopped;
    s.pid.reset();
    s.message.reset();
    set(s);
    emitEvent(SupervisorEventKind::stopped, "Engine stopped");
    if (done) done();
  };
  if (!p) return finish();

  const qint64 pid = p->processId();
  log("Stopping engine (PID=" + std::to_string(pid) + ").");
  signalEngineGroup(pid, SIGTERM);
  auto completed = std::make_shared<bool>(false);
  auto complete = [p, completed, finish](bool exited) {
    if (*completed) return;
    *completed = true;
    (void)exited;
    p->deleteLater();
    finish();
  };
  // Most of the grace goes to a clean exit; a program that ignores SIGTERM is killed
  // in time for the exit to be seen within the same budget.
  QTimer::singleShot(config_.stopGraceMs * 3 / 4, p, [p, pid] {
    if (p->state() != QProcess::NotRunning) signalEngineGroup(pid, SIGKILL);
  });
  QTimer::singleShot(config_.stopGraceMs, &context_, [this, completed, complete] {
    if (*completed) return;
    log("Engine did not exit within 2s.");
    complete(false);
  });
  QObject::connect(p, &QProcess::finished, &context_, [complete] { complete(true); });
}

void EngineSupervisor::dispose() {
  stop();
  disposed_ = true;
  outputLog_.dispose();
}

}  // namespace qm::connection
