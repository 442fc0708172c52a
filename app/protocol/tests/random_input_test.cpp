// Arbitrary and mutated frames into the decoder, built with ASan/UBSan: nothing may
// read past a buffer, throw, or decode to a message that does not re-encode stably.

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "golden.h"

namespace qm::protocol::testing {
namespace {

void checkStable(const MessagePtr& m) {
  if (!m) return;
  const Frame once = m->encode();
  if (once.empty()) return;  // a lenient text that grew past the limit is refused, not sent
  const auto parsed = parseFrame(once);
  ASSERT_TRUE(parsed.has_value());
  const MessagePtr again = decodePayload(parsed->id, parsed->payload);
  ASSERT_NE(again, nullptr) << m->toString();
  EXPECT_EQ(again->encode(), once);
}

TEST(RandomInput, DecodeFrameSurvivesArbitraryAndMutatedBytes) {
  std::vector<Bytes> seeds;
  for (const auto& v : loadGoldenVectors(goldenPath("app_frames.tsv"))) seeds.push_back(v.frame);
  ASSERT_FALSE(seeds.empty());

  std::mt19937_64 rng(20261217);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  long rounds = 0, decoded = 0;
  while (std::chrono::steady_clock::now() < until) {
    Bytes frame;
    if (rng() % 4 == 0) {
      frame.resize(rng() % 64);
      for (auto& b : frame) b = static_cast<uint8_t>(rng());
      if (frame.size() >= 5 && rng() % 2) {  // keep the length field honest half the time
        const uint32_t n = static_cast<uint32_t>(frame.size() - 5);
        std::memcpy(frame.data() + 1, &n, 4);
      }
    } else {
      frame = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && frame.size() > 5; ++e) {
        const size_t at = 5 + rng() % (frame.size() - 5);
        switch (rng() % 4) {
          case 0: frame[at] = static_cast<uint8_t>(rng()); break;
          case 1: frame[at] = 0xFF; break;
          case 2: frame.erase(frame.begin() + static_cast<long>(at)); break;
          default: frame.insert(frame.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
        }
      }
      const uint32_t n = static_cast<uint32_t>(frame.size() - 5);
      if (rng() % 8) std::memcpy(frame.data() + 1, &n, 4);
    }
    ++rounds;
    MessagePtr m;
    ASSERT_NO_THROW(m = decodeFrame(frame));
    if (const auto parsed = parseFrame(frame)) {
      MessagePtr any;
      ASSERT_NO_THROW(any = decodePayload(parsed->id, parsed->payload));
      if (any) ++decoded;
      checkStable(any);
    }
  }
  std::cout << rounds << " frames, " << decoded << " decoded\n";
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace qm::protocol::testing
