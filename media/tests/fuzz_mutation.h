// Random damage for the fuzz tests: overwritten and flipped bytes, truncation, insertion.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace qm::media::test {

inline void mutate(std::mt19937& rng, std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 4) {
      case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
      case 1: bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 2: bytes.resize(rng() % bytes.size()); if (bytes.empty()) return; break;
      default: bytes.insert(bytes.begin() + static_cast<long>(rng() % bytes.size()), static_cast<uint8_t>(rng())); break;
    }
  }
}

}  // namespace qm::media::test
