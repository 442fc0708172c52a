#include "frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace lean_quic;
using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint8_t family, std::uint8_t type, std::uint16_t flags, const Bytes& body, std::uint32_t seq = 0) {
  Bytes out{family, type, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8)};
  const auto len = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

LaneConfig example_config() {
  auto config = lane_config_defaults("h", 1, "c");
  config.hello_byte = 1;
  config.client_label = "ab";
  config.auth_kind = 1;
  return config;
}

TEST(LaneHello, ExampleBytes) {
  const Bytes expected{0x00, 0x01, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x02, 0x02, 0x01, 0x02, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x63};
  EXPECT_EQ(encode_lane_hello(example_config()), expected);
}

TEST(LaneHello, Variants) {
  const Bytes base = encode_lane_hello(example_config());
  {  // empty token with sequences: no resume information at all
    auto config = example_config();
    config.resume_token = Bytes{};
    config.recv_seqs = {1, 2, 3};
    EXPECT_EQ(encode_lane_hello(config), base);
  }
  {  // a set but empty optional text is still written
    auto config = example_config();
    config.hello_extra = "";
    const Bytes hello = encode_lane_hello(config);
    ASSERT_EQ(hello.size(), base.size() + 1);
    EXPECT_EQ(hello[12], 0x01);
    EXPECT_EQ(hello.back(), 0x00);
    EXPECT_EQ(hello[4], 15);
  }
  {  // a 512-byte token with two sequences, and a longer token capped at 512 with 16 sequences
    auto config = example_config();
    config.resume_token = Bytes(512, 0xAB);
    config.recv_seqs = {0x01020304, 7};
    const Bytes hello = encode_lane_hello(config);
    ASSERT_EQ(hello.size(), base.size() + 2 + 512 + 1 + 8);
    EXPECT_EQ(hello[12], 0x02);
    EXPECT_EQ(hello[base.size()], 0x80);
    EXPECT_EQ(hello[base.size() + 1], 0x04);
    EXPECT_EQ(hello[base.size() + 2 + 512], 2);
    const Bytes tail(hello.end() - 8, hello.end());
    EXPECT_EQ(tail, (Bytes{4, 3, 2, 1, 7, 0, 0, 0}));
    EXPECT_TRUE(check_outgoing_frame(hello));

    config.resume_token = Bytes(600, 0xAB);
    config.recv_seqs.assign(20, 9);
    config.hello_extra = "x";
    const Bytes capped = encode_lane_hello(config);
    EXPECT_EQ(capped[12], 0x03);
    EXPECT_EQ(capped.size(), base.size() + 2 + 2 + 512 + 1 + 16 * 4);
  }
}

TEST(LaneFrames, StreamOpeningPing) {
  const Bytes expected{0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(kStreamOpeningPing.begin(), kStreamOpeningPing.end()), expected);
  EXPECT_TRUE(check_outgoing_frame(kStreamOpeningPing));
}

TEST(LaneFrames, OutgoingChecks) {
  struct Case {
    Bytes bytes;
    bool ok;
  };
  Bytes big_body(kMaxFrameBody, 0);
  Bytes short_frame = frame(0, 0, 0, {});
  short_frame.pop_back();
  Bytes too_big = frame(1, 1, 0, Bytes(kMaxFrameBody + 1, 0));
  Bytes trailing = frame(1, 1, 0, {1, 2});
  trailing.push_back(0);
  const Case cases[] = {
      {frame(0, 0, 0, {}), true},
      {short_frame, false},
      {frame(0, 0, 0, big_body), true},
      {too_big, false},
      {frame(0, 0, 0x0020, {}), false},
      {frame(0, 0, 0x005F, {}), true},
      {frame(0, 0, 0x8000, {}), false},
      {trailing, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(check_outgoing_frame(cases[i].bytes), cases[i].ok) << "case " << i;
}

TEST(LaneFrames, SplitEdgeCases) {
  Bytes buffer(11, 0);
  EXPECT_EQ(split_frame(buffer).status, SplitStatus::NeedMore);

  buffer = frame(0, 0, 0x0020, {});
  EXPECT_EQ(split_frame(buffer).status, SplitStatus::BadFlags);
  buffer = frame(0, 0, 0, {});
  buffer[4] = 0xF5, buffer[5] = 0xFF;  // 65,525
  EXPECT_EQ(split_frame(buffer).status, SplitStatus::TooLong);
  EXPECT_EQ(buffer.size(), 12u);  // nothing removed

  // Two frames in one chunk come out as two frames.
  const Bytes a = frame(1, 2, 0, {9, 9, 9}, 5), b = frame(3, 4, 0x005F, {});
  buffer = a;
  buffer.insert(buffer.end(), b.begin(), b.end());
  auto first = split_frame(buffer);
  ASSERT_EQ(first.status, SplitStatus::Frame);
  EXPECT_EQ(first.frame, a);
  auto second = split_frame(buffer);
  ASSERT_EQ(second.status, SplitStatus::Frame);
  EXPECT_EQ(second.frame, b);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(split_frame(buffer).status, SplitStatus::NeedMore);

  // A frame cut into three chunks comes out once, whole.
  const Bytes c = frame(2, 2, 0, Bytes(100, 7));
  buffer.clear();
  int frames = 0;
  for (auto [from, to] : {std::pair{0, 5}, std::pair{5, 60}, std::pair{60, 112}}) {
    buffer.insert(buffer.end(), c.begin() + from, c.begin() + to);
    for (auto r = split_frame(buffer); r.status == SplitStatus::Frame; r = split_frame(buffer)) {
      ++frames;
      EXPECT_EQ(r.frame, c);
    }
  }
  EXPECT_EQ(frames, 1);
}

TEST(LaneFrames, Varint) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint64_t> value;
    std::size_t consumed;
  };
  const Case cases[] = {
      {{0x00}, 0, 1},
      {{0x7F, 0xAA}, 127, 1},
      {{0x80, 0x04}, 512, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt, 0},
      {{0x80}, std::nullopt, 0},
      {{}, std::nullopt, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::span<const std::uint8_t> cursor(cases[i].bytes);
    EXPECT_EQ(read_varint(cursor), cases[i].value) << "case " << i;
    EXPECT_EQ(cases[i].bytes.size() - cursor.size(), cases[i].consumed) << "case " << i;
  }
}

Bytes welcome_body(std::uint32_t features) {
  Bytes body(12, 0x11);           // fixed part
  body.insert(body.end(), {2, 'i', 'd'});   // string
  body.insert(body.end(), {3, 1, 2, 3});    // new resume token
  body.insert(body.end(), 5, 0x22);         // u32 + resume mode
  body.insert(body.end(), {2, 1, 0, 0, 0, 2, 0, 0, 0});  // two sequences
  body.insert(body.end(), 26, 0x33);
  body.insert(body.end(), {1, 'x'});        // string
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(features >> (8 * i)));
  return body;
}

