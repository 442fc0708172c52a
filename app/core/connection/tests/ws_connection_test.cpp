// The WebSocket transport against an in-process fake engine on real loopback sockets.

#include <gtest/gtest.h>

#include <QTcpServer>

#include "connection/ws_engine_connection.h"
#include "protocol/message_type.h"
#include "test_support.h"

using namespace qm::connection;
using namespace qm::protocol;
using qmtest::waitUntil;

namespace {

struct Fixture {
  qmtest::FakeChannel control, telemetry;
  std::vector<std::string> logLines;
  std::unique_ptr<WsEngineConnection> conn;

  explicit Fixture(std::optional<std::string> token = "tok3n", WsTimings timings = {}) {
    EngineTarget t;
    t.controlPort = control.port();
    t.telemetryPort = telemetry.port();
    t.token = std::move(token);
    conn = std::make_unique<WsEngineConnection>(t, [this](const std::string& l) { logLines.push_back(l); }, timings);
  }
  bool logged(const std::string& part) const {
    for (const auto& l : logLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

EngineTarget targetOn(quint16 control, quint16 telemetry) {
  EngineTarget t;
  t.controlPort = control;
  t.telemetryPort = telemetry;
  t.token = "secret-token";
  return t;
}

}  // namespace

TEST(EngineTarget, AddressesAndTextForm) {
  EngineTarget t;
  t.host = "[::1]";
  EXPECT_EQ(t.controlUri(), "ws://[::1]:39999");
  t.token = "abc";
  EXPECT_EQ(t.telemetryUri(), "ws://[::1]:40000?token=abc");
  EXPECT_EQ(t.toString(), "EngineTarget([::1]:39999/40000, http 9846, token: ***)");
  EXPECT_EQ(describeSocketError("failed (ws://h:1?token=abc) x"), "failed (ws://h:1?token=***) x");
}

TEST(WsEngineConnection, HandshakeOnControlOnlyThenCommandsFlow) {
  Fixture f;
  std::vector<ConnectionSnapshot> states;
  f.conn->connectionStates([&](const ConnectionSnapshot& s) { states.push_back(s); });
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].status, ConnectionStatus::idle);

  f.conn->connect();
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::connecting);
  ASSERT_TRUE(waitUntil([&] { return f.control.frames.size() >= 3 && f.conn->state().telemetryConnected; }));
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::connected);
  EXPECT_TRUE(f.conn->state().everConnected);

  const std::vector<MessageType> expected = {MessageType::ProtocolVersion, MessageType::C2S_RequestFullState,
                                             MessageType::C2S_RequestNetworkInfo};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(uint8_t(f.control.frames[i][0]), messageTypeId(expected[i]));
  EXPECT_EQ(qmtest::decode(f.control.frames[0])->toString(), "ProtocolVersionMsg(version: 22)");
  // The token travels in the query and in the upgrade header.
  EXPECT_NE(f.control.requestUrls[0].indexOf("token=tok3n"), -1);
  EXPECT_EQ(f.control.tokenHeaders[0], "tok3n");

  EXPECT_TRUE(f.conn->sendCommand("C2S_SetTrackGain", {{"trackIndex", 1}, {"value", 0.5}}));
  ASSERT_TRUE(waitUntil([&] { return f.control.frames.size() == 4; }));
  EXPECT_EQ(uint8_t(f.control.frames[3][0]), messageTypeId(MessageType::C2S_SetTrackGain));
  qmtest::spin(100);
  EXPECT_TRUE(f.telemetry.frames.empty()) << "nothing is ever sent on telemetry";

  // Telemetry messages reach allMessages but not messages; control ones reach both.
  int control = 0, all = 0;
  f.conn->messages().listen([&](const MessagePtr&) { ++control; });
  f.conn->allMessages().listen([&](const MessagePtr&) { ++all; });
  S2C_MeterUpdate meter;
  f.telemetry.sendToAll(meter);
  ProtocolVersionMsg v;
  v.version = 22;
  f.control.sendToAll(v);
  ASSERT_TRUE(waitUntil([&] { return all == 2; }));
  EXPECT_EQ(control, 1);
  EXPECT_EQ(f.conn->state().protocolVersionOk, true);

  // Telemetry going away leaves the control link connected.
  f.telemetry.closeAll();
  ASSERT_TRUE(waitUntil([&] { return !f.conn->state().telemetryConnected; }));
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::connected);
  EXPECT_FALSE(f.logged("tok3n")) << "the token never reaches the log";
}

