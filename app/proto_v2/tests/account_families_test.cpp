// Body layouts of the conv, doc, game and fx families: sizes and bitmaps, limits on the
// writing and the reading side, strict record bitmaps under lenient message bitmaps, plain
// u8 codes, single-precision floats, and the app's conversation summary.

#include <gtest/gtest.h>

#include <functional>

#include "proto_v2/conv_summary.h"
#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"
#include "test_util.h"

namespace qm::proto_v2 {
namespace {

using json_form::hex;

// Bytes written by fn through a Writer: bodies the codec's own writer would refuse.
Bytes written(const std::function<void(Writer&)>& fn) {
  Bytes buf(1 << 20);
  Writer w(buf, 0);
  fn(w);
  buf.resize(w.offset());
  return buf;
}

template <class M>
const M& as(const MessagePtr& m) {
  return dynamic_cast<const M&>(*m);
}

StoredMsg stored(uint64_t id, size_t bodyBytes) {
  StoredMsg m;
  m.id = id;
  m.senderId = s("u");
  m.body = Bytes(bodyBytes, 0x42);
  return m;
}

CallInfo call() {
  CallInfo c;
  c.callId = s("k");
  c.conv = s("c");
  return c;
}

// Encodes m: "" when it writes and reads back equal, else the writer's fault.
std::string roundTrip(const Message& m) {
  Bytes frame;
  const std::string fault = faultOf([&] { frame = encodeFrame(m, 0); });
  if (fault.empty()) {
    EXPECT_EQ(frame.size(), kHeaderSize + m.bodyLength()) << m.info().name;
    EXPECT_TRUE(*parseFrame(*frames(frame).begin()) == m) << m.info().name;
  }
  return fault;
}

TEST(AccountFamilies, SizesAndBitmaps) {
  ConvSync firstSync(1, s("c1"), 100, std::nullopt);
  ConvSync laterSync(1, s("c1"), 100, 41);
  EXPECT_EQ(hex(body(firstSync)), "00" "01000000" "026331" "6400");
  EXPECT_EQ(firstSync.bodyLength(), 1u + 4 + 3 + 2);
  EXPECT_EQ(hex(body(laterSync)), "01" "01000000" "026331" "6400" "2900000000000000");

  // The app rings without the flag; it leaves the bitmap 0.
  EXPECT_EQ(hex(body(ConvCallRing(7, s("c1"), std::nullopt))), "00" "07000000" "026331");

  // StoredMsg: the three optional fields follow the body, in order.
  StoredMsg full = stored(1, 2);
  full.kind = 1;
  full.editedAt = 2;
  full.deleted = true;
  const Bytes newMessage = body(ConvNewMessage(s("c"), full));
  EXPECT_EQ(newMessage[2], 7);  // after the conv "c"
  EXPECT_EQ(hex(Bytes(newMessage.end() - 13, newMessage.end())), "024242" "01" "0200000000000000" "01");

  // A snapshot with only the group limit carries no group list.
  ConvSnapshot snapshot;
  snapshot.groupLimit = 50;
  EXPECT_EQ(hex(body(snapshot)), "02" "0000000000000000" "00" "0000" "00" "00" "00" "3200");
  EXPECT_FALSE(as<ConvSnapshot>(parseBody(10, 1, body(snapshot))).groups);

  // GroupInfo: maxMembers after the optional member list, or right after memberCount.
  GroupInfo group;
  group.maxMembers = 0x0102;
  EXPECT_EQ(hex(body(ConvGroupChanged(group))), "00" "00" "00" "00" "00" "0000000000000000" "0000" "0201");
  group.members = std::vector<GroupMember>{GroupMember(s("m"), s(""), 1)};
  EXPECT_EQ(hex(body(ConvGroupChanged(group))),
            "01" "00" "00" "00" "00" "0000000000000000" "0000" "01" "016d" "00" "01" "0201");

  // CallInfo with endsAt alone: bitmap 2 and endsAt last.
  CallInfo endsOnly = call();
  endsOnly.endsAt = 0x0807060504030201;
  const Bytes callBody = body(ConvCall(1, endsOnly));
  EXPECT_EQ(callBody[4], 2);
  EXPECT_EQ(hex(Bytes(callBody.end() - 9, callBody.end())), "00" "0102030405060708");  // no keys, then endsAt
  EXPECT_EQ(endsOnly.bodyLength(), 1u + 44 + 2 + 2 + 5 + 8);

  // doc.get as the app sends it, and with nothing optional.
  EXPECT_EQ(hex(body(DocGet(9, s("chat"), std::nullopt, 0))), "02" "09000000" "0463686174" "0000000000000000");
  const Bytes bare = body(DocGet(9, s("chat"), std::nullopt, std::nullopt));
  EXPECT_EQ(hex(bare), "00" "09000000" "0463686174");
  EXPECT_TRUE(as<DocGet>(parseBody(12, 1, bare)) == DocGet(9, s("chat"), std::nullopt, std::nullopt));

  // A deletion carries the four-byte text null.
  EXPECT_EQ(hex(body(DocPatch(1, s("n"), {DocPatchOp(s("k"), 2, s("null"), 3)}))),
            "01000000" "016e" "01" "016b" "02" "046e756c6c" "0300000000000000");

  // GameSession with only its last optional byte: bitmap 16, that byte last.
  GameSession onlyLast;
  onlyLast.value2 = 0xAB;
  const Bytes session = body(GameState(onlyLast));
  EXPECT_EQ(session.front(), 16);
  EXPECT_EQ(session.back(), 0xAB);
  EXPECT_EQ(session.size(), onlyLast.bodyLength());

  // fx.reaction without its optional fields.
  EXPECT_EQ(hex(body(FxReaction(3, 4, 0.5, 0.75, std::nullopt, s("x"), s("n"), std::nullopt, std::nullopt))),
            "00" "0300" "04" "0000003f" "0000403f" "0178" "016e");
  EXPECT_EQ(FxBurst().bodyLength(), 7u);
  EXPECT_EQ(GameCommitted().bodyLength(), 21u);
  EXPECT_EQ(ConvLeanKeySet().bodyLength(), 101u);
}

TEST(AccountFamilies, WriterLimits) {
  const auto stored100 = [](size_t n) {
    std::vector<StoredMsg> v;
    for (size_t i = 0; i < n; ++i) v.push_back(stored(i, 1));
    return v;
  };
  CallInfo keys16 = call(), keys17 = call();
  keys16.keys.resize(16);
  keys17.keys.resize(17);
  CallInfoG keys256, keys257;
  keys256.keys.resize(256);
  keys257.keys.resize(257);
  CallInfo shortBinding = call();
  shortBinding.binding = Bytes(31);
  const DocPatchOp op(s("k"), 0, s("1"), 1);
  const Reaction reaction(1, 0.5, 0.5, s("c"), s("x"), 1, s("n"));
  const struct { const char* what; std::function<MessagePtr()> make; const char* fault; } cases[] = {
      {"send 2048", [] { return std::make_shared<ConvSend>(1, s("c"), s("m"), Bytes(2048)); }, ""},
      {"send 2049", [] { return std::make_shared<ConvSend>(1, s("c"), s("m"), Bytes(2049)); }, "TooLong:2049:2048"},
      {"identifier 254", [] { return std::make_shared<ConvFriendRequestTo>(1, s(std::string(254, 'i'))); }, ""},
      {"identifier 255", [] { return std::make_shared<ConvFriendRequestTo>(1, s(std::string(255, 'i'))); },
       "TooLong:255:254"},
      {"page 100", [&] { return std::make_shared<ConvPage>(1, s("c"), stored100(100), false, 0, std::nullopt); }, ""},
      {"page 101", [&] { return std::make_shared<ConvPage>(1, s("c"), stored100(101), false, 0, std::nullopt); },
       "TooLong:101:100"},
      {"call 16 keys", [&] { return std::make_shared<ConvCall>(1, keys16); }, ""},
      {"call 17 keys", [&] { return std::make_shared<ConvCall>(1, keys17); }, "TooLong:17:16"},
      {"group call 256 keys", [&] { return std::make_shared<ConvCallG>(1, keys256); }, ""},
      {"group call 257 keys", [&] { return std::make_shared<ConvCallG>(1, keys257); }, "TooLong:257:256"},
      {"binding 31", [&] { return std::make_shared<ConvCall>(1, shortBinding); }, "TooLong:31:32"},
      {"patch 50", [&] { return std::make_shared<DocPatch>(1, s("n"), std::vector<DocPatchOp>(50, op)); }, ""},
      {"patch 51", [&] { return std::make_shared<DocPatch>(1, s("n"), std::vector<DocPatchOp>(51, op)); },
       "TooLong:51:50"},
      {"value 16384",
       [] { return std::make_shared<DocPatch>(1, s("n"), std::vector{DocPatchOp(s("k"), 0, s(std::string(16384, '1')), 1)}); },
       ""},
      {"value 16385",
       [] { return std::make_shared<DocPatch>(1, s("n"), std::vector{DocPatchOp(s("k"), 0, s(std::string(16385, '1')), 1)}); },
       "TooLong:16385:16384"},
      {"burst 32", [&] { return std::make_shared<FxBurst>(1, std::vector<Reaction>(32, reaction), 5); }, ""},
      {"burst 33", [&] { return std::make_shared<FxBurst>(1, std::vector<Reaction>(33, reaction), 5); },
       "TooLong:33:32"},
      {"reaction key 31",
       [] {
         return std::make_shared<FxReaction>(1, 1, 0, 0, std::nullopt, s("x"), s("n"), std::nullopt,
                                             ChatAuth(Bytes(31), Bytes(64)));
       },
       "TooLong:31:32"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(*c.make()), c.fault) << c.what;
}

TEST(AccountFamilies, ReaderLimits) {
  // Bodies one item or byte over a maximum, written past the codec's own writer.
  const Bytes page101 = written([](Writer& w) {
    w.bitmap(1, 0);
    w.u32(1);
    w.str(s("c"), 64);
    w.list(std::vector<StoredMsg>(101, stored(1, 0)), 101, [](Writer& w, const StoredMsg& m) { m.write(w); });
    w.boolean(false);
    w.u64(0);
  });
  const Bytes value16385 = written([](Writer& w) {
    w.str(s("n"), 16);
    w.u64(1);
    w.varint(1);
    w.str(s("k"), 96);  // one DocEntry
    w.str(s(std::string(16385, '1')), 16385);
    w.u64(1);
    w.u64(1);
    w.boolean(false);
  });
  const Bytes burst33 = written([](Writer& w) {
    w.u16(1);
    w.list(std::vector<Reaction>(33), 33, [](Writer& w, const Reaction& r) { r.write(w); });
    w.u32(0);
  });
  EXPECT_EQ(faultOf([&] { parseBody(10, 4, page101); }), "TooLong:101:100");
  EXPECT_EQ(faultOf([&] { parseBody(12, 5, value16385); }), "TooLong:16385:16384");
  EXPECT_EQ(faultOf([&] { parseBody(8, 2, burst33); }), "TooLong:33:32");

  // A signature block cut short.
  const FxReaction signed_(1, 1, 0, 0, std::nullopt, s("x"), s("n"), std::nullopt, ChatAuth(Bytes(32), Bytes(64)));
  Bytes cut = body(signed_);
  cut.pop_back();
  EXPECT_EQ(faultOf([&] { parseBody(8, 1, cut); }), "Truncated");
}

TEST(AccountFamilies, RecordBitmapsAreStrictMessageBitmapsLenient) {
  // StoredMsg bit 3 in conv.newMessage is refused; the same bit of conv.page is ignored.
  Bytes newMessage = body(ConvNewMessage(s("c"), stored(1, 0)));
  newMessage[2] = 0x08;
  EXPECT_EQ(faultOf([&] { parseBody(10, 7, newMessage); }), "BadBitmap");
  const ConvPage page(1, s("c"), {}, false, 0, std::nullopt);
  Bytes pageBody = body(page);
  pageBody[0] = 0x08;
  EXPECT_TRUE(*parseBody(10, 4, pageBody) == page);

  // CallInfo bit 2 refused, conv.callRing bit 2 ignored.
  Bytes callBody = body(ConvCall(1, call()));
  callBody[4] = 0x04;
  EXPECT_EQ(faultOf([&] { parseBody(10, 38, callBody); }), "BadBitmap");
  Bytes ring = body(ConvCallRing(1, s("c"), std::nullopt));
  ring[0] = 0x04;
  EXPECT_TRUE(*parseBody(10, 32, ring) == ConvCallRing(1, s("c"), std::nullopt));

  // GameSession bit 5 refused; game.commit's spare bits ignored.
  Bytes state = body(GameState(GameSession()));
  state[0] = 0x20;
  EXPECT_EQ(faultOf([&] { parseBody(11, 10, state); }), "BadBitmap");
  Bytes commit = body(GameCommit());
  commit[0] = 0xF8;
  EXPECT_TRUE(*parseBody(11, 6, commit) == GameCommit());

  Bytes group = body(ConvGroupChanged(GroupInfo()));
  group[0] = 0x02;
  EXPECT_EQ(faultOf([&] { parseBody(10, 30, group); }), "BadBitmap");
}

TEST(AccountFamilies, PlainCodesAreNeverRefused) {
  // Call event kinds past the known ones, any group-gone reason, friendship state,
  // presence, roles and document operation kinds are carried as numbers.
  for (uint8_t event : {uint8_t{13}, uint8_t{14}, uint8_t{255}}) {
    Bytes b = body(ConvCallEvent(0, call(), 9));
    b[0] = event;
    EXPECT_EQ(as<ConvCallEvent>(parseBody(10, 39, b)).event, event);
  }
  EXPECT_EQ(as<ConvGroupGone>(parseBody(10, 31, body(ConvGroupGone(s("g"), 7)))).reason, 7);
  const Friend odd(s("u"), s("n"), 9, 200, 1, s("c"));
  EXPECT_EQ(as<ConvFriend>(parseBody(10, 13, body(ConvFriend(odd, false)))).friend_, odd);
  const DocPatchOp op(s("k"), 77, s("1"), 1);
  EXPECT_EQ(as<DocPatch>(parseBody(12, 3, body(DocPatch(1, s("n"), {op})))).ops.at(0), op);
  EXPECT_EQ(as<ConvGroupSetRole>(parseBody(10, 26, body(ConvGroupSetRole(1, s("c"), s("u"), 250)))).role, 250);
}

TEST(AccountFamilies, FloatsTravelInSinglePrecision) {
  const FxReaction r(1, 1, 0.1, -1e-3, std::nullopt, s("x"), s("n"), std::nullopt, std::nullopt);
  const auto& read = as<FxReaction>(parseBody(8, 1, body(r)));
  EXPECT_EQ(read.number1, static_cast<double>(0.1f));
  EXPECT_EQ(read.number2, static_cast<double>(-1e-3f));
  EXPECT_NE(read.number1, 0.1);
  EXPECT_EQ(r.bodyLength(), body(r).size());
}

TEST(AccountFamilies, ConvSummaryFromTheSnapshot) {
  const ConvUnread unread(s("c1"), 5, 3, 42, 40, 9);
  const ConvSummary summary = ConvSummary::from(unread);
  EXPECT_EQ(summary, (ConvSummary{"c1", 3, 42, 40}));
  EXPECT_EQ(summary.toString(), "ConvSummary(c1, unread 3, last 42, read 40)");
  EXPECT_EQ(faultOf([] { ConvSummary::from(ConvUnread(s("\xff"), 0, 0, 0, 0, 0)); }), "BadUtf8");
}

}  // namespace
}  // namespace qm::proto_v2
