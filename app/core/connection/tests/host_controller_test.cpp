// The host controller starting the fake engine program and pointing the real WebSocket
// connection at the ports its ready line names.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

#include "connection/guarded_engine_connection.h"
#include "connection/host/engine_host_controller.h"
#include "connection/ws_engine_connection.h"
#include "test_support.h"

using namespace qm::connection;
using qmtest::waitUntil;

namespace {

struct HostRig {
  QTemporaryDir dir;
  qm::persistence::MemoryKeyValueStore store;
  qm::persistence::SettingsRepository settings{store};
  qm::platform::FileLocalEngineLock lock{dir.filePath("engine.lock").toStdString()};
  std::shared_ptr<WsEngineConnection> ws = std::make_shared<WsEngineConnection>(EngineTarget{}, LogFn{});
  GuardedEngineConnection conn{ws, std::make_shared<RecordingStartGate>()};
  EngineRelaySecrets relay;
  std::unique_ptr<EngineSupervisor> sup;
  std::unique_ptr<EngineHostService> service;
  std::unique_ptr<EngineHostController> controller;

  explicit HostRig(int readyTimeoutMs = 5000, std::string enginePath = QM_FAKE_ENGINE) {
    EngineSupervisor::Config config;
    config.appFolder = [this] { return std::optional<QString>(dir.path()); };
    config.readyTimeoutMs = readyTimeoutMs;
    sup = std::make_unique<EngineSupervisor>(config);
    service = std::make_unique<EngineHostService>(conn, sup.get(), nullptr, &relay, dir.filePath("data").toStdString());
    settings.update([&](qm::persistence::AppSettings s) {
      s.enginePath = enginePath;
      return s;
    });
    EngineHostController::Deps deps;
    deps.service = service.get();
    deps.settings = &settings;
    deps.lock = &lock;
    deps.connection = &conn;
    deps.relay = &relay;
    controller = std::make_unique<EngineHostController>(deps);
  }
  std::optional<bool> bootstrap() {
    std::optional<bool> result;
    controller->bootstrap([&](bool ok) { result = ok; });
    waitUntil([&] { return result.has_value(); }, 8000);
    return result;
  }
};

struct ScopedEnv {
  QByteArray name;
  ScopedEnv(const char* n, const QByteArray& v) : name(n) { qputenv(n, v); }
  ~ScopedEnv() { qunsetenv(name.constData()); }
};

}  // namespace

TEST(EngineHostController, StartConnectsToTheReadyLinePortsAndExitStopsTheEngine) {
  qunsetenv("QUILLMERE_ENGINE_PATH");
  qmtest::FakeChannel control, telemetry;
  const QByteArray ready = "DAW_READY {\"controlPort\":" + QByteArray::number(control.port()) +
                           ",\"telemetryPort\":" + QByteArray::number(telemetry.port()) + ",\"httpPort\":9850}";
  ScopedEnv env("FAKE_ENGINE_READY", ready);
  HostRig r;
  ASSERT_EQ(r.bootstrap(), true) << r.controller->state().message;
  EXPECT_EQ(r.controller->state().message, "Engine started.");
  EXPECT_FALSE(r.controller->state().isError);
  ASSERT_TRUE(waitUntil([&] { return control.frames.size() >= 3 && r.conn.state().telemetryConnected; }));
  EXPECT_EQ(r.conn.state().status, ConnectionStatus::connected);
  EXPECT_EQ(r.ws->target().httpPort, 9850);
  EXPECT_EQ(r.ws->target().token, r.sup->status().target->token);
  EXPECT_EQ(QByteArray::fromStdString(*r.ws->target().token), control.tokenHeaders.back());
  EXPECT_EQ(r.settings.current().localControlPort, control.port()) << "ports that worked are remembered";

  const qint64 pid = *r.sup->status().pid;
  bool done = false;
  AppShutdown exit{{}, {}, [] { return ConnectionMode::localProcess; }, &r.lock, r.sup.get(), &r.conn};
  exit.run([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }, 3000));
  EXPECT_EQ(r.sup->status().state, SupervisorState::stopped);
  EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 1000)) << "engine still runs";
}

TEST(EngineHostController, FailedStartsSayWhy) {
  qunsetenv("QUILLMERE_ENGINE_PATH");
  struct Case {
    const char* exitCode;
    const char* enginePath;
    const char* message;
  };
  const Case cases[] = {
      {"3", QM_FAKE_ENGINE,
       "Another Quillmere engine is already running on this computer. Close it, or connect to it as a remote host."},
      {nullptr, QM_FAKE_ENGINE, "The audio engine did not start."},
      {nullptr, "/nonexistent/engine", "Audio engine files are missing. Reinstall Quillmere Vuduvu."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::optional<ScopedEnv> exit;
    if (c.exitCode) exit.emplace("FAKE_ENGINE_EXIT", c.exitCode);
    HostRig r(300, c.enginePath);
    EXPECT_EQ(r.bootstrap(), false);
    EXPECT_EQ(r.controller->state().message, c.message);
    EXPECT_TRUE(r.controller->state().isError);
    EXPECT_TRUE(r.controller->state().startFailed);
    EXPECT_FALSE(r.controller->state().busy);
  }
}

TEST(EngineHostController, AnotherWindowHoldingTheLockBlocksTheStart) {
  HostRig r;
  qm::platform::FileLocalEngineLock other(r.dir.filePath("engine.lock").toStdString());
  ASSERT_TRUE(other.tryAcquire());
  EXPECT_EQ(r.bootstrap(), false);
  EXPECT_TRUE(r.controller->state().localBlocked);
  EXPECT_EQ(r.controller->state().message, EngineHostController::kBlockedText);
  EXPECT_EQ(r.sup->status().state, SupervisorState::stopped) << "no engine was started";
  other.release();
  r.controller->refreshLocalAvailability();
  EXPECT_FALSE(r.controller->state().localBlocked);
  EXPECT_EQ(r.controller->state().message, "");
  EXPECT_FALSE(r.controller->state().isError);

  // Settings that change nothing restart nothing.
  const auto before = r.settings.current();
  r.controller->setOscControl(std::nullopt, 80, std::nullopt);
  r.controller->setLanAccess(before.lanAccess);
  EXPECT_EQ(r.settings.current(), before);
  EXPECT_EQ(exitEngineAction(ConnectionMode::localProcess, true, SupervisorState::stopped), EngineExitAction::none);
  EXPECT_EQ(exitEngineAction(ConnectionMode::localFfi, true, SupervisorState::stopped), EngineExitAction::stopBuiltIn);
  EXPECT_EQ(exitEngineAction(ConnectionMode::localFfi, true, SupervisorState::restarting), EngineExitAction::stopProcess);
}
