#pragma once
// Small numeric helpers of the voice effects engine: bending a pitch onto a scale, and the
// one-pole step of an envelope stage.

#include <cstdint>

namespace qm::voicefx::engine {

// The whole note within seven semitones of round(note) whose pitch class (relative to root,
// taken modulo 12) has its bit set in the 12-bit mask, nearest to note (the lower on ties).
// A mask of 0, or no such note, returns note unchanged. The grain layer and the harmonizer's
// interval quantising both use this one function.
float snapToScaleNear(float note, int root, std::uint16_t mask);

// Per-update coefficient 1 - exp(-periodSec / (timeMs / 1000)); 1 for a time of 0 or less.
float envelopeCoefficient(float timeMs, float periodSec);

}  // namespace qm::voicefx::engine
