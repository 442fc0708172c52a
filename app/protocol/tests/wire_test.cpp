#include <gtest/gtest.h>

#include <cstring>

#include "golden.h"
#include "protocol/wire.h"

namespace qm::protocol::testing {
namespace {

TEST(ParseFrame, AcceptsOnlyAnExactLengthField) {
  const struct {
    const char* hex;
    bool ok;
  } cases[] = {
      {"0700000000", true},            // empty payload
      {"07010000002a", true},          // one-byte payload
      {"07000000", false},             // shorter than a header
      {"0702000000aa", false},         // length one more than the bytes
      {"0700000000aa", false},         // trailing byte
      {"07010000002a07010000002a", false},  // two frames in one buffer
  };
  for (const auto& c : cases) {
    const Bytes bytes = fromHex(c.hex);
    const auto parsed = parseFrame(bytes);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.hex;
    if (parsed) {
      EXPECT_EQ(parsed->id, 7);
      EXPECT_EQ(parsed->payload.size(), bytes.size() - 5);
      EXPECT_EQ(parsed->payload.data(), bytes.data() + 5) << "payload must be a view";
    }
  }
}

TEST(WireWriter, CutsLongTextsAtACharacterBoundaryAndRemembersTheField) {
  {
    WireWriter w;
    w.str(std::string(70000, 'a'), "title");
    const ByteView bytes = w.written();
    ASSERT_EQ(bytes.size(), 2u + 65535u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_STREQ(w.cutTextField(), "title");
  }
  {
    // 65534 ASCII bytes then a two-byte character: the character would cross the limit.
    WireWriter w;
    w.str(std::string(65534, 'a') + "\xC3\xA9" + "tail", "name");
    EXPECT_EQ(w.size(), 2u + 65534u);
    EXPECT_STREQ(w.cutTextField(), "name");
  }
  {
    WireWriter w;
    w.str(std::string(65535, 'a'), "name");
    EXPECT_EQ(w.cutTextField(), nullptr) << "exactly the limit is whole";
  }
}

TEST(WireWriter, GrowsByDoublingAndHandsOutFramesWithoutPinningLargeBuffers) {
  WireWriter w;
  w.beginFrame(9);
  Bytes payload(200);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  w.raw(ByteView(payload).first(100));
  EXPECT_EQ(w.capacity(), 128u);
  w.raw(ByteView(payload).subspan(100));
  EXPECT_EQ(w.capacity(), 256u);
  const Frame frame = w.takeFrame();
  ASSERT_EQ(frame.size(), 205u);
  EXPECT_EQ(std::memcmp(frame.data() + 5, payload.data(), 200), 0) << "bytes before the growth kept";
  EXPECT_EQ(frame.capacity(), 256u) << "51 unused bytes: the buffer is handed over, not copied";

  WireWriter big;
  big.beginFrame(9);
  big.raw(Bytes(135, 1));  // 140-byte frame in a 256-byte buffer: 116 unused
  EXPECT_EQ(big.takeFrame().capacity(), 140u);

  WireWriter small;
  small.beginFrame(2);
  small.u32(1);
  small.boolean(true);
  const Frame tiny = small.takeFrame();
  EXPECT_EQ(toHex(tiny), "02050000000100000001");
  EXPECT_EQ(tiny.capacity(), tiny.size());
}

TEST(WireReader, ReadsLittleEndianValuesAndNeverThrows) {
  const Bytes bytes = fromHex("ffffffff" "ffffffff" "0000000000000080" "02");
  WireReader r(bytes);
  EXPECT_EQ(r.u32(), 4294967295u);
  EXPECT_EQ(r.i32(), -1);
  EXPECT_EQ(static_cast<int64_t>(r.u64()), INT64_MIN);
  EXPECT_TRUE(r.boolean()) << "any non-zero byte is true";
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(r.u8(), 0);
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.finished());
}

TEST(WireReader, FirstShortReadFailsEveryLaterRead) {
  const Bytes bytes = fromHex("0500" "6162" "01000000" "2a");  // text claims 5 bytes, 7 follow
  WireReader r(ByteView(bytes).first(4));
  EXPECT_EQ(r.str(), "");
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.f64(), 0.0);
  EXPECT_TRUE(r.blob().empty());
  EXPECT_FALSE(r.finished());
  EXPECT_EQ(r.position(), 2u) << "nothing consumed after the failure";
}

TEST(WireReader, CountsAreCheckedAgainstRemainingBytesAndLimits) {
  {
    const Bytes b = fromHex("01000000" "aabbcc");
    WireReader r(b);
    EXPECT_EQ(r.count(20), 0u);
    EXPECT_TRUE(r.failed());
  }
  {
    const Bytes b = fromHex("03000000" "aabbcc");
    WireReader r(b);
    EXPECT_EQ(r.count(1, 2u), 0u) << "above the limit although the bytes would suffice";
    EXPECT_TRUE(r.failed());
  }
  {
    const Bytes b = fromHex("ffffffff");
    WireReader r(b);
    EXPECT_EQ(r.count(0), 0xFFFFFFFFu) << "element size 0 skips the byte test";
  }
  {
    const Bytes b = fromHex("00000000");
    WireReader r(b);
    EXPECT_TRUE(r.f32List(r.count(4)).empty());
    EXPECT_TRUE(r.u32List(0).empty());
    EXPECT_TRUE(r.finished()) << "empty arrays leave the flag alone";
    EXPECT_TRUE(r.u32List(1).empty());
    EXPECT_TRUE(r.failed());
  }
}

TEST(WireReader, MalformedUtf8BecomesReplacementCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // cut three-byte character
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) {
    WireWriter w;
    w.str(c.in);
    WireReader r(w.written());
    EXPECT_EQ(r.str(), c.out) << toHex(ByteView(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in)));
    EXPECT_TRUE(r.finished());
  }
}

}  // namespace
}  // namespace qm::protocol::testing
