#pragma once
// Modes, scale-degree chords and voicing kinds: every chord the generator plays is built on a
// degree of the current key's mode and carries a function and a tension for the planner.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambient {

struct Key {
    int tonic = 0;  // pitch class 0..11
    std::string mode;
    bool operator==(const Key&) const = default;
};

struct VocabularyEntry {
    int degree;
    std::string function;  // "T", "S", "D" or "C"
    double weight;
};

struct VoicingKind {
    std::string_view name;
    std::vector<int> steps;  // scale steps above the degree, modulo 7
    double weight;
    double addedTension;
};

struct DegreeChord {
    int degree = 0;         // as asked for, not reduced modulo 7
    std::string voicing;    // the voicing kind's name
    std::string function;
    int root = 0;
    int fifth = 0;
    std::vector<int> pitchClasses;  // in the kind's step order
    double tension = 0.0;
};

// Throws std::runtime_error("unknown mode: <name>") for a mode that is not in the table.
const std::vector<int>& modeIntervals(std::string_view mode);
std::vector<int> scalePitchClasses(int tonic, std::string_view mode);
bool hasMajorThird(std::string_view mode);

namespace ChordVocabulary {
// Throws std::runtime_error("no chord vocab for mode: <name>") for modes without seven notes.
const std::vector<VocabularyEntry>& forMode(std::string_view mode);
}

const std::vector<VoicingKind>& chordVoicingKinds();

DegreeChord makeDegreeChord(int tonic, std::string_view mode, int degree, int voicingKind);
std::vector<DegreeChord> candidateChords(std::uint32_t& generator, const Key& key, int count, bool includeTonic);
Key relatedKey(std::uint32_t& generator, const Key& key);

inline int pitchClass(int n) { return ((n % 12) + 12) % 12; }

}  // namespace ambient
