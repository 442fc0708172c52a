#pragma once
// Seeded randomness: every decision of the generator is drawn from an explicit 32-bit state,
// so one seed always gives the same piece and streams can be re-drawn independently.

#include <cstdint>
#include <vector>

namespace ambient {

// Mulberry32: advances the state, returns a double in [0, 1).
double nextUnit(std::uint32_t& state);

// Draws exactly once. All-zero (or non-numeric) weights give a uniform choice.
int weightedChoice(std::uint32_t& state, const std::vector<double>& weights);

// An independent seed for stream `index` of `seed` (MurmurHash3's finaliser).
std::uint32_t mixSeed(std::uint32_t seed, std::uint32_t index);

// Small draw helpers used throughout the planner.
inline bool chance(std::uint32_t& state, double p) { return p > nextUnit(state); }
inline double uniform(std::uint32_t& state, double a, double b) { return a + nextUnit(state) * (b - a); }
int randomIndex(std::uint32_t& state, int n);
// A child stream's start: floor(u * 2^32) drawn from the parent.
std::uint32_t drawSeed(std::uint32_t& state);

}  // namespace ambient
