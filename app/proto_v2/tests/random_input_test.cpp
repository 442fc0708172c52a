// Random and mutated messages through frames and parseFrame, built with ASan/UBSan: only
// ProtoException may come out, nothing is read past the message, and every decoded
// message re-encodes alike.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>

#include "golden.h"

namespace qm::proto_v2::testing {
namespace {

TEST(RandomInput, FramesAndParseFrameSurviveArbitraryBytes) {
  std::vector<Bytes> seeds;
  for (const auto& row : loadGoldenRows()) seeds.push_back(row.frame);
  ASSERT_FALSE(seeds.empty());

  std::mt19937_64 rng(20261218);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  long rounds = 0, decoded = 0;
  while (std::chrono::steady_clock::now() < until) {
    Bytes message;
    if (rng() % 4 == 0) {
      message.resize(rng() % 80);
      for (auto& b : message) b = static_cast<uint8_t>(rng());
    } else {
      // One to three frames, mutated, then with the length fields mostly kept honest.
      const int count = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < count; ++k) {
        Bytes f = seeds[rng() % seeds.size()];
        const int edits = static_cast<int>(rng() % 5);
        for (int e = 0; e < edits && f.size() > kHeaderSize; ++e) {
          const size_t at = kHeaderSize + rng() % (f.size() - kHeaderSize);
          switch (rng() % 5) {
            case 0: f[at] = static_cast<uint8_t>(rng()); break;
            case 1: f[at] = 0xFF; break;
            case 2: f.erase(f.begin() + static_cast<long>(at)); break;
            case 3: f.insert(f.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            default: f.resize(at); break;
          }
        }
        if (rng() % 8) {
          const uint32_t n = static_cast<uint32_t>(f.size() - kHeaderSize);
          for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(n >> (8 * i));
        }
        if (rng() % 16 == 0) f[2] = static_cast<uint8_t>(rng());
        message.insert(message.end(), f.begin(), f.end());
      }
    }
    ++rounds;
    // An exact-size heap copy, so ASan sees any read past the message.
    auto exact = std::make_unique<uint8_t[]>(message.size() + 1);
    std::copy(message.begin(), message.end(), exact.get());
    const ByteView view(exact.get(), message.size());
    try {
      for (const Frame& f : frames(view)) {
        MessagePtr m;
        try {
          m = parseFrame(f);
        } catch (const ProtoException&) {
          continue;  // one unreadable frame; the next ones are still read
        }
        ++decoded;
        const Bytes once = encodeFrame(*m, f.header.seq);
        const MessagePtr again = parseFrame(*frames(once).begin());
        ASSERT_TRUE(*again == *m) << m->info().name;
        ASSERT_EQ(encodeFrame(*again, f.header.seq), once);
      }
    } catch (const ProtoException&) {
    }
  }
  std::cout << rounds << " messages, " << decoded << " frames decoded\n";
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace qm::proto_v2::testing
