// Headers, the splitting of a WebSocket message into frames, and frame encoding.

#include <gtest/gtest.h>

#include "proto_v2/json_form.h"
#include "proto_v2/messages.h"
#include "test_util.h"

namespace qm::proto_v2 {
namespace {

Bytes header(uint8_t family, uint8_t type, uint16_t flags, uint32_t length, uint32_t seq) {
  Bytes b(kHeaderSize);
  Header{family, type, flags, length, seq}.encode(b);
  return b;
}

// Runs frames over a message; returns the bodies handed out and the fault that ended it.
std::pair<std::vector<Bytes>, std::string> split(const Bytes& message) {
  std::vector<Bytes> bodies;
  const std::string fault = faultOf([&] {
    for (const Frame& f : frames(message)) bodies.emplace_back(f.body.begin(), f.body.end());
  });
  return {bodies, fault};
}

TEST(Header, DecodeChecksFlagsBeforeLength) {
  const struct { uint16_t flags; uint32_t length; const char* fault; } cases[] = {
      {0x0020, 0, "ReservedFlags:32"},
      {0x0040, 0, ""},
      {0x001F, 0, ""},
      {0x0058, 0, ""},
      {0xFFFF, 0, "ReservedFlags:65440"},
      {0, 65524, ""},
      {0, 65525, "FrameTooLarge:65525:65524"},
      {0x0080, 70000, "ReservedFlags:128"},
  };
  for (const auto& c : cases) {
    const Bytes h = header(4, 2, c.flags, c.length, 9);
    EXPECT_EQ(faultOf([&] { Header::decode(h); }), c.fault) << c.flags << " " << c.length;
  }
  const Bytes h = header(1, 2, 0x0003, 300, 0x01020304);
  EXPECT_EQ(json_form::hex(h), "010203002c01000004030201");
  EXPECT_EQ(Header::decode(h), (Header{1, 2, 3, 300, 0x01020304}));
  EXPECT_EQ(faultOf([&] { Header::decode(ByteView(h).first(11)); }), "Truncated");
  Bytes small(11);
  EXPECT_EQ(faultOf([&] { Header{}.encode(small); }), "BufferTooSmall");
}

TEST(Frames, SplitsMessagesLazily) {
  const Bytes a = cat({header(0, 3, 0, 8, 1), Bytes(8, 0xAA)});
  const Bytes b = cat({header(0, 5, 0, 5, 2), Bytes(5, 0xBB)});
  const Bytes cut = cat({header(0, 3, 0, 10, 3), Bytes(9, 0xCC)});
  const struct { const char* what; Bytes message; size_t frames; const char* fault; } cases[] = {
      {"empty", {}, 0, "Truncated"},
      {"11 bytes", Bytes(11), 0, "Truncated"},
      {"one", a, 1, ""},
      {"two back to back", cat({a, b}), 2, ""},
      {"good then cut body", cat({a, cut}), 1, "Truncated"},
      {"good then 3 bytes of a header", cat({a, Bytes(3)}), 1, "Truncated"},
      {"good then reserved flags", cat({a, header(0, 3, 0x0100, 0, 0)}), 1, "ReservedFlags:256"},
      {"zero-length body", header(0, 3, 0, 0, 0), 1, ""},
  };
  for (const auto& c : cases) {
    const auto [bodies, fault] = split(c.message);
    EXPECT_EQ(bodies.size(), c.frames) << c.what;
    EXPECT_EQ(fault, c.fault) << c.what;
  }
  // Two messages of one frame each and one message holding both give the same frames.
  auto [one, f1] = split(a);
  auto [two, f2] = split(b);
  one.insert(one.end(), two.begin(), two.end());
  EXPECT_EQ(split(cat({a, b})).first, one);
}

TEST(Frames, BodiesAreViewsOfTheMessage) {
  const Bytes a = cat({header(0, 3, 0, 8, 1), Bytes(8, 0xAA)});
  Frames fs(a);
  const auto f = fs.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body.data(), a.data() + kHeaderSize);
  EXPECT_FALSE(fs.next());
}

TEST(EncodeFrame, HeaderFlagsAndSizing) {
  const SysAck ack(3, 77);
  EXPECT_EQ(json_form::hex(encodeFrame(ack, 5)), "000500000500000005000000" "034d000000");
  // Registry flags go into the header on their own and with extra flags.
  const AudioReplaced replaced(1);
  const AudioFrame audioFrame(1, 0, Codec::opusCelt, 1, 0, 0, 0, 0, Bytes{});
  const SafetyRecordingStart start(2, RecKind::video);
  const struct { const Message* m; uint16_t extra; uint16_t flags; } cases[] = {
      {&replaced, 0, 0}, {&audioFrame, 0, 4}, {&audioFrame, 1, 5}, {&start, 0, 2}, {&start, 0x48, 0x4A},
  };
  for (const auto& c : cases) {
    const Bytes f = encodeFrame(*c.m, 1, c.extra);
    EXPECT_EQ(Header::decode(f).flags, c.flags) << c.m->info().name;
  }
  EXPECT_EQ(faultOf([&] { encodeFrame(ack, 1, 0x0020); }), "ReservedFlags:32");
  Bytes small(11);
  EXPECT_EQ(faultOf([&] { encodeFrameInto(ack, 1, small); }), "BufferTooSmall");
  // A buffer one byte short of the body: what a bodyLength one too small would do.
  Bytes shortBuf(kHeaderSize + ack.bodyLength() - 1);
  EXPECT_EQ(faultOf([&] { encodeFrameInto(ack, 1, shortBuf); }), "BufferTooSmall");
  // A body over 65524 bytes is refused after writing.
  const CtlDspOverride big(1, ProtoStr::of("t"), ProtoStr::of(std::string(65525 - 2 - 2 - 3, 'd')));
  EXPECT_EQ(big.bodyLength(), 65525u);
  EXPECT_EQ(faultOf([&] { encodeFrame(big, 1); }), "FrameTooLarge:65525:65524");
  const CtlDspOverride fits(1, ProtoStr::of("t"), ProtoStr::of(std::string(65524 - 2 - 2 - 3, 'd')));
  EXPECT_EQ(encodeFrame(fits, 1).size(), 65536u);
}

}  // namespace
}  // namespace qm::proto_v2
