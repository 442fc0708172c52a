// Random and mutated bytes through every parser of outside input, built with AddressSanitizer
// and UndefinedBehaviorSanitizer: any out-of-bounds read or undefined operation stops the run.
#include "frames.h"
#include "tls.h"
#include "tls_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using namespace lean_quic;
using Bytes = std::vector<std::uint8_t>;

Bytes welcome_seed() {
  Bytes body(12, 1);
  body.insert(body.end(), {2, 'i', 'd', 1, 9});
  body.insert(body.end(), 5, 0);
  body.insert(body.end(), {1, 4, 0, 0, 0});
  body.insert(body.end(), 26, 0);
  body.insert(body.end(), {0, 1, 2, 3, 4});
  Bytes frame{0, 2, 0, 0, static_cast<std::uint8_t>(body.size()), 0, 0, 0, 0, 0, 0, 0};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

void feed(std::span<const std::uint8_t> bytes, std::uint64_t& sink) {
  Bytes buffer(bytes.begin(), bytes.end());
  for (auto r = split_frame(buffer); r.status == SplitStatus::Frame; r = split_frame(buffer)) sink += r.frame.size();
  sink += check_outgoing_frame(bytes);
  sink += read_welcome_features(bytes).value_or(0);
  const auto verdict = classify_datagram(bytes);
  sink += verdict.accepted ? verdict.accepted->type : verdict.reject;
  std::span<const std::uint8_t> cursor = bytes;
  while (auto v = read_varint(cursor)) sink += *v;
  if (auto digest = spki_sha256(bytes)) sink += (*digest)[0];
}

TEST(LaneHostileInput, RandomAndMutatedBytes) {
  lean_quic_test::Credential ca;
  ca.issue(lean_quic_test::CertOptions().as_ca(), nullptr, 1);
  lean_quic_test::Credential leaf;
  leaf.issue(lean_quic_test::CertOptions(), &ca, 2);
  auto config = lane_config_defaults("h", 1, "credential");
  config.hello_extra = "x";
  config.resume_token = Bytes(40, 3);
  config.recv_seqs = {1, 2};
  const std::vector<Bytes> seeds = {
      encode_lane_hello(config), welcome_seed(), leaf.der(), ca.der(),
      Bytes(kStreamOpeningPing.begin(), kStreamOpeningPing.end()),
      Bytes{0x00, 0x03, 0, 0, 6, 1, 2, 10, 0, 3, 1, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
      Bytes{0x80, 0x01, 0, 0, 2, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F},
  };
  std::mt19937_64 rng(20261218);
  std::uint64_t sink = 0, runs = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // At least the minimum whatever the machine's load, then on until the time is up.
  while (runs < 1000 || std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 200; ++i, ++runs) {
      Bytes input;
      if (rng() % 4 == 0) {
        input.resize(rng() % 1400);
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
      } else {
        input = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !input.empty(); ++e) {
          const std::size_t at = rng() % input.size();
          switch (rng() % 4) {
            case 0: input[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 2: input.resize(at); break;
            default: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
          }
        }
      }
      feed(input, sink);
    }
  }
  RecordProperty("inputs", static_cast<int>(runs));
  (void)sink;
}

}  // namespace
