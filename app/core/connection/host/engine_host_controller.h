#pragma once
// The audio engine of this computer as the user sees it: the host service joins the
// supervisor, the engine connection, the relay secrets and the secret store; the
// controller guards starts with the engine lock and shows progress and failure texts;
// the exit step stops the engine when the app closes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection/broadcast.h"
#include "connection/engine_connection.h"
#include "connection/supervisor/engine_supervisor.h"
#include "persistence/app_settings.h"
#include "persistence/secret_store.h"
#include "platform/app_paths.h"

namespace qm::connection {

struct EngineHostResult {
  bool success = false;
  std::string message;
  std::optional<EngineTarget> target;
};

// The secret-store key of a saved engine token.
std::string hostTokenKey(const std::string& host, int port);

class EngineHostService {
 public:
  EngineHostService(EngineConnection& connection, EngineSupervisor* supervisor, persistence::SecretStore* secrets,
                    EngineRelaySecrets* relay, std::optional<std::string> fallbackDataDir);

  void startLocal(const persistence::AppSettings& settings, std::function<void(const EngineHostResult&)> done);
  void stopLocal(std::function<void()> done = {});
  void switchTo(const EngineTarget& target);
  std::optional<std::string> savedToken(const std::string& host, int port) const;

  EngineSupervisor* supervisor() const { return supervisor_; }

 private:
  EngineConnection& connection_;
  EngineSupervisor* supervisor_;
  persistence::SecretStore* secrets_;
  EngineRelaySecrets* relay_;
  std::optional<std::string> fallbackDataDir_;
};

struct EngineHostState {
  bool busy = false;
  std::string message;
  bool isError = false;
  std::vector<std::string> recentHosts;
  bool localBlocked = false;
  bool startFailed = false;
  bool restarting = false;
};

class EngineHostController {
 public:
  struct Deps {
    EngineHostService* service = nullptr;
    persistence::SettingsRepository* settings = nullptr;
    platform::LocalEngineLock* lock = nullptr;
    EngineConnection* connection = nullptr;
    EngineRelaySecrets* relay = nullptr;
    // Calls back once the server configuration's first fetch has ended; may never call.
    std::function<void(std::function<void()>)> awaitRelayConfig;
    std::vector<std::string> recentHosts;
    int relayConfigWaitMs = 4000;
  };

  explicit EngineHostController(Deps deps);

  const EngineHostState& state() const { return state_; }
  Broadcast<EngineHostState>& changes() { return changes_; }
  ConnectionMode effectiveMode() const { return ConnectionMode::localProcess; }

  void bootstrap(std::function<void(bool)> done = {});
  void startLocal(std::function<void(bool)> done = {});
  void restartEngine(std::function<void(bool)> done = {});
  void stopLocal(std::function<void()> done = {});
  void restartForRelayIfNeeded(std::function<void(bool)> done = {});
  void setLanAccess(bool value);
  void setOscControl(std::optional<bool> enabled, std::optional<int> port, std::optional<bool> allowNetwork);
  void refreshLocalAvailability();

  static constexpr const char* kBlockedText =
      "Another Quillmere Vuduvu window on this computer is already running the audio engine. Audio editing and "
      "livestreaming are exclusive per computer. Close the other window, then try again.";

 private:
  bool requireLocal();
  void rememberPorts(const EngineTarget& target);
  void update(const std::function<void(EngineHostState&)>& change);
  bool engineRunning() const;

  Deps deps_;
  EngineHostState state_;
  Broadcast<EngineHostState> changes_;
  QObject context_;
};

enum class EngineExitAction { none, stopProcess, stopBuiltIn };
EngineExitAction exitEngineAction(ConnectionMode mode, bool lockHeld, SupervisorState state);

// The app's exit steps, each guarded so one failure never skips the next; done runs once
// the engine is stopped (at most the supervisor's 2 s grace).
struct AppShutdown {
  std::function<void()> endFeaturesForExit;
  std::function<void()> saveWindowGeometry;
  std::function<ConnectionMode()> connectionMode;
  platform::LocalEngineLock* lock = nullptr;
  EngineSupervisor* supervisor = nullptr;
  EngineConnection* connection = nullptr;
  void run(std::function<void()> done = {});
};

}  // namespace qm::connection
