// Signed chat operations (canonical body, signing, checking, wire conversion) and the live
// feature's values: sessions with their copies, reader words, pushed studio settings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "proto_v2/chat_op.h"
#include "proto_v2/json_form.h"
#include "proto_v2/live_values.h"
#include "test_util.h"

namespace qm::proto_v2::live {
namespace {

// A fixed test seed: 00 01 02 ... 1f.
ChatIdentity testIdentity() {
  Bytes seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return ChatIdentity::fromSeed(seed);
}

TEST(ChatOp, CanonicalBody) {
  ChatOp op;
  op.kind = ChatOpKind::delete_;
  op.room = "room-1";
  op.at = 1700000000123;
  op.author = "ab";
  op.messageId = "42";
  EXPECT_EQ(op.canonicalBody(), R"({"a":"ab","at":1700000000123,"k":"delete","m":"42","r":"room-1","v":1})");
  op.kind = ChatOpKind::edit;
  op.text = "Café \"ok\"";
  EXPECT_EQ(op.canonicalBody(),
            R"({"a":"ab","at":1700000000123,"k":"edit","m":"42","r":"room-1","t":"Café \"ok\"","v":1})");
  ChatOp all;
  all.kind = ChatOpKind::deleteAll;
  all.room = "r";
  all.at = -5;
  all.author = "";
  EXPECT_EQ(all.canonicalBody(), R"({"a":"","at":-5,"k":"delete-all","r":"r","v":1})");
}

TEST(ChatOp, CreateVerifyAndTampering) {
  const ChatIdentity id = testIdentity();
  // Rounded towards the past, also before 1970.
  const auto before1970 = std::chrono::system_clock::time_point(std::chrono::microseconds(-1500));
  const ChatOp early = ChatOp::create(id, ChatOpKind::deleteAll, "r", before1970, std::nullopt, std::nullopt);
  EXPECT_EQ(early.at, -2);
  EXPECT_TRUE(early.verify());

  const ChatOp op = ChatOp::create(id, ChatOpKind::edit, "room-1", int64_t{1700000000000}, "42", "new text");
  EXPECT_EQ(op.author, id.publicKeyHex());
  EXPECT_EQ(op.author.size(), 64u);
  EXPECT_EQ(op.signature.size(), 64u);
  EXPECT_TRUE(op.verify());

  const struct { const char* what; std::function<void(ChatOp&)> change; } tampered[] = {
      {"text", [](ChatOp& o) { o.text = "other"; }},
      {"room", [](ChatOp& o) { o.room = "room-2"; }},
      {"time", [](ChatOp& o) { o.at += 1; }},
      {"kind", [](ChatOp& o) { o.kind = ChatOpKind::delete_; }},
      {"text dropped", [](ChatOp& o) { o.text.reset(); }},
      {"signature bit", [](ChatOp& o) { o.signature[10] ^= 1; }},
      {"63-byte signature", [](ChatOp& o) { o.signature.pop_back(); }},
      {"31-byte key", [](ChatOp& o) { o.author.resize(62); }},
      {"odd key text", [](ChatOp& o) { o.author.pop_back(); }},
      {"key not hexadecimal", [](ChatOp& o) { o.author[0] = 'z'; }},
      {"text not UTF-8", [](ChatOp& o) { o.text = "\xff"; }},
  };
  for (const auto& t : tampered) {
    ChatOp changed = op;
    t.change(changed);
    bool ok = true;
    EXPECT_NO_THROW(ok = changed.verify()) << t.what;
    EXPECT_FALSE(ok) << t.what;
  }
  // Upper-case author text names the same key.
  ChatOp upper = op;
  for (char& c : upper.author) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper.toWire().authorKey, op.toWire().authorKey);
}

TEST(ChatOp, WireConversion) {
  const ChatIdentity id = testIdentity();
  const ChatOp op = ChatOp::create(id, ChatOpKind::edit, "room-1", int64_t{7}, "42", "t");
  const proto_v2::ChatOp wire = op.toWire();
  EXPECT_EQ(wire.kind, ChatOpKind::edit);
  EXPECT_EQ(Bytes(id.publicKey().begin(), id.publicKey().end()), wire.authorKey);
  Bytes b(wire.bodyLength());
  Writer w(b, 0);
  wire.write(w);
  EXPECT_EQ(b[0], 3);  // both optional texts
  Reader r(b);
  EXPECT_EQ(ChatOp::fromWire(proto_v2::ChatOp::read(r)), op);

  // A deleteAll without optionals is 106 bytes plus the room text.
  const ChatOp all = ChatOp::create(id, ChatOpKind::deleteAll, "room-1", int64_t{7}, std::nullopt, std::nullopt);
  EXPECT_EQ(all.toWire().bodyLength(), 106u + 7u);

  proto_v2::ChatOp leadingZero = wire;
  leadingZero.authorKey[0] = 0x0a;
  EXPECT_EQ(ChatOp::fromWire(leadingZero).author.substr(0, 2), "0a");

  ChatOp odd = op;
  odd.author = "abc";
  try {
    odd.toWire();
    ADD_FAILURE();
  } catch (const HexFormatError& e) {
    EXPECT_STREQ(e.what(), "Odd hex length");
  }
  EXPECT_THROW(hexDecode("zz"), HexFormatError);
  // A short key or signature fails when the record is written.
  ChatOp shortKey = op;
  shortKey.author.resize(62);
  EXPECT_EQ(faultOf([&] {
              Bytes out(300);
              Writer wr(out, 0);
              shortKey.toWire().write(wr);
            }),
            "TooLong:31:32");
}

