// Body layouts of the administration and live families: bitmaps, limits both ways, fixed
// sizes, enumeration bytes and the frame limit; the reading of admin.rsp and the building of
// presence commands.

#include <gtest/gtest.h>

#include <functional>

#include "proto_v2/admin_presence.h"
#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"
#include "test_util.h"

namespace qm::proto_v2 {
namespace {

using json_form::hex;

// Writes a message without the frame limit, as the writer alone does.
Bytes writeUnframed(const Message& m) {
  Bytes out(m.bodyLength());
  Writer w(out, 0);
  m.write(w);
  out.resize(w.offset());
  return out;
}

TEST(AdminFamily, BitmapsAndSizes) {
  AdminSecretsPut emptyList(1, s("srv"), std::nullopt, std::nullopt, std::vector<ProtoStr>{});
  AdminInvitesCreate onlyNumber2(1, s("srv"), std::nullopt, std::nullopt, 7);
  AdminModRestrict allThree(1, s("s"), s("u"), s("t"), 1, 2, 3);
  AdminModRestrict onlyThird(1, s("s"), s("u"), s("t"), std::nullopt, std::nullopt, 3);
  AdminPresenceCommand bare(1, s("room"), 6, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  AdminTraceSet traceBare(1, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt);
  AdminChatRetentionRun retentionOne(1, true, std::nullopt);
  const struct { const char* what; const Message& m; const char* bodyHex; size_t size; } cases[] = {
      {"secrets, empty list present", emptyList, "04" "01000000" "03737276" "00", 1 + 4 + 4 + 1},
      {"invites, only number2", onlyNumber2, "04" "01000000" "03737276" "07000000", 1 + 4 + 4 + 4},
      {"restrict, all three", allThree, nullptr, 1 + 4 + 2 * 3 + 12},
      {"restrict, only the third", onlyThird, nullptr, 1 + 4 + 2 * 3 + 4},
      {"presence command, no optionals", bare, "00" "01000000" "04726f6f6d" "06", 1 + 4 + 5 + 1},
      {"trace, flag only", traceBare, "00" "01000000" "01", 6},
      {"retention, one flag", retentionOne, "01" "01000000" "01", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.bodyLength(), c.size) << c.what;
    EXPECT_EQ(body(c.m).size(), c.size) << c.what;
    if (c.bodyHex) { EXPECT_EQ(hex(body(c.m)), c.bodyHex) << c.what; }
  }
  EXPECT_EQ(body(allThree)[0], 0x07);
  EXPECT_EQ(body(onlyThird)[0], 0x04);
  // The push kind's byte follows rid.
  EXPECT_EQ(body(AdminPushRegister(1, PushKind::fcm, PushEnv::sandbox, s("d")))[4], 0x02);
}

TEST(AdminFamily, LimitsEnumsAndTheFrameLimit) {
  const std::vector<ProtoStr> three{s("a"), s("b"), s("c")};
  const struct { const char* what; std::function<MessagePtr()> make; const char* fault; } cases[] = {
      {"secrets list of 3",
       [&] { return std::make_shared<AdminSecretsPut>(1, s("s"), std::nullopt, std::nullopt, three); },
       "TooLong:3:2"},
      {"host 253", [] { return std::make_shared<AdminTlsHostAdd>(1, s(std::string(253, 'h'))); }, ""},
      {"host 254", [] { return std::make_shared<AdminTlsHostAdd>(1, s(std::string(254, 'h'))); }, "TooLong:254:253"},
      {"name 257", [] { return std::make_shared<AdminServersCheckName>(1, s(std::string(257, 'n'))); },
       "TooLong:257:256"},
      {"answer of 60000 bytes", [] { return std::make_shared<AdminRsp>(1, s(std::string(60000, 'j'))); }, ""},
      {"dsp of 70000 bytes",
       [] {
         return std::make_shared<AdminPresenceCommand>(1, s("r"), 10, std::nullopt, std::nullopt, std::nullopt,
                                                       s(std::string(70000, 'd')));
       },
       "FrameTooLarge:70011:65524"},
  };
  for (const auto& c : cases) {
    const MessagePtr m = c.make();
    Bytes frame;
    EXPECT_EQ(faultOf([&] { frame = encodeFrame(*m, 0); }), c.fault) << c.what;
    if (!frame.empty()) { EXPECT_TRUE(*parseFrame(*frames(frame).begin()) == *m) << c.what; }
  }
  // The writer alone takes the 70000-byte settings; only the frame refuses them.
  const AdminPresenceCommand big(1, s("r"), 10, std::nullopt, std::nullopt, std::nullopt, s(std::string(70000, 'd')));
  EXPECT_EQ(writeUnframed(big).size(), big.bodyLength());
  Bytes buffer(80000);
  EXPECT_EQ(faultOf([&] { encodeFrameInto(big, 0, buffer); }), "FrameTooLarge:70011:65524");

  // Readers refuse the same: a list of three, enumeration bytes out of range.
  Bytes secrets = body(AdminSecretsPut(1, s("s"), std::nullopt, std::nullopt, std::vector<ProtoStr>{s("a"), s("b")}));
  secrets[7] = 3;  // the count byte, after bitmap, rid and "s"
  secrets.insert(secrets.end(), {1, 'c'});
  EXPECT_EQ(faultOf([&] { parseBody(7, 22, secrets); }), "TooLong:3:2");
  const struct { uint8_t type; Bytes b; const char* fault; } enums[] = {
      {86, {1, 0, 0, 0, 3, 0, 0}, "BadEnum:PushKind:3"},
      {86, {1, 0, 0, 0, 2, 2, 0}, "BadEnum:PushEnv:2"},
      {86, {1, 0, 0, 0, 2, 1, 0}, ""},
      {87, {1, 0, 0, 0, 3, 0}, "BadEnum:PushKind:3"},
  };
  for (const auto& c : enums) EXPECT_EQ(faultOf([&] { parseBody(7, c.type, c.b); }), c.fault) << int(c.type);
  // A message bitmap is read leniently: modWarn looks at bit 0 only.
  Bytes warn = body(AdminModWarn(1, s("s"), s("u"), s("t"), std::nullopt));
  warn[0] = 0xFE;
  EXPECT_TRUE(*parseBody(7, 90, warn) == AdminModWarn(1, s("s"), s("u"), s("t"), std::nullopt));
}

TEST(AdminFamily, AnswerReading) {
  const std::string bad = "\xff{}";
  const struct { std::string json; Json object; const char* status; } cases[] = {
      {"[]", Json::object(), "ok"},
      {"", Json::object(), "ok"},
      {"not json", Json::object(), "ok"},
      {"42", Json::object(), "ok"},
      {bad, Json::object(), "ok"},
      {R"({"status":"error","message":"no room"})", Json{{"status", "error"}, {"message", "no room"}}, "error"},
  };
  for (const auto& c : cases) {
    const AdminRsp rsp(1, s(c.json));
    EXPECT_EQ(adminAnswerObject(rsp), c.object) << c.json;
    EXPECT_EQ(presenceCommandResult(rsp).status, c.status) << c.json;
  }
  const auto r = presenceCommandResult(AdminRsp(1, s(R"({"action":"block","added":["a"],"blocks":[1,2]})")));
  EXPECT_EQ(r.action, "block");
  EXPECT_EQ(r.message, "error");
  EXPECT_EQ(r.added, Json::parse(R"(["a"])"));
  EXPECT_EQ(r.blocks, Json::parse("[1,2]"));
  EXPECT_TRUE(r.removed.is_null());
}

TEST(AdminFamily, PresenceCommandFromTheCommandObject) {
  const auto kick = presenceCommand(5, "room", Json::parse(R"({"action":"kick","clientId":"","user":"u1",
                                                                 "durationMs":1500.9,"blockId":""})"));
  EXPECT_EQ(kick, AdminPresenceCommand(5, s("room"), 6, s("u1"), 1500, std::nullopt, std::nullopt));
  const auto dsp = presenceCommand(6, "r", Json::parse(R"({"action":"dsp_override","clientId":"c",
                                                           "durationMs":"soon","dsp":{"gain":2}})"));
  EXPECT_EQ(dsp, AdminPresenceCommand(6, s("r"), 10, s("c"), std::nullopt, std::nullopt, s(R"({"gain":2})")));
  EXPECT_EQ(presenceCommand(7, "r", Json::parse(R"({"action":"mute_all","durationMs":-4})")).durationMs, 0u);
  EXPECT_THROW(presenceCommand(1, "r", Json::parse(R"({"action":"explode"})")), std::invalid_argument);
}

LiveSnapshot minimalSnapshot() {
  LiveSnapshot m;
  m.rid = 1;
  m.lr = 2;
  return m;
}

TEST(LiveFamily, BitmapsAndSizes) {
  LiveSubscribe first(1, s("r"), Identity(s("c"), s("n"), LiveRole::webrtc), true, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt);
  LiveSubscribe resumed = first;
  resumed.chatSeq = 9;
  resumed.opSeq = 3;
  resumed.epoch = 2;
  LiveHistory none(1, 2, 0, 0, 50, std::nullopt, std::nullopt);
  LiveHistory one = none;
  one.epoch = 4;
  LiveHistory both = one;
  both.beforeSeq = 100;
  LiveSessionMsg end(1, 2, SessionAction::end, std::nullopt, std::nullopt, std::nullopt);
  LiveSessionMsg start(1, 2, SessionAction::start, s("show"), std::nullopt, std::nullopt);
  const struct { const char* what; const Message& m; size_t size; int bitmap; } cases[] = {
      {"snapshot, nothing optional", minimalSnapshot(), 65, 0},
      {"room cleared", LiveRoomCleared(1, 2), 10, -1},
      {"subscribe, no cursors", first, 1 + 4 + 2 + 5 + 1, 0},
      {"subscribe, three cursors", resumed, 1 + 4 + 2 + 5 + 1 + 24, 14},
      {"history, none", none, 25, 0},
      {"history, epoch", one, 33, 2},
      {"history, both", both, 41, 3},
      {"session end", end, 8, 0},
      {"session start", start, 13, 1},
      {"studio settings", LiveStudioSettings(), 6 + 1, -1},
      {"session answer", LiveSessionRsp(), 4 + 22 + 3, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.bodyLength(), c.size) << c.what;
    const Bytes b = body(c.m);
    EXPECT_EQ(b.size(), c.size) << c.what;
    if (c.bitmap >= 0) { EXPECT_EQ(b[0], c.bitmap) << c.what; }
  }
}

TEST(LiveFamily, BitmapsFaultsAndLimits) {
  // A snapshot with the spare bit 6 reads as one without it.
  Bytes snap = body(minimalSnapshot());
  snap[0] = 0x40;
  EXPECT_TRUE(*parseBody(4, 2, snap) == minimalSnapshot());
  // A ChatEvent's bitmap is strict: bit 4 is refused.
  Bytes ev = body(LiveChatEvent());
  ev[2] = 0x10;
  EXPECT_EQ(faultOf([&] { parseBody(4, 5, ev); }), "BadBitmap");
  // A verdict outside 1 to 5 is carried as it is.
  LiveChatVerdict verdict;
  verdict.verdict = 9;
  EXPECT_EQ(dynamic_cast<const LiveChatVerdict&>(*parseBody(4, 38, body(verdict))).verdict, 9);
  const struct { uint8_t type; Bytes b; const char* fault; } enums[] = {
      {14, {0, 1, 0, 1, 0, 0, 0, 2}, "BadEnum:SessionAction:2"},
      {16, cat({{1, 0, 0, 0, 0, 0}, Bytes(8), {2}, Bytes(12)}), "BadEnum:SessionStatus:2"},
      {7, cat({{1, 0, 1, 0, 0, 0, 0, 3, 0}, Bytes(8 + 96)}), "BadEnum:ChatOpKind:3"},
  };
  for (const auto& c : enums) EXPECT_EQ(faultOf([&] { parseBody(4, c.type, c.b); }), c.fault) << int(c.type);

  const struct { const char* what; std::function<MessagePtr()> make; const char* fault; } cases[] = {
      {"publish past the frame",
       [] { return std::make_shared<LivePublish>(1, 2, s(std::string(70000, 'p'))); }, "FrameTooLarge:70009:65524"},
      {"name of 101 bytes",
       [] {
         return std::make_shared<LiveSessionMsg>(1, 2, SessionAction::start, s(std::string(101, 'n')), std::nullopt,
                                                 std::nullopt);
       },
       "TooLong:101:100"},
      {"65 retracted lines", [] { return std::make_shared<LiveChatRetracted>(1, std::vector<uint64_t>(65)); },
       "TooLong:65:64"},
      {"a key of 31 bytes",
       [] {
         ChatOp op;
         op.authorKey = Bytes(31);
         return std::make_shared<LiveChatOp>(1, 2, op);
       },
       "TooLong:31:32"},
  };
  for (const auto& c : cases) {
    const MessagePtr m = c.make();
    EXPECT_EQ(faultOf([&] { encodeFrame(*m, 0); }), c.fault) << c.what;
  }
}

}  // namespace
}  // namespace qm::proto_v2
