// The recording-start gate and the inbound path of the connection base, over a transport
// that records what it is asked to send.

#include <gtest/gtest.h>

#include "connection/guarded_engine_connection.h"
#include "protocol/message_type.h"
#include "test_support.h"

using namespace qm::connection;
using namespace qm::protocol;

namespace {

class RecordingTransport : public EngineConnectionBase {
 public:
  RecordingTransport() : EngineConnectionBase([this](const std::string& l) { logLines.push_back(l); }) {}
  void connect() override { up = true; }
  void disconnect() override { up = false; }
  bool send(const Frame& f) override {
    if (up) sent.push_back(f);
    return up;
  }
  void onProtocolMismatch() override { ++mismatches; }

  std::vector<std::string> sentNames() const {
    std::vector<std::string> out;
    for (const auto& f : sent) out.emplace_back(messageTypeName(*messageTypeFromId(f[0])));
    return out;
  }
  bool up = true;
  int mismatches = 0;
  std::vector<Frame> sent;
  std::vector<std::string> logLines;
};

class FakePolicy : public CallRecordingPolicy {
 public:
  bool call = true;
  bool recordingAllowed = false;
  bool onCall() override { return call; }
  bool check(std::string_view name) override {
    return recordingAllowed || !RecordingStartGate::guardedTypeNames().count(name);
  }
};

struct GateRig {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<RecordingStartGate> gate = std::make_shared<RecordingStartGate>();
  std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
  GuardedEngineConnection conn{transport, gate};
  std::vector<std::string> refused;
  GateRig() {
    gate->refusals.listen([this](const std::string& n) { refused.push_back(n); });
  }
  void engineReports(uint32_t caps) {
    S2C_CallAudioBridgeState s;
    s.capabilities = caps;
    const Frame f = s.encode();
    transport->handleControlBytes(f);
  }
};

}  // namespace