TEST(LiveValues, StudioSettingsJson) {
  const struct { uint8_t quality, mix; const char* q; const char* m; } cases[] = {
      {0, 0, "opus", "performer"},
      {1, 1, "unknown", "performerGuests"},
      {2, 255, "pcmFloat32", "performerGuests"},
      {9, 0, "unknown", "performer"},
  };
  for (const auto& c : cases) {
    const Json j = studioSettingsJson(StudioSettings(ProtoStr::of("Show"), 250, c.quality, c.mix));
    EXPECT_EQ(j, (Json{{"title", "Show"}, {"audioDelayMs", 250}, {"audioQuality", c.q}, {"broadcastMix", c.m}}));
  }
}

TEST(LiveValues, SessionsAndTheirCopies) {
  proto_v2::LiveSession wire(ProtoStr::of("s1"), ProtoStr::of("Show"), ProtoStr::of("r"), 10, 20,
                             SessionStatus::ended, 3, 4);
  const LiveSession s = LiveSession::fromWire(wire);
  EXPECT_EQ(s.status, LiveSessionStatus::closed);
  EXPECT_EQ(s.endedAt, 20);
  EXPECT_FALSE(s.pendingClose);
  wire.status = SessionStatus::open;
  EXPECT_EQ(LiveSession::fromWire(wire).status, LiveSessionStatus::open);

  EXPECT_EQ(s.copyWith({}), s);
  EXPECT_EQ(s.copyWith({.lastSeq = 9}).endedAt, 20);  // endedAt not given: kept
  EXPECT_EQ(s.copyWith({.endedAt = std::optional<int64_t>()}).endedAt, std::nullopt);  // given as none
  const LiveSession changed = s.copyWith({.endedAt = 30, .lastSeq = 9, .pendingClose = true,
                                          .status = LiveSessionStatus::open, .totalReactions = 5});
  EXPECT_EQ(changed.id, "s1");
  EXPECT_EQ(changed.startedAt, 10);
  EXPECT_EQ(changed.endedAt, 30);
  EXPECT_EQ(changed.lastSeq, 9);
  EXPECT_TRUE(changed.pendingClose);
  EXPECT_EQ(changed.status, LiveSessionStatus::open);
  EXPECT_EQ(changed.totalReactions, 5);

  LiveSessionState state;
  state = state.copyWith({.busy = true, .session = s, .title = "T"});
  EXPECT_TRUE(state.busy);
  EXPECT_EQ(state.session, s);
  EXPECT_EQ(state.copyWith({.error = "e"}).session, s);  // session not given: kept
  const LiveSessionState cleared = state.copyWith({.session = std::optional<LiveSession>()});
  EXPECT_EQ(cleared.session, std::nullopt);
  EXPECT_EQ(cleared.title, "T");
  EXPECT_TRUE(cleared.busy);
}

TEST(LiveValues, SessionRequests) {
  // 99 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
  const std::string longName = std::string(99, 'n') + "é" + "tail";
  const LiveSessionMsg start = liveSessionRequest(1, 2, SessionAction::start, longName, "", "");
  EXPECT_EQ(start.name->raw(), std::string(99, 'n'));
  EXPECT_FALSE(start.resumeId);
  EXPECT_FALSE(start.id);
  EXPECT_EQ(encodeFrame(start, 0)[kHeaderSize], 1);
  const LiveSessionMsg end = liveSessionRequest(1, 2, SessionAction::end, std::nullopt, "", "s1");
  EXPECT_FALSE(end.name);
  EXPECT_EQ(end.id->raw(), "s1");
  EXPECT_EQ(liveSessionRequest(1, 2, SessionAction::start, "", "r1", "").name->raw(), "");
  // The writer itself still refuses a longer name.
  LiveSessionMsg raw = start;
  raw.name = ProtoStr::of(longName);
  EXPECT_EQ(faultOf([&] { encodeFrame(raw, 0); }), "TooLong:105:100");
}

TEST(LiveValues, ReaderWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ReaderWord a{"w1", "hello", 12.5};
  EXPECT_EQ(a.toJson().dump(), R"({"id":"w1","text":"hello","at":12.5})");
  EXPECT_EQ(ReaderWord::fromJson(a.toJson()), a);
  EXPECT_EQ(ReaderWord::fromJson(Json::parse(R"({"id":"w1","text":"hello","at":12.5})")), a);
  EXPECT_THROW(ReaderWord::fromJson(Json::parse(R"({"id":"w1","text":"hello","at":"soon"})")), std::invalid_argument);
  const struct { ReaderWord x, y; bool equal; } cases[] = {
      {a, a, true},
      {a, {"w2", "hello", 12.5}, false},
      {a, {"w1", "Hello", 12.5}, false},
      {a, {"w1", "hello", 12.0}, false},
      {{"w", "t", 0.0}, {"w", "t", -0.0}, true},
      {{"w", "t", nan}, {"w", "t", nan}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.x == c.y, c.equal) << c.x.toJson().dump() << " " << c.y.toJson().dump();
    if (c.equal) { EXPECT_EQ(std::hash<ReaderWord>()(c.x), std::hash<ReaderWord>()(c.y)); }
  }
  EXPECT_EQ(ReaderWord::fromWire(proto_v2::ReaderWord(ProtoStr::of("w"), ProtoStr::of("t"), 1.5)),
            (ReaderWord{"w", "t", 1.5}));
}

}  // namespace
}  // namespace qm::proto_v2::live
