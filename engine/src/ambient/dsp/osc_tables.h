#pragma once
// The oscillator tables of the ambient synthesiser: one process-wide sine table and a bank of
// band-limited wavetables (5 shapes x 9 levels) for the morphing oscillators.

namespace ambient {

inline constexpr int kSineTableSize = 4096;

struct SineTable {
    float values[kSineTableSize + 2];     // sin(2 pi k / 4096), k = 0..4097
    float pairs[2 * (kSineTableSize + 2)];  // value k, value k+1 - value k (the last slope 0)
};

// Built on first use (thread-safe), read-only afterwards.
const SineTable& sineTable();

inline constexpr int kWavetableShapes = 5;
inline constexpr int kWavetableLevels = 9;
inline constexpr int kWavetableCount = kWavetableShapes * kWavetableLevels;
inline constexpr int kWavetableLength = 2048;
inline constexpr int kWavetableFloats = 2 * (kWavetableLength + 1);  // value/slope pairs and a guard pair

// Harmonics of a level: 512 >> level.
inline constexpr int wavetableHarmonics(int level) { return 512 >> level; }
inline constexpr int wavetableIndex(int shape, int level) { return shape * kWavetableLevels + level; }

// Fills kWavetableCount tables of kWavetableFloats each, shape-major. Allocates work space.
void buildWavetables(float* bank);

}  // namespace ambient
