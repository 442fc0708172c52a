// The body encoding: varints, the writer's limits, the reader's faults, ProtoStr,
// ProtoException's text forms and truncateUtf8.

#include <gtest/gtest.h>

#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"
#include "test_util.h"

namespace qm::proto_v2 {
namespace {

using json_form::bytesFromHex;
using json_form::hex;

std::string written(size_t capacity, const std::function<void(Writer&)>& fn) {
  Bytes buf(capacity);
  Writer w(buf, 0);
  fn(w);
  return hex(ByteView(buf).first(w.offset()));
}

TEST(Varint, KnownValuesBothWays) {
  const struct { uint64_t value; const char* hex; } cases[] = {
      {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16383, "ff7f"}, {16384, "808001"},
      {~0ull, "ffffffffffffffffff01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(10, [&](Writer& w) { w.varint(c.value); }), c.hex);
    EXPECT_EQ(Writer::varintLen(c.value), std::string(c.hex).size() / 2);
    const Bytes b = bytesFromHex(c.hex);
    Reader r(b);
    EXPECT_EQ(r.varint(), c.value) << c.hex;
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Varint, MalformedInputIsRefused) {
  const struct { const char* hex; const char* fault; } cases[] = {
      {"8000", "BadVarint"},                    // not minimal
      {"ffffffffffffffffff02", "BadVarint"},    // tenth byte above 1
      {"ffffffffffffffffff8100", "BadVarint"},  // still continuing after ten bytes
      {"80", "Truncated"},
      {"", "Truncated"},
  };
  for (const auto& c : cases) {
    const Bytes b = bytesFromHex(c.hex);
    EXPECT_EQ(faultOf([&] { Reader(b).varint(); }), c.fault) << c.hex;
  }
}

TEST(Varint, LengthsAgainstTheirCaps) {
  const Bytes huge = bytesFromHex("ffffffffffffffffff01");
  EXPECT_EQ(faultOf([&] { Reader(huge).str(64); }), "TooLong:18446744073709551615:64");
  EXPECT_EQ(faultOf([&] { Reader(huge).str(kUnbounded); }), "Truncated");
  EXPECT_EQ(faultOf([&] { Reader(huge).list(16, [](Reader& r) { return r.u32(); }); }),
            "TooLong:18446744073709551615:16");
  const Bytes big = bytesFromHex("ac02");  // 300 under a field of 256
  EXPECT_EQ(faultOf([&] { Reader(big).blob(256); }), "TooLong:300:256");
  const Bytes cut = bytesFromHex("e80761");  // 1000 bytes announced, one there
  EXPECT_EQ(faultOf([&] { Reader(cut).str(kUnbounded); }), "Truncated");
}

TEST(Writer, EdgeCases) {
  EXPECT_EQ(written(2, [](Writer& w) { w.u16(70000); }), "7011");
  EXPECT_EQ(written(1, [](Writer& w) { w.boolean(false); }), "00");
  EXPECT_EQ(written(2, [](Writer& w) { w.bitmap(1, 0x101); }), "01");
  EXPECT_EQ(written(2, [](Writer& w) { w.bitmap(9, 0x101); }), "0101");
  EXPECT_EQ(written(2, [](Writer& w) { w.bitmap(0, 0xFF); }), "");
  EXPECT_EQ(Writer::blobLen(127), 128u);
  EXPECT_EQ(Writer::blobLen(128), 130u);

  const ProtoStr s256 = ProtoStr::of(std::string(256, 'a'));
  EXPECT_EQ(written(300, [&](Writer& w) { w.str(s256, 256); }).size(), 2u * 258);
  const struct { const char* what; std::function<void(Writer&)> fn; const char* fault; } faults[] = {
      {"str 257/256", [](Writer& w) { w.str(ProtoStr::of(std::string(257, 'a')), 256); }, "TooLong:257:256"},
      {"fixed 15/16", [](Writer& w) { w.fixed(Bytes(15), 16); }, "TooLong:15:16"},
      {"fixed 17/16", [](Writer& w) { w.fixed(Bytes(17), 16); }, "TooLong:17:16"},
      {"list 9/8", [](Writer& w) { w.list(std::vector<uint32_t>(9), 8, [](Writer& w, uint32_t v) { w.u32(v); }); },
       "TooLong:9:8"},
      {"full buffer", [](Writer& w) { w.u32(1); w.u8(1); }, "BufferTooSmall"},
  };
  for (const auto& c : faults) {
    Bytes buf(400);
    if (std::string(c.what) == "full buffer") buf.resize(4);
    Writer w(buf, 0);
    EXPECT_EQ(faultOf([&] { c.fn(w); }), c.fault) << c.what;
    if (std::string(c.fault).starts_with("TooLong")) {
      EXPECT_EQ(w.offset(), 0u) << c.what << " wrote before refusing";
    }
  }
}

TEST(Reader, PrimitivesAndFaults) {
  const Bytes b = bytesFromHex("ee0201");
  Reader r(b);
  EXPECT_EQ(r.i8(), -18);
  EXPECT_EQ(faultOf([&] { r.boolean(); }), "BadBool:2");
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(faultOf([&] { r.u16(); }), "Truncated");
  const Bytes bitmap = bytesFromHex("04");
  EXPECT_EQ(faultOf([&] { Reader(bitmap).bitmap(2, true); }), "BadBitmap");
  EXPECT_EQ(Reader(bitmap).bitmap(2, false), 4u);
}

TEST(ProtoStr, TextAndEquality) {
  const ProtoStr bad(bytesFromHex("c328"));
  EXPECT_EQ(bad.toString(), "<2 bytes, not UTF-8>");
  EXPECT_EQ(faultOf([&] { bad.text(); }), "BadUtf8");
  EXPECT_EQ(ProtoStr(bytesFromHex("fffe")).toString(), "<2 bytes, not UTF-8>");
  EXPECT_EQ(ProtoStr::of("\xC3\xA9"), ProtoStr(bytesFromHex("c3a9")));
  EXPECT_EQ(ProtoStr::of("é").text(), "é");
  EXPECT_FALSE(ProtoStr::of("a") == ProtoStr::of("b"));
  EXPECT_EQ(std::hash<ProtoStr>()(ProtoStr::of("é")), std::hash<ProtoStr>()(ProtoStr(bytesFromHex("c3a9"))));
  for (const char* malformed : {"c0af", "eda080", "f4908080", "e282"}) {
    EXPECT_EQ(faultOf([&] { ProtoStr(bytesFromHex(malformed)).text(); }), "BadUtf8") << malformed;
  }
}

TEST(ProtoException, DetailAndTextForm) {
  const ProtoException e(ProtoErrorKind::tooLong, {uint64_t{300}, uint64_t{256}});
  EXPECT_EQ(e.detail(), "TooLong:300:256");
  EXPECT_STREQ(e.what(), "ProtoException(TooLong:300:256)");
  EXPECT_STREQ(ProtoException(ProtoErrorKind::truncated).what(), "ProtoException(Truncated)");
  EXPECT_EQ(ProtoException(ProtoErrorKind::badEnum, {std::string("Codec"), uint64_t{0}}).detail(), "BadEnum:Codec:0");
}

TEST(TruncateUtf8, NeverCutsACharacter) {
  EXPECT_EQ(truncateUtf8(std::string(501, 'a'), 500), std::string(500, 'a'));
  // The 500th and 501st bytes are one character: it goes whole.
  const std::string text = std::string(499, 'a') + "é" + "b";
  EXPECT_EQ(truncateUtf8(text, 500), std::string(499, 'a'));
  EXPECT_EQ(truncateUtf8("a€", 3), "a");
  EXPECT_EQ(truncateUtf8("a€", 4), "a€");
  EXPECT_EQ(truncateUtf8("short", 500), "short");
}

TEST(Enumerations, WireValuesNamesAndRefusals) {
  EXPECT_EQ(toString(Role::speaker), "Role.speaker");
  EXPECT_EQ(static_cast<int>(Codec::composite), 6);
  EXPECT_EQ(enumFromName<ChatOpKind>("delete"), ChatOpKind::delete_);
  size_t count = 0;
  forEachWireEnum([&](auto tag) {
    using E = typename decltype(tag)::type;
    ++count;
    // Every byte that is no member's wire value is refused with the enumeration's name.
    for (unsigned b = 0; b < 256; ++b) {
      const Bytes body{static_cast<uint8_t>(b)};
      Reader r(body);
      const std::string fault = faultOf([&] { readEnum<E>(r); });
      if (enumFromWire<E>(static_cast<uint8_t>(b))) {
        EXPECT_EQ(fault, "") << EnumInfo<E>::name << " " << b;
      } else {
        EXPECT_EQ(fault, std::string("BadEnum:") + EnumInfo<E>::name + ":" + std::to_string(b));
      }
    }
    // Only Codec refuses 0.
    EXPECT_EQ(enumFromWire<E>(0).has_value(), std::string(EnumInfo<E>::name) != "Codec");
  });
  EXPECT_EQ(count, 23u);
  const Bytes zero{0};
  Reader r(zero);
  EXPECT_EQ(faultOf([&] { readEnum<Codec>(r); }), "BadEnum:Codec:0");
  Reader r2(zero);
  EXPECT_EQ(readEnum<AuthKind>(r2), AuthKind::member);
}

}  // namespace
}  // namespace qm::proto_v2
