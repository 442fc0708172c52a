#pragma once
// Pure note transforms behind the piano roll's editing commands, the scale table, key detection and
// grooves. Every function returns new notes and keeps each note's id; randomising transforms draw
// per note from the seed and the note id, so results never depend on the order of the notes.

#include "midi/groove.h"
#include "midi/midi_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::midi {

using Notes = std::vector<MidiNote>;

enum class VelocityCurve { compress, expand, crescendo, decrescendo, random };

// The note random stream: draw k (1 or 2) for a note id under a seed, and an offset within -a..a.
std::uint64_t noteDraw(std::uint64_t seed, std::int64_t id, int k);
std::int64_t noteOffset(std::uint64_t seed, std::int64_t id, int k, std::int64_t a);

Notes quantizeNotes(const Notes& notes, bool quantizeEnds, const std::function<std::int64_t(std::int64_t)>& snap, double strength);
Notes humanizeNotes(const Notes& notes, std::uint64_t seed, std::int64_t timingRange, std::int64_t velocityRange);
Notes legatoNotes(const Notes& notes, const Notes& allNotes, std::int64_t largestGap);
Notes strumNotes(const Notes& notes, bool upward);
Notes stretchNotes(const Notes& notes, int percent);
Notes invertNotes(const Notes& notes);
Notes reverseNotes(const Notes& notes);
Notes transposeNotes(const Notes& notes, int semitones);
Notes scaleVelocityNotes(const Notes& notes, int percent);
Notes velocityCurveNotes(const Notes& notes, VelocityCurve curve);
Notes randomizeLengthNotes(const Notes& notes, int amountPercent, std::uint64_t seed);
Notes randomizePitchInScaleNotes(const Notes& notes, int scaleMask, int range, std::uint64_t seed, int tonic);
Notes fixOverlapNotes(const Notes& notes, const Notes& allNotes);
Notes scaleLockNotes(const Notes& notes, int scaleMask, int tonic);
int snapPitchToScale(int pitch, int scaleMask, int tonic);

struct ScaleDef {
    std::string name;
    int mask;
};
const std::vector<ScaleDef>& kScales();

// The tonic pitch class and whether the key is major; nothing for fewer than three notes.
std::optional<std::pair<int, bool>> detectKey(const Notes& notes);

std::vector<Groove> kGroovePresets();
std::optional<Groove> extractGroove(const Notes& notes, const std::string& name);
Notes grooveQuantizeNotes(const Notes& notes, const Groove& groove, double strength);

}  // namespace qm::midi