TEST(RecordingStartGate, DecidesCaptureCommandsDuringACall) {
  struct Case {
    const char* what;
    bool policy, allowed, shared;
    uint32_t caps;
    const char* command;
    std::vector<std::string> sent;
    bool refusedAsShared;
  };
  const Case cases[] = {
      {"no policy", false, false, false, 0x2000, "C2S_StartRecording", {"C2S_StartRecording"}, false},
      {"call forbids", true, false, false, 0, "C2S_StartRecording", {}, false},
      {"call forbids, unguarded passes", true, false, false, 0, "C2S_SetTrackMuted", {"C2S_SetTrackMuted"}, false},
      {"allowed, no grant bit", true, true, false, 0, "C2S_InsertAndRecord", {"C2S_InsertAndRecord"}, false},
      {"allowed with grant bit", true, true, false, 0x2000, "C2S_InsertAndRecord",
       {"C2S_CallRecordingGrant", "C2S_InsertAndRecord"}, false},
      {"engine shared", true, true, true, 0x2000, "C2S_InsertAndRecord", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GateRig s;
    if (c.policy) s.gate->policy = s.policy;
    s.policy->recordingAllowed = c.allowed;
    const bool shared = c.shared;
    s.gate->engineShared = [shared] { return shared; };
    s.engineReports(c.caps);
    EXPECT_EQ(s.gate->engineCapabilities, c.caps);

    const FieldMap fields = std::string(c.command) == "C2S_SetTrackMuted"
                                ? FieldMap{{"trackIndex", 0}, {"value", true}}
                                : FieldMap{};
    EXPECT_EQ(s.conn.sendCommand(c.command, fields), !c.sent.empty());
    EXPECT_EQ(s.transport->sentNames(), c.sent);
    if (c.sent.size() == 2) {
      auto grant = C2S_CallRecordingGrant::decode(ByteView(s.transport->sent[0]).subspan(5));
      ASSERT_TRUE(grant);
      EXPECT_EQ(grant->ttlMs, 5000u);
    }
    EXPECT_EQ(s.refused, c.refusedAsShared ? std::vector<std::string>{c.command} : std::vector<std::string>{});
  }
}

TEST(RecordingStartGate, RawFramesAndTypedMessagesTakeTheSameRoad) {
  GateRig s;
  s.gate->policy = s.policy;
  EXPECT_FALSE(s.conn.send(C2S_StartRecording{}.encode())) << "first byte 72 is StartRecording";
  EXPECT_FALSE(s.conn.sendMessage(C2S_StartRecording{}));
  EXPECT_TRUE(s.gate->allowsFrame({}));
  EXPECT_TRUE(s.conn.sendMessage(C2S_RequestFullState{}));
  EXPECT_EQ(GuardedEngineConnection::unwrap(&s.conn), s.transport.get());
  EXPECT_EQ(GuardedEngineConnection::unwrap(s.transport.get()), s.transport.get());
  for (uint8_t id : {37, 48, 72, 78, 117, 170, 202, 203, 220, 221, 247, 254}) EXPECT_TRUE(RecordingStartGate::isGuardedId(id));
  EXPECT_EQ(RecordingStartGate::guardedTypeNames().size(), 12u);
}

TEST(RecordingStartGate, LoopbackBindAddresses) {
  for (const char* yes : {"  LOCALHOST ", "127.0.0.1", "127.10.20.30", "::1", "[::1]"}) EXPECT_TRUE(isLoopbackBindAddress(yes)) << yes;
  for (const char* no : {"127.1", "0.0.0.0", "192.168.1.2"}) EXPECT_FALSE(isLoopbackBindAddress(no)) << no;

  // Without a remote target, the bind address decides whether other computers reach the engine.
  RecordingTransport local;
  EXPECT_FALSE(engineIsShared(local, "127.0.0.1"));
  EXPECT_TRUE(engineIsShared(local, "0.0.0.0"));
}

TEST(EngineConnectionBase, InboundGarbageIsLoggedAndDropped) {
  RecordingTransport t;
  int received = 0;
  t.allMessages().listen([](const MessagePtr&) { throw std::runtime_error("boom"); });
  t.allMessages().listen([&](const MessagePtr&) { ++received; });

  t.handleTextMessage();
  t.handleControlBytes(std::vector<uint8_t>{60, 9, 0, 0, 0, 1});  // length field says 9, one byte follows
  ProtocolVersionMsg v;
  v.version = 21;
  t.handleControlBytes(v.encode());
  EXPECT_EQ(received, 1) << "the second listener still runs after the first threw";
  EXPECT_EQ(t.mismatches, 1);
  EXPECT_EQ(t.state().serverProtocolVersion, 21);

  const std::vector<std::string> expected = {
      "dropping non-binary inbound message", "dropping malformed or unrecognized frame (6 bytes)",
      "protocol version mismatch: engine 21, client 22", "listener threw while handling ProtocolVersionMsg: boom"};
  EXPECT_EQ(t.logLines, expected);

  EXPECT_FALSE(t.sendCommand("S2C_MeterUpdate"));
  EXPECT_EQ(t.logLines.back(), "sendCommand(S2C_MeterUpdate): not a client command; dropped");
  EXPECT_FALSE(t.sendCommand("C2S_SetTrackGain", {{"trackIndex", 1}}));
  EXPECT_NE(t.logLines.back().find("sendCommand(C2S_SetTrackGain): invalid payload: "), std::string::npos);
}

TEST(EngineConnectionBase, UploadEdgeCases) {
  RecordingTransport t;
  t.setUploadTimeoutMs(50);
  std::vector<UploadResult> results;
  t.uploadAudioFile("empty.wav", {}, [&](const UploadResult& r) { results.push_back(r); });
  ASSERT_EQ(t.sent.size(), 1u);
  auto chunk = C2S_UploadAudioChunk::decode(ByteView(t.sent[0]).subspan(5));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->totalChunks, 1u);
  EXPECT_TRUE(chunk->data.empty());

  t.uploadAudioFile("slow.wav", {1, 2, 3}, [&](const UploadResult& r) { results.push_back(r); });
  ASSERT_TRUE(qmtest::waitUntil([&] { return results.size() == 2; }, 2000));
  EXPECT_EQ(results[0].error, "upload timed out");
  EXPECT_EQ(results[1].error, "upload timed out");
  EXPECT_EQ(t.pendingUploadCount(), 0u);
}

TEST(Broadcast, CancelAndCloseDuringAPublication) {
  Broadcast<int> stream;
  std::vector<std::string> heard;
  int second = 0;
  stream.listen([&](int v) {
    heard.push_back("a" + std::to_string(v));
    stream.cancel(second);
  });
  second = stream.listen([&](int v) { heard.push_back("b" + std::to_string(v)); });
  stream.listen([&](int v) {
    heard.push_back("c" + std::to_string(v));
    if (v == 2) stream.close();
  });
  stream.listen([&](int v) { heard.push_back("d" + std::to_string(v)); });
  stream.publish(1);
  stream.publish(2);
  stream.publish(3);
  EXPECT_EQ(heard, (std::vector<std::string>{"a1", "c1", "d1", "a2", "c2"}));
  EXPECT_TRUE(stream.closed());
  EXPECT_EQ(stream.listenerCount(), 0u);
  EXPECT_EQ(stream.listen([&](int) { heard.push_back("late"); }), 0) << "a closed stream takes no listeners";
  stream.publish(4);
  EXPECT_EQ(heard.size(), 5u);
}