TEST(LaneFrames, WelcomeWalkedToItsFeatures) {
  const Bytes body = welcome_body(0xA1B2C3D4);
  EXPECT_EQ(read_welcome_features(frame(0, 2, 0, body)), 0xA1B2C3D4u);
  // Every cut of the body is refused.
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_FALSE(read_welcome_features(frame(0, 2, 0, Bytes(body.begin(), body.begin() + cut)))) << cut;
  EXPECT_FALSE(read_welcome_features(frame(0, 3, 0, body)));
  EXPECT_FALSE(read_welcome_features(frame(1, 2, 0, body)));
  EXPECT_FALSE(read_welcome_features(frame(0, 2, 0x0020, body)));
  // A list count whose byte length overflows.
  Bytes huge = body;
  const std::size_t list_at = 12 + 3 + 4 + 5;
  huge.erase(huge.begin() + list_at, huge.begin() + list_at + 9);
  const Bytes count{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  huge.insert(huge.begin() + list_at, count.begin(), count.end());
  EXPECT_FALSE(read_welcome_features(frame(0, 2, 0, huge)));
}

Bytes dgram(std::uint8_t flags, std::uint8_t type, std::size_t size, Bytes rest = {}) {
  Bytes out(std::max(size, rest.size() + 4), 0);
  out[0] = flags;
  out[1] = type;
  std::copy(rest.begin(), rest.end(), out.begin() + 4);
  return out;
}

Bytes floats(std::uint8_t sub, int count, bool finite = true) {
  Bytes out{sub};
  for (int i = 0; i < count; ++i) {
    float f = finite ? 1.5f : std::numeric_limits<float>::infinity();
    std::uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    out.insert(out.end(), raw, raw + 4);
  }
  return out;
}

TEST(LaneDatagrams, ClassifyTable) {
  constexpr int ok = -1;
  struct Case {
    const char* name;
    Bytes bytes;
    int reject;  // ok, or the reject code
  };
  const Case cases[] = {
      {"3 bytes", Bytes(3, 0), kRejectShort},
      {"1200 bytes media 0", dgram(0, 0, 1200), ok},
      {"1201 bytes", dgram(0, 0, 1201), kRejectLong},
      {"type 16", dgram(0, 16, 4), kRejectType},
      {"media type 8", dgram(0, 8, 4), kRejectMediaType},
      {"media type 2 of 4 bytes", dgram(0, 2, 4), ok},
      {"media type 1 of 5 bytes", dgram(0, 1, 5), ok},
      {"media type 1 of 4 bytes", dgram(0, 1, 4), kRejectExtension},
      {"media ext length 64", dgram(0, 1, 100, {64}), kRejectExtension},
      {"media ext length reaching the end", dgram(0, 1, 8, {4}), kRejectExtension},
      {"media payload length covered", dgram(0, 3, 5 + 4 + 10, {4, 1, 2, 10, 0}), ok},
      {"media payload length short", dgram(0, 3, 5 + 4 + 9, {4, 1, 2, 10, 0}), kRejectPayload},
      {"media tag 1 wrong size", dgram(0, 1, 20, {3, 1, 1, 0}), kRejectExtension},
      {"media tag 2 of 16", dgram(0, 1, 30, {18, 2, 16}), ok},
      {"media tag 2 of 15", dgram(0, 1, 30, {17, 2, 15}), kRejectExtension},
      {"media tag 3 value 4", dgram(0, 5, 10, {3, 3, 1, 4}), ok},
      {"media tag 3 value 5", dgram(0, 5, 10, {3, 3, 1, 5}), kRejectExtension},
      {"media other tag any size", dgram(0, 7, 12, {5, 9, 3, 1, 2, 3}), ok},
      {"media item past the extension", dgram(0, 1, 12, {3, 9, 3, 1}), kRejectExtension},
      {"control 0 of 6", dgram(0x80, 0, 6), ok},
      {"control 0 of 7", dgram(0x80, 0, 7), kRejectControlShape},
      {"control 0 of 5", dgram(0x80, 0, 5), kRejectControlShape},
      {"control 1 sub 0 of 17", dgram(0x80, 1, 0, floats(0, 3)), ok},
      {"control 1 sub 1 infinite", dgram(0x80, 1, 0, floats(1, 3, false)), kRejectControlShape},
      {"control 1 sub 2 of 21", dgram(0x80, 1, 0, floats(2, 4)), ok},
      {"control 1 sub 2 of 17", dgram(0x80, 1, 0, floats(2, 3)), kRejectControlShape},
      {"control 1 sub 4", dgram(0x80, 1, 0, floats(4, 3)), kRejectControlShape},
      {"control 2 n=1", dgram(0x80, 2, 7, {0, 1}), ok},
      {"control 2 n=16", dgram(0x80, 2, 22, {0, 16}), ok},
      {"control 2 n=0", dgram(0x80, 2, 6, {0, 0}), kRejectControlShape},
      {"control 2 n=17", dgram(0x80, 2, 23, {0, 17}), kRejectControlShape},
      {"control 2 n=3 one short", dgram(0x80, 2, 8, {0, 3}), kRejectControlShape},
      {"control 15 of 5", dgram(0x80, 15, 5), ok},
      {"control 15 of 6", dgram(0x80, 15, 6), kRejectControlShape},
      {"control 3", dgram(0x80, 3, 8), kRejectControlType},
      {"control flags bits carried", dgram(0xFF, 0, 6), ok},
  };
  for (const auto& c : cases) {
    const auto verdict = classify_datagram(c.bytes);
    if (c.reject == ok) {
      ASSERT_TRUE(verdict.accepted) << c.name << " reject " << int(verdict.reject);
      EXPECT_EQ(verdict.accepted->type, c.bytes[1]) << c.name;
      EXPECT_EQ(verdict.accepted->kind, (c.bytes[0] & 0x80) ? DatagramKind::Control : DatagramKind::Media) << c.name;
    } else {
      EXPECT_FALSE(verdict.accepted) << c.name;
      EXPECT_EQ(verdict.reject, c.reject) << c.name;
    }
  }
}

TEST(LaneFrames, ConnectionErrorMapping) {
  ConnectionError server;
  server.kind = ConnectionError::Kind::ApplicationClose;
  server.code = 0x1'0000'0005;
  server.reason = {'b', 'y', 0xFF, 'e'};
  const auto a = describe_connection_error(server);
  EXPECT_EQ(a.text, "by\xEF\xBF\xBD" "e");
  EXPECT_EQ(a.code, 0xFFFFFFFFu);
  EXPECT_TRUE(a.by_peer);
  EXPECT_EQ(a.failure_kind, kFailRefused);

  ConnectionError idle;
  idle.kind = ConnectionError::Kind::IdleTimeout;
  const auto b = describe_connection_error(idle);
  EXPECT_EQ(b.text, "timed out");
  EXPECT_EQ(b.failure_kind, kFailTimeout);
  EXPECT_FALSE(b.by_peer);

  ConnectionError local;
  local.kind = ConnectionError::Kind::ClosedLocally;
  EXPECT_EQ(describe_connection_error(local).text, "closed locally");
  ConnectionError other;
  other.description = "ERR_PROTO";
  const auto d = describe_connection_error(other);
  EXPECT_EQ(d.text, "ERR_PROTO");
  EXPECT_EQ(d.code, 0u);
  EXPECT_EQ(d.failure_kind, kFailRefused);
}

TEST(LaneFrames, Utf8Lossy) {
  const Bytes valid{'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x8E, 0xB5};
  EXPECT_EQ(utf8_lossy(valid), std::string(valid.begin(), valid.end()));
  EXPECT_EQ(utf8_lossy(Bytes{0xC0, 0xAF}), "\xEF\xBF\xBD\xEF\xBF\xBD");          // overlong
  EXPECT_EQ(utf8_lossy(Bytes{0xED, 0xA0, 0x80}).substr(0, 3), "\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy(Bytes{'x', 0xE2, 0x82}), "x\xEF\xBF\xBD\xEF\xBF\xBD");   // cut short
}

}  // namespace
