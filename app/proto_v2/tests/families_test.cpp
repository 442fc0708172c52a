// Body layouts of the sys, stat, toy, ctl, sig, audio and safety families: sizes, limits,
// bitmaps, enumeration and bool bytes.

#include <gtest/gtest.h>

#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"
#include "test_util.h"

namespace qm::proto_v2 {
namespace {

using json_form::bytesFromHex;
using json_form::hex;

TEST(Families, FixedSizes) {
  SafetyRecordingStop stopWithKind(1, RecKind::screen);
  SafetyAgeState ageWithTime(1, true, 5, false);
  SysPong pongWithTime(1, 2);
  const struct { const char* what; const Message& m; size_t size; } cases[] = {
      {"ping", SysPing(1), 8},
      {"pong", SysPong(1, std::nullopt), 9},
      {"pong with peerTimeMs", pongWithTime, 17},
      {"ack", SysAck(), 5},
      {"ok", SysOk(), 5},
      {"error, empty texts", SysError(), 14},
      {"flow", SysFlow(), 6},
      {"draining", SysDraining(), 5},
      {"refresh", SysRefreshMember(), 4},
      {"hello, empty texts", SysHello(), 11},
      {"welcome, empty texts and lists", SysWelcome(), 49 + 4},
      {"stat", StatNet(), 8},
      {"toy refusal", ToyRejected(), 5},
      {"joined, empty texts and lists", CtlJoined(), 35 + 16 + 9},
      {"roster", CtlRoster(), 12},
      {"lean bind", CtlLeanBind(1, 2, s(""), Bytes(32), Bytes(64)), 103},
      {"lean room", CtlLeanRoom(), 8},
      {"roster generation", CtlRosterGen(), 8},
      {"refine", SigRefine(), 8},
      {"audio frame, empty payload", AudioFrame(), 23},
      {"publish", AudioPublish(), 7},
      {"listening", AudioListening(), 9},
      {"set format", AudioSetFormat(), 3},
      {"stop", AudioStop(), 2},
      {"recording start", SafetyRecordingStart(), 3},
      {"recording stop", SafetyRecordingStop(), 3},
      {"recording stop with kind", stopWithKind, 4},
      {"age state", SafetyAgeState(), 7},
      {"age state with time", ageWithTime, 15},
      {"report answer", SafetyReportRsp(), 15},
      {"recording state", SafetyRecordingState(), 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.bodyLength(), c.size) << c.what;
    EXPECT_EQ(body(c.m).size(), c.size) << c.what;
  }
  EXPECT_EQ(hex(body(stopWithKind)), "01010002");
  EXPECT_EQ(hex(body(SafetyRecordingStop(1, std::nullopt))), "000100");
}

TEST(Families, ChosenBodies) {
  SysHello hello(2, 2, 1, s("1.0.6+12"), 0, AuthKind::account, s("tok"), std::nullopt, std::nullopt);
  EXPECT_EQ(hex(body(hello)), "00020201" "08312e302e362b3132" "00000000" "06" "03746f6b");
  // A pong carries the ping's eight bytes unchanged after a bitmap byte 00.
  EXPECT_EQ(hex(body(SysPong(0x0102030405060708ull, std::nullopt))), "00" "0807060504030201");
  SafetyReport bare(1, s("u"), s("s"), ReportKind::chat, std::nullopt, ReportReason::spam, std::nullopt, std::nullopt);
  EXPECT_EQ(hex(body(bare)), "00" "01000000" "0175" "0173" "01" "06");
  SafetyReport full = bare;
  full.messageId = s("m");
  full.details = s("d");
  full.createdAtMs = 1;
  EXPECT_EQ(body(full)[0], 7);
}

TEST(Families, LimitsOnBothSides) {
  ResumeInfo seventeen(Bytes{}, std::vector<uint32_t>(17));
  SysHello hello;
  hello.resume = seventeen;
  CtlJoined joined;
  joined.peers.resize(257);
  std::vector<BlockedUser> blocks(5000);
  const struct { const char* what; std::function<MessagePtr()> make; const char* fault; } cases[] = {
      {"hello, 17 sequence numbers", [&] { return std::make_shared<SysHello>(hello); }, "TooLong:17:16"},
      {"joined, 257 peers", [&] { return std::make_shared<CtlJoined>(joined); }, "TooLong:257:256"},
      {"toy body 8192", [] { return std::make_shared<ToyMsg>(1, ToyKind::ctrl, std::nullopt, Bytes(8192)); }, ""},
      {"toy body 8193", [] { return std::make_shared<ToyMsg>(1, ToyKind::ctrl, std::nullopt, Bytes(8193)); },
       "TooLong:8193:8192"},
      {"sig key of 15", [] { return std::make_shared<SigIceRestart>(1, s("p"), Bytes(15)); }, "TooLong:15:16"},
      {"lean 4096", [] { return std::make_shared<SigLean>(1, s("p"), Bytes(16), 0, Bytes(4096)); }, ""},
      {"lean 4097", [] { return std::make_shared<SigLean>(1, s("p"), Bytes(16), 0, Bytes(4097)); },
       "TooLong:4097:4096"},
      {"terms 60000", [] { return std::make_shared<SafetyTerms>(1, s("v"), std::nullopt, s(std::string(60000, 't'))); },
       ""},
      {"terms 60001",
       [] { return std::make_shared<SafetyTerms>(1, s("v"), std::nullopt, s(std::string(60001, 't'))); },
       "TooLong:60001:60000"},
      {"blocks 5000", [&] { return std::make_shared<SafetyBlocks>(1, blocks); }, ""},
      {"blocks 5001",
       [&] {
         auto more = blocks;
         more.emplace_back();
         return std::make_shared<SafetyBlocks>(1, more);
       },
       "TooLong:5001:5000"},
      {"details 500",
       [] {
         return std::make_shared<SafetyReport>(1, s("u"), s("s"), ReportKind::chat, std::nullopt, ReportReason::spam,
                                               s(std::string(500, 'd')), std::nullopt);
       },
       ""},
      {"details 501",
       [] {
         return std::make_shared<SafetyReport>(1, s("u"), s("s"), ReportKind::chat, std::nullopt, ReportReason::spam,
                                               s(std::string(501, 'd')), std::nullopt);
       },
       "TooLong:501:500"},
      {"dsp of any length", [] { return std::make_shared<CtlAdminDsp>(1, 2, s("t"), s(std::string(60000, 'x'))); }, ""},
  };
  for (const auto& c : cases) {
    const MessagePtr m = c.make();
    Bytes frame;
    EXPECT_EQ(faultOf([&] { frame = encodeFrame(*m, 0); }), c.fault) << c.what;
    if (!frame.empty()) {
      EXPECT_TRUE(*parseFrame(*frames(frame).begin()) == *m) << c.what;
    }
  }
  // Readers refuse the same counts.
  Bytes lean = body(SigLean(1, s("p"), Bytes(16), 0, Bytes(4096)));
  lean.insert(lean.end() - 4096, 0);  // one more payload byte ...
  lean[lean.size() - 4097 - 2] = 0x81;  // ... and a count of 4097 (81 20)
  lean[lean.size() - 4097 - 1] = 0x20;
  EXPECT_EQ(faultOf([&] { parseBody(2, 13, lean); }), "TooLong:4097:4096");
}

TEST(Families, RecordBitmapsAreStrictMessageBitmapsLenient) {
  CtlPeerJoined joinedPeer;
  Bytes b = body(joinedPeer);
  b[2] = 0x08;  // the Peer's bitmap, right after roomSlot
  EXPECT_EQ(faultOf([&] { parseBody(1, 4, b); }), "BadBitmap");
  b[2] = 0x04;  // bit 2: the 32-byte lean key follows the flag
  b.insert(b.end(), 32, 0x5A);
  EXPECT_EQ(dynamic_cast<const CtlPeerJoined&>(*parseBody(1, 4, b)).peer.leanKey, Bytes(32, 0x5A));

  Bytes joined = body(CtlJoined());
  joined[0] |= 0x08;
  EXPECT_TRUE(*parseBody(1, 2, joined) == CtlJoined());
  Bytes welcome = body(SysWelcome());
  welcome[0] |= 0xE0;
  EXPECT_TRUE(*parseBody(0, 2, welcome) == SysWelcome());

  Bytes patch = body(CtlSettingsPatch());
  patch.back() = 0x08;  // SettingsPatch has three optional fields
  EXPECT_EQ(faultOf([&] { parseBody(1, 9, patch); }), "BadBitmap");
}

TEST(Families, EnumerationAndBoolBytes) {
  const struct { uint8_t family, type; Bytes b; const char* fault; } cases[] = {
      {3, 8, {1, 0, 0}, "BadEnum:Codec:0"},
      {3, 8, {1, 0, 6}, ""},
      {3, 8, {1, 0, 7}, "BadEnum:Codec:7"},
      {3, 7, {1, 0, 3}, "BadEnum:AudioFormat:3"},
      {0, 9, {0, 2, 0, 0, 0, 0}, "BadEnum:FlowState:2"},
      {5, 13, cat({{1, 1, 0, 1, 1, 0x61, 0}, Bytes(8), {0, 2}}), "BadEnum:RecReason:2"},
      {5, 7, {1, 0, 0, 0, 0, 2}, "BadBool:2"},
      {6, 2, {0, 1, 0, 5, 200}, ""},  // the refusal reason is a plain number
      {2, 13, cat({{1, 0, 0}, Bytes(16), {9, 0}}), ""},  // the lean op is a plain number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faultOf([&] { parseBody(c.family, c.type, c.b); }), c.fault) << int(c.family) << "/" << int(c.type);
  }
  const auto refine = parseBody(2, 5, {1, 0, 0, 0xEE, 1, 2, 3, 4});
  EXPECT_EQ(dynamic_cast<const SigRefine&>(*refine).value1, -18);
  const auto frame = parseBody(3, 1, Bytes(23 + 100, 1));
  EXPECT_EQ(dynamic_cast<const AudioFrame&>(*frame).payload, Bytes(100, 1));
  EXPECT_EQ(faultOf([&] { parseBody(3, 1, Bytes(22, 1)); }), "Truncated");
}

}  // namespace
}  // namespace qm::proto_v2