TEST(WsEngineConnection, RefusedUpgrades) {
  struct Case {
    int status;
    ConnectionStatus end;
    std::string error;
    bool retries;
  };
  const Case cases[] = {
      {401, ConnectionStatus::failed, "Access denied: check the connection token", false},
      {403, ConnectionStatus::failed, "Access denied: check the connection token", false},
      {426, ConnectionStatus::reconnecting, "The engine refused the connection (upgrade required)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    qmtest::RefusingServer control(c.status), telemetry(c.status);
    WsTimings fast;
    fast.initialDelayMs = 50;
    fast.maxDelayMs = 100;
    std::vector<std::string> log;
    WsEngineConnection conn(targetOn(control.port(), telemetry.port()), [&](const std::string& l) { log.push_back(l); },
                            fast);
    conn.connect();
    ASSERT_TRUE(waitUntil([&] { return conn.state().lastError == c.error; }))
        << conn.state().toString() << " " << (log.empty() ? "" : log.back());
    if (c.retries) {
      EXPECT_TRUE(waitUntil([&] { return control.connections >= 3; }, 60000));
      EXPECT_EQ(conn.state().status, c.end);
    } else {
      qmtest::spin(600);  // a retry would come within 50 ms
      EXPECT_EQ(conn.state().status, c.end);
      EXPECT_EQ(control.connections, 1) << "no retry storm after a refused token";
      EXPECT_FALSE(conn.isActive());
      EXPECT_LE(telemetry.connections, 1);
    }
    for (const auto& l : log) EXPECT_EQ(l.find("secret-token"), std::string::npos) << l;
  }
}

TEST(WsEngineConnection, AnEngineThatIsDownIsReportedAsRefused) {
  // A loopback port that nothing listens on.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  WsEngineConnection conn(targetOn(closedPort, closedPort), {});
  std::vector<std::string> errors;
  conn.snapshots().listen([&](const ConnectionSnapshot& s) {
    if (s.lastError) errors.push_back(*s.lastError);
  });
  conn.connect();
  ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, 30000)) << conn.state().toString();
  EXPECT_EQ(errors.front(), "Connection refused");
  EXPECT_EQ(conn.state().status, ConnectionStatus::reconnecting);
  conn.disconnect();
}

