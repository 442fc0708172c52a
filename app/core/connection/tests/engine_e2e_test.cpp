// The supervisor starts the real engine program on the null audio device; the WebSocket
// connection shakes hands with it, sends a command, and the supervisor stops it again.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <optional>

#include "connection/supervisor/engine_supervisor.h"
#include "connection/ws_engine_connection.h"
#include "protocol/message_type.h"
#include "test_support.h"

using namespace qm::connection;
using namespace qm::protocol;
using qmtest::waitUntil;

TEST(EngineEndToEnd, StartHandshakeCommandStop) {
  QTemporaryDir dir;
  const QByteArray d = dir.path().toUtf8();
  qmtest::isolateEngineEnvironment(d, "appconn");

  EngineSupervisor sup;
  EngineLaunchOptions o;
  o.enginePath = QM_ENGINE_PROGRAM;
  o.controlPort = 0;
  o.telemetryPort = 0;
  o.dataDir = (d + "/engine-data").toStdString();
  o.extraArgs = {"--null-audio"};
  const auto started = sup.start(o);
  ASSERT_TRUE(started) << sup.status().toString();
  std::optional<bool> ready;
  sup.waitUntilReady([&](bool r) { ready = r; });
  ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }, 15000));
  ASSERT_TRUE(*ready) << sup.outputLog().tail().toStdString();
  const EngineTarget target = *sup.status().target;

  std::vector<std::string> log;
  WsEngineConnection conn(target, [&](const std::string& l) { log.push_back(l); });
  std::vector<MessagePtr> control;
  conn.messages().listen([&](const MessagePtr& m) { control.push_back(m); });
  conn.connect();
  const bool linked = waitUntil([&] { return conn.state().protocolVersionOk.has_value() || conn.state().status == ConnectionStatus::failed; }, 8000);
  // A refused upgrade is a failure of the engine program, never a reason to skip.
  ASSERT_TRUE(linked) << conn.state().toString();
  ASSERT_EQ(conn.state().status, ConnectionStatus::connected) << conn.state().toString();
  EXPECT_EQ(conn.state().status, ConnectionStatus::connected);
  EXPECT_EQ(conn.state().protocolVersionOk, true);
  EXPECT_EQ(conn.state().serverProtocolVersion, 22);
  EXPECT_TRUE(waitUntil([&] { return conn.state().telemetryConnected; }));

  // A command the engine handles is answered on the control channel with the device list; an
  // error in its place fails the test.
  const size_t before = control.size();
  ASSERT_TRUE(conn.sendCommand("C2S_RequestDeviceList"));
  std::optional<MessageType> answer;
  EXPECT_TRUE(waitUntil([&] {
    for (size_t i = before; i < control.size(); ++i)
      if (control[i]->type() == MessageType::S2C_DeviceList || control[i]->type() == MessageType::S2C_Error) {
        answer = control[i]->type();
        return true;
      }
    return false;
  }, 10000)) << "no answer to the request; " << control.size() << " control messages";
  EXPECT_EQ(answer, MessageType::S2C_DeviceList) << "the engine answered a handled request with an error";
  EXPECT_EQ(conn.state().status, ConnectionStatus::connected);

  // A wrong token is refused at the upgrade: the link fails once and does not retry.
  EngineTarget wrong = target;
  wrong.token = std::string(64, '0');
  WsEngineConnection refused(wrong, {});
  refused.connect();
  ASSERT_TRUE(waitUntil([&] { return refused.state().status == ConnectionStatus::failed; }, 5000)) << refused.state().toString();
  EXPECT_EQ(refused.state().lastError, "Access denied: check the connection token");

  const qint64 pid = *sup.status().pid;
  bool stopped = false;
  sup.stop([&] { stopped = true; });
  ASSERT_TRUE(waitUntil([&] { return stopped; }, 3000));
  EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 1000));
  EXPECT_TRUE(waitUntil([&] { return conn.state().status == ConnectionStatus::reconnecting; }, 3000));
  conn.disconnect();
  for (const auto& l : log) EXPECT_EQ(l.find(*target.token), std::string::npos) << l;
}
