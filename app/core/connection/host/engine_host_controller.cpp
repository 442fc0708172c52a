#include "connection/host/engine_host_controller.h"

#include <QTimer>

#include <cctype>
#include <memory>

#include "connection/guarded_engine_connection.h"
#include "connection/ws_engine_connection.h"
#include "platform/log.h"

namespace qm::connection {

std::string hostTokenKey(const std::string& host, int port) {
  std::string lower = host;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "ws-token/" + lower + ":" + std::to_string(port);
}

EngineHostService::EngineHostService(EngineConnection& connection, EngineSupervisor* supervisor,
                                     persistence::SecretStore* secrets, EngineRelaySecrets* relay,
                                     std::optional<std::string> fallbackDataDir)
    : connection_(connection), supervisor_(supervisor), secrets_(secrets), relay_(relay),
      fallbackDataDir_(std::move(fallbackDataDir)) {}

void EngineHostService::startLocal(const persistence::AppSettings& settings,
                                   std::function<void(const EngineHostResult&)> done) {
  if (!supervisor_) return done({false, "Running the engine on this device is not supported. Connect to a host instead.", {}});
  const EngineSecrets secrets = relay_ ? relay_->takeForStart() : EngineSecrets{};
  const auto target = supervisor_->start(launchOptionsFromSettings(settings, fallbackDataDir_, secrets));
  const auto failure = [this] {
    const SupervisorStatus& s = supervisor_->status();
    switch (s.state) {
      case SupervisorState::executableNotFound: return std::string("Audio engine files are missing. Reinstall Quillmere Vuduvu.");
      case SupervisorState::alreadyRunning:
        return std::string("Another Quillmere engine is already running on this computer. Close it, or connect to it as a remote host.");
      case SupervisorState::failed: return s.message.value_or("The audio engine failed to start.");
      default: return s.message.value_or("The audio engine did not start.");
    }
  };
  if (!target) return done({false, failure(), {}});
  supervisor_->waitUntilReady([this, done, failure](bool ready) {
    if (!ready) return done({false, failure(), {}});
    // The ready line names the ports the engine really serves, its HTTP port included.
    const EngineTarget ready_target = *supervisor_->status().target;
    switchTo(ready_target);
    done({true, "Engine started.", ready_target});
  });
}

void EngineHostService::switchTo(const EngineTarget& target) {
  if (auto* ws = dynamic_cast<WsEngineConnection*>(GuardedEngineConnection::unwrap(&connection_))) {
    ws->reconnectTo(target);
  } else {
    connection_.connect();
  }
}

void EngineHostService::stopLocal(std::function<void()> done) {
  connection_.disconnect();
  const auto finish = [this, done] {
    if (relay_) relay_->markStopped();
    if (done) done();
  };
  if (supervisor_) {
    supervisor_->stop(finish);
  } else {
    finish();
  }
}

std::optional<std::string> EngineHostService::savedToken(const std::string& host, int port) const {
  if (!secrets_) return std::nullopt;
  try {
    return secrets_->read(hostTokenKey(host, port));
  } catch (...) {
    return std::nullopt;
  }
}

EngineHostController::EngineHostController(Deps deps) : deps_(std::move(deps)) {
  state_.recentHosts = deps_.recentHosts;
  state_.localBlocked = deps_.lock && !deps_.lock->canAcquire();
}

void EngineHostController::update(const std::function<void(EngineHostState&)>& change) {
  change(state_);
  changes_.publish(state_);
}

bool EngineHostController::engineRunning() const {
  auto* sup = deps_.service ? deps_.service->supervisor() : nullptr;
  return sup && sup->status().state == SupervisorState::running;
}

bool EngineHostController::requireLocal() {
  if (deps_.lock && !deps_.lock->held() && !deps_.lock->tryAcquire()) {
    update([](EngineHostState& s) {
      s.localBlocked = true;
      s.busy = false;
      s.isError = true;
      s.message = kBlockedText;
    });
    return false;
  }
  if (state_.localBlocked) update([](EngineHostState& s) { s.localBlocked = false; });
  return true;
}

void EngineHostController::bootstrap(std::function<void(bool)> done) {
  if (deps_.settings && deps_.settings->current().connectionMode != ConnectionMode::localProcess) {
    deps_.settings->update([](persistence::AppSettings s) {
      s.connectionMode = ConnectionMode::localProcess;
      return s;
    });
  }
  startLocal(std::move(done));
}

void EngineHostController::startLocal(std::function<void(bool)> done) {
  const auto finish = [done](bool ok) {
    if (done) done(ok);
  };
  if (state_.busy || !requireLocal()) return finish(false);
  update([](EngineHostState& s) {
    s.busy = true;
    s.message = "Starting the audio engine...";
    s.isError = false;
    s.startFailed = false;
  });
  if (deps_.settings) {
    deps_.settings->update([](persistence::AppSettings s) {
      s.connectionMode = ConnectionMode::localProcess;
      return s;
    });
  }
  // The first start waits a little for the server configuration so it can carry the
  // server secrets; it goes on without them after the wait.
  auto started = std::make_shared<bool>(false);
  auto go = [this, started, finish] {
    if (*started) return;
    *started = true;
    const persistence::AppSettings settings = deps_.settings ? deps_.settings->current() : persistence::AppSettings{};
    deps_.service->startLocal(settings, [this, finish](const EngineHostResult& r) {
      if (r.success && r.target) rememberPorts(*r.target);
      update([&](EngineHostState& s) {
        s.busy = false;
        s.message = r.message;
        s.isError = !r.success;
        s.startFailed = !r.success;
      });
      finish(r.success);
    });
  };
  if (deps_.awaitRelayConfig) {
    QTimer::singleShot(deps_.relayConfigWaitMs, &context_, go);
    try {
      deps_.awaitRelayConfig([go] { QTimer::singleShot(0, go); });
    } catch (...) {
      go();
    }
  } else {
    go();
  }
}

void EngineHostController::rememberPorts(const EngineTarget& t) {
  if (!deps_.settings) return;
  const auto valid = [](int p) { return p >= 1 && p <= 65535; };
  const auto& cur = deps_.settings->current();
  if (!valid(t.controlPort) || !valid(t.telemetryPort)) return;
  if (t.controlPort == cur.localControlPort && t.telemetryPort == cur.localTelemetryPort) return;
  deps_.settings->update([&](persistence::AppSettings s) {
    s.localControlPort = t.controlPort;
    s.localTelemetryPort = t.telemetryPort;
    return s;
  });
}

void EngineHostController::restartEngine(std::function<void(bool)> done) {
  if (state_.busy) {
    if (done) done(false);
    return;
  }
  update([](EngineHostState& s) {
    s.restarting = true;
    s.message = "Restarting engine...";
    s.isError = false;
    s.startFailed = false;
  });
  deps_.service->stopLocal([this, done] {
    startLocal([this, done](bool ok) {
      update([](EngineHostState& s) { s.restarting = false; });
      if (done) done(ok);
    });
  });
}

void EngineHostController::stopLocal(std::function<void()> done) {
  if (state_.busy) {
    if (done) done();
    return;
  }
  update([](EngineHostState& s) { s.busy = true; });
  deps_.service->stopLocal([this, done] {
    update([](EngineHostState& s) {
      s.busy = false;
      s.message = "Engine stopped.";
      s.isError = false;
    });
    if (done) done();
  });
}

void EngineHostController::restartForRelayIfNeeded(std::function<void(bool)> done) {
  const auto finish = [done](bool v) {
    if (done) done(v);
  };
  if (state_.busy || !deps_.relay || !deps_.relay->restartNeeded(QDateTime::currentDateTimeUtc())) return finish(false);
  const ConnectionMode mode = deps_.settings ? deps_.settings->current().connectionMode : ConnectionMode::localProcess;
  switch (mode) {
    case ConnectionMode::localProcess:
      stopLocal([this, finish] { startLocal(finish); });
      return;
    case ConnectionMode::localFfi:
      if (deps_.connection) deps_.connection->disconnect();
      deps_.relay->markStopped();
      if (deps_.connection) deps_.connection->connect();
      return finish(true);
    case ConnectionMode::remote:
      return finish(false);
  }
}

void EngineHostController::setLanAccess(bool value) {
  if (!deps_.settings) return;
  if (deps_.settings->current().lanAccess != value) {
    deps_.settings->update([value](persistence::AppSettings s) {
      s.lanAccess = value;
      return s;
    });
  }
  if (engineRunning()) restartEngine();
}

void EngineHostController::setOscControl(std::optional<bool> enabled, std::optional<int> port, std::optional<bool> allowNetwork) {
  if (!deps_.settings) return;
  if (port && (*port < 1024 || *port > 65535)) port.reset();
  const auto& cur = deps_.settings->current();
  const bool wasEnabled = cur.oscEnabled;
  if ((!enabled || *enabled == cur.oscEnabled) && (!port || *port == cur.oscPort) &&
      (!allowNetwork || *allowNetwork == cur.oscAllowNetwork)) {
    return;
  }
  deps_.settings->update([&](persistence::AppSettings s) {
    if (enabled) s.oscEnabled = *enabled;
    if (port) s.oscPort = *port;
    if (allowNetwork) s.oscAllowNetwork = *allowNetwork;
    return s;
  });
  if ((wasEnabled || enabled.value_or(false)) && engineRunning()) restartEngine();
}

void EngineHostController::refreshLocalAvailability() {
  const bool blocked = deps_.lock && !deps_.lock->canAcquire();
  if (blocked == state_.localBlocked) return;
  update([&](EngineHostState& s) {
    s.localBlocked = blocked;
    if (!blocked && s.message == kBlockedText) {
      s.message.clear();
      s.isError = false;
    }
  });
}

EngineExitAction exitEngineAction(ConnectionMode mode, bool lockHeld, SupervisorState state) {
  if (state == SupervisorState::starting || state == SupervisorState::running || state == SupervisorState::restarting) {
    return EngineExitAction::stopProcess;
  }
  if (mode == ConnectionMode::localFfi && lockHeld) return EngineExitAction::stopBuiltIn;
  return EngineExitAction::none;
}

void AppShutdown::run(std::function<void()> done) {
  const auto guarded = [](const char* action, const std::function<void()>& step) {
    if (!step) return;
    try {
      step();
    } catch (const std::exception& e) {
      platform::logSwallowed("exit", action, e.what());
    } catch (...) {
      platform::logSwallowed("exit", action, "unknown error");
    }
  };
  guarded("feature modules end for exit", endFeaturesForExit);
  guarded("save window geometry", saveWindowGeometry);
  bool waiting = false;
  guarded("engine exit action", [&] {
    const ConnectionMode mode = connectionMode ? connectionMode() : ConnectionMode::localProcess;
    const SupervisorState state = supervisor ? supervisor->status().state : SupervisorState::stopped;
    switch (exitEngineAction(mode, lock && lock->held(), state)) {
      case EngineExitAction::stopProcess:
        waiting = true;
        supervisor->stop(done);
        break;
      case EngineExitAction::stopBuiltIn:
        if (connection) connection->disconnect();
        break;
      case EngineExitAction::none:
        break;
    }
  });
  if (!waiting && done) done();
}

}  // namespace qm::connection
