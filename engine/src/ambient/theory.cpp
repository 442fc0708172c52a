#include "ambient/theory.h"

#include "ambient/random.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ambient {
namespace {

struct ModeRow {
    std::string_view name;
    std::vector<int> intervals;
    std::vector<int> characteristicDegrees;
    bool hasVocabulary;
};

const std::vector<ModeRow>& modeTable() {
    static const std::vector<ModeRow> table = {
        {"major", {0, 2, 4, 5, 7, 9, 11}, {}, true},
        {"minor", {0, 2, 3, 5, 7, 8, 10}, {5, 6}, true},
        {"dorian", {0, 2, 3, 5, 7, 9, 10}, {3}, true},
        {"mixolydian", {0, 2, 4, 5, 7, 9, 10}, {6}, true},
        {"lydian", {0, 2, 4, 6, 7, 9, 11}, {1}, true},
        {"phrygian", {0, 1, 3, 5, 7, 8, 10}, {1}, true},
        {"majorPent", {0, 2, 4, 7, 9}, {}, false},
        {"minorPent", {0, 3, 5, 7, 10}, {}, false},
    };
    return table;
}

const ModeRow* findMode(std::string_view mode) {
    for (const auto& row : modeTable()) {
        if (row.name == mode) return &row;
    }
    return nullptr;
}

// Every vocabulary is built once at first use, so concurrent planners only ever read.
const std::map<std::string_view, std::vector<VocabularyEntry>>& vocabularies() {
    static const auto built = [] {
        std::map<std::string_view, std::vector<VocabularyEntry>> all;
        static const char* kDefaultFunctions[7] = {"T", "S", "T", "S", "D", "T", "D"};
        for (const auto& row : modeTable()) {
            if (!row.hasVocabulary) continue;
            std::vector<VocabularyEntry> entries;
            for (int degree = 0; degree < 7; ++degree) {
                const bool characteristic = std::find(row.characteristicDegrees.begin(), row.characteristicDegrees.end(), degree) !=
                                            row.characteristicDegrees.end();
                std::string function = characteristic ? "C" : kDefaultFunctions[degree];
                double weight = function == "T" ? 3.0 : function == "S" ? 2.0 : function == "D" ? 1.5 : 2.5;
                if (degree == 0) weight *= 1.5;
                entries.push_back({degree, std::move(function), weight});
            }
            all.emplace(row.name, std::move(entries));
        }
        return all;
    }();
    return built;
}

double functionTension(const std::string& function) {
    if (function == "T") return 0.1;
    if (function == "S") return 0.4;
    if (function == "D") return 0.7;
    return 0.5;
}

int wrap7(int n) { return ((n % 7) + 7) % 7; }

}  // namespace

const std::vector<int>& modeIntervals(std::string_view mode) {
    const ModeRow* row = findMode(mode);
    if (!row) throw std::runtime_error("unknown mode: " + std::string(mode));
    return row->intervals;
}

std::vector<int> scalePitchClasses(int tonic, std::string_view mode) {
    std::vector<int> out;
    for (int interval : modeIntervals(mode)) out.push_back(pitchClass(tonic + interval));
    return out;
}

bool hasMajorThird(std::string_view mode) { return mode == "major" || mode == "lydian" || mode == "mixolydian"; }

const std::vector<VocabularyEntry>& ChordVocabulary::forMode(std::string_view mode) {
    const auto& all = vocabularies();
    const auto it = all.find(mode);
    if (it == all.end()) throw std::runtime_error("no chord vocab for mode: " + std::string(mode));
    return it->second;
}

const std::vector<VoicingKind>& chordVoicingKinds() {
    static const std::vector<VoicingKind> kinds = {
        {"triad", {0, 4, 2}, 1.0, 0.0},
        {"add9", {0, 4, 1, 2}, 3.0, 0.05},
        {"sus2", {0, 1, 4}, 2.5, 0.1},
        {"maj7", {0, 4, 6, 2}, 2.0, 0.1},
        {"quartal", {0, 3, 6, 2}, 2.0, 0.2},
    };
    return kinds;
}

DegreeChord makeDegreeChord(int tonic, std::string_view mode, int degree, int voicingKind) {
    const auto& intervals = modeIntervals(mode);
    const auto& kind = chordVoicingKinds().at(static_cast<size_t>(voicingKind));
    DegreeChord chord;
    chord.degree = degree;
    chord.voicing = std::string(kind.name);
    for (int step : kind.steps) chord.pitchClasses.push_back(pitchClass(tonic + intervals[static_cast<size_t>(wrap7(degree + step))]));
    chord.root = pitchClass(tonic + intervals[static_cast<size_t>(wrap7(degree))]);
    chord.fifth = pitchClass(tonic + intervals[static_cast<size_t>(wrap7(degree + 4))]);
    chord.function = ChordVocabulary::forMode(mode)[static_cast<size_t>(wrap7(degree))].function;
    const double base = chord.function.size() == 1 ? functionTension(chord.function) : 0.5;
    chord.tension = std::min(1.0, base + kind.addedTension);
    return chord;
}

std::vector<DegreeChord> candidateChords(std::uint32_t& generator, const Key& key, int count, bool includeTonic) {
    const auto& vocabulary = ChordVocabulary::forMode(key.mode);
    std::vector<double> degreeWeights;
    for (const auto& entry : vocabulary) degreeWeights.push_back(entry.weight);
    std::vector<double> voicingWeights;
    for (const auto& kind : chordVoicingKinds()) voicingWeights.push_back(kind.weight);

    std::vector<DegreeChord> out;
    for (int i = 0; i < count; ++i) {
        const int entry = weightedChoice(generator, degreeWeights);
        const int kind = weightedChoice(generator, voicingWeights);
        out.push_back(makeDegreeChord(key.tonic, key.mode, vocabulary[static_cast<size_t>(entry)].degree, kind));
    }
    if (includeTonic) {
        for (int kind = 0; kind < static_cast<int>(chordVoicingKinds().size()); ++kind) {
            out.push_back(makeDegreeChord(key.tonic, key.mode, 0, kind));
        }
    }
    return out;
}

Key relatedKey(std::uint32_t& generator, const Key& key) {
    const double u = nextUnit(generator);
    if (0.5 > u) return {pitchClass(key.tonic + 5), key.mode};
    if (hasMajorThird(key.mode)) return {pitchClass(key.tonic + 9), "minor"};
    return {pitchClass(key.tonic + 3), "major"};
}

}  // namespace ambient