TEST(WsEngineConnection, UnreachableEngineBacksOffAndCounts) {
  qmtest::RefusingServer control(426), telemetry(426);
  WsTimings fast;
  fast.initialDelayMs = 100;
  fast.maxDelayMs = 500;
  WsEngineConnection conn(targetOn(control.port(), telemetry.port()), {}, fast);
  std::vector<int> attempts;
  conn.snapshots().listen([&](const ConnectionSnapshot& s) {
    if (attempts.empty() || attempts.back() != s.attempt) attempts.push_back(s.attempt);
  });
  conn.connect();
  ASSERT_TRUE(waitUntil([&] { return control.connections >= 6; }, 60000));
  // Delays 100, 200, 400, 500, 500 between attempts (scaled from 0.5 s to 5 s). A loaded machine
  // can only make them longer, so only the lower bound is checked.
  const std::vector<int> expected = {100, 200, 400, 500, 500};
  for (size_t i = 0; i < expected.size(); ++i) {
    const qint64 gap = control.attemptTimesMs[i + 1] - control.attemptTimesMs[i];
    EXPECT_GE(gap, expected[i] * 9 / 10 - 10) << i;  // coarse timers may fire 5% early
  }
  EXPECT_EQ((std::vector<int>{attempts.begin(), attempts.begin() + 4}), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(WsTimings{}.initialDelayMs, 500);
  EXPECT_EQ(WsTimings{}.maxDelayMs, 5000);
}

TEST(WsEngineConnection, VersionMismatchEndsTheLinkWithoutReconnecting) {
  Fixture f;
  f.control.onClient = [](QWebSocket* c) {
    ProtocolVersionMsg v;
    v.version = 23;
    c->sendBinaryMessage(qmtest::toBytes(v.encode()));
  };
  std::optional<int> seenVersion;
  f.conn->messages().listen([&](const MessagePtr& m) {
    if (auto* v = dynamic_cast<const ProtocolVersionMsg*>(m.get())) seenVersion = v->version;
  });
  bool uploadFailed = false;
  f.conn->connect();
  ASSERT_TRUE(waitUntil([&] { return f.conn->state().status == ConnectionStatus::versionMismatch; }));
  EXPECT_EQ(seenVersion, 23) << "listeners still receive the message";
  EXPECT_EQ(f.conn->state().lastError, "This engine speaks protocol version 23; this app needs 22. Update the app.");
  EXPECT_EQ(f.conn->state().protocolVersionOk, false);
  EXPECT_EQ(f.conn->state().serverProtocolVersion, 23);
  qmtest::spin(1200);
  EXPECT_EQ(f.control.connections, 1);
  f.conn->uploadAudioFile("a.wav", {1, 2}, [&](const UploadResult& r) { uploadFailed = !r.ok; });
  EXPECT_TRUE(uploadFailed);
  f.conn->disconnect();
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::versionMismatch);
}

TEST(WsEngineConnection, UploadsInChunksAndCompletesById) {
  Fixture f;
  f.conn->connect();
  ASSERT_TRUE(waitUntil([&] { return f.conn->isConnected() && f.control.frames.size() == 3; }));

  Bytes file(262145);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7);
  std::vector<UploadResult> results;
  f.conn->uploadAudioFile("take.wav", file, [&](const UploadResult& r) { results.push_back(r); });
  ASSERT_TRUE(waitUntil([&] { return f.control.frames.size() == 5; }));
  std::string uploadId;
  Bytes joined;
  for (int i = 0; i < 2; ++i) {
    auto m = qmtest::decode(f.control.frames[3 + i]);
    auto* chunk = dynamic_cast<const C2S_UploadAudioChunk*>(m.get());
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkIndex, uint32_t(i));
    EXPECT_EQ(chunk->totalChunks, 2u);
    EXPECT_EQ(chunk->name, "take.wav");
    EXPECT_EQ(chunk->data.size(), i == 0 ? 262144u : 1u);
    joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
    uploadId = chunk->uploadId;
  }
  EXPECT_EQ(joined, file);

  S2C_UploadAudioResult other;
  other.uploadId = "someone-else";
  other.ok = true;
  f.control.sendToAll(other);
  S2C_UploadAudioResult mine;
  mine.uploadId = uploadId;
  mine.ok = true;
  mine.importedName = "take (1).wav";
  f.control.sendToAll(mine);
  ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
  qmtest::spin(50);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].importedName, "take (1).wav");

  // The control link dropping fails the upload in flight.
  f.conn->uploadAudioFile("b.wav", {}, [&](const UploadResult& r) { results.push_back(r); });
  f.control.closeAll();
  ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1].error, "connection lost");
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::reconnecting);
  EXPECT_EQ(f.conn->state().lastError, "Connection lost");

  // Not connected: fails at once.
  f.conn->disconnect();
  f.conn->uploadAudioFile("c.wav", {1}, [&](const UploadResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[2].ok);
  EXPECT_EQ(results[2].error, "not connected");
  EXPECT_EQ(f.conn->state().status, ConnectionStatus::idle);
}
