#pragma once
// Chord progression planning: candidates scored on tension, voice leading, repetition, section
// starts, cadences and modulations, with a cheap random lookahead, then a weighted pick.

#include "ambient/form.h"
#include "ambient/theory.h"
#include "ambient/voicing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ambient {

struct ProgressionRequest {
    std::uint32_t* generator = nullptr;
    const std::vector<PlannedSection>* sections = nullptr;
    int totalBars = 0;
    std::string ending;
    int candidateCount = 16;  // used as 8..32
    int lookaheadDepth = 4;   // used as 2..8
    std::function<double(double bar)> tensionTarget;
};

struct HistoryEntry {
    int degree;
    std::string voicing;
};

struct ChordState {
    bool hasPrevious = false;
    std::vector<int> previousVoicing;
    std::vector<HistoryEntry> history;  // at most the last four chords
    int position = 0;
};

struct ChordContext {
    bool hasPrevious = false;
    std::vector<int> previousVoicing;
    std::vector<HistoryEntry> history;
    int position = 0;
    const PlannedSection* section = nullptr;
    bool atSectionStart = false;
    int defaultLength = 1;
    bool hasPivot = false;
    std::vector<int> pivotPitchClasses;
};

struct PlannedChord {
    int startBar = 0;
    int barCount = 0;
    int sectionIndex = 0;
    int tonic = 0;
    std::string mode;
    DegreeChord chord;
    std::vector<int> voicing;
};

const PlannedSection& sectionAt(const std::vector<PlannedSection>& sections, int bar);
ChordContext chordContext(const ProgressionRequest& request, const ChordState& state, int bar);
ChordState advanceState(const ChordContext& context, const DegreeChord& chord, const std::vector<int>& voicing, int length);
std::pair<double, VoicingResult> chordCost(const DegreeChord& candidate, const ChordContext& context, const ProgressionRequest& request,
                                           bool finalSearch);
std::vector<PlannedChord> planProgression(const ProgressionRequest& request);

}  // namespace ambient
