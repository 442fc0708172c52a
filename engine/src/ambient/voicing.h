#pragma once
// Placing pitch classes as MIDI notes: close voicings, least-motion voicing search, the bass
// pair of a chord and the free melody register.

#include "ambient/theory.h"

#include <utility>
#include <vector>

namespace ambient {

struct VoicingResult {
    std::vector<int> notes;  // ascending
    double cost = 0.0;       // +infinity when nothing was found
    bool found = false;
};

struct Register {
    int low;   // included
    int high;  // excluded
    bool operator==(const Register&) const = default;
};

std::vector<int> closeVoicing(const std::vector<int>& pitchClasses);
// `previous` may be null (no previous chord); both voicings are sorted ascending.
double voiceLeadingCost(const std::vector<int>* previous, const std::vector<int>& next);
VoicingResult voicingSearch(const std::vector<int>* previous, const std::vector<int>& pitchClasses, int low, int high);
VoicingResult voiceChord(const DegreeChord& chord, const std::vector<int>* previous);
// Root near 38 in 28..48 and a note of the fifth above it; rootPitchClass -1 uses the chord's own.
std::pair<int, int> bassPair(const DegreeChord& chord, int rootPitchClass);
Register quietestRegister(const std::vector<int>& notes);
int nearestNote(int pitchClassWanted, int target, int low, int high);  // -1 when the range holds none

}  // namespace ambient
