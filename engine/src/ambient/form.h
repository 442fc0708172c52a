#pragma once
// The shape of a piece: its form, the sections laid over its bars and the key of each section.

#include "ambient/style.h"
#include "ambient/theory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambient {

struct PlannedSection {
    int index = 0;
    std::string kind;
    std::string letter;
    int startBar = 0;
    int barCount = 0;
    double energy = 0.0;
    std::vector<int> chordLengths;
    double density = 0.0;
    double tensionStart = 0.0;
    double tensionEnd = 0.0;
    bool last = false;
    bool modulated = false;
    int previousTonic = 0;
    std::string previousMode;
    int tonic = 0;
    std::string mode;
    bool pedal = false;

    int endBar() const { return startBar + barCount; }
    Key key() const { return {tonic, mode}; }
};

struct PlannedNote {
    int layer = 1;
    double start = 0.0;
    double duration = 0.0;
    int note = 60;
    double velocity = 0.5;
    double attack = 0.0;
    int chord = 0;
    int order = 0;
};

std::string chooseForm(const Style& style, const std::string& requestedForm, std::uint32_t& formGenerator);
std::vector<PlannedSection> layoutSections(std::uint32_t& formGenerator, const Style& style, const std::string& formName, int bars);
void planKeys(std::vector<PlannedSection>& sections, const Key& home, const Style& style, std::uint32_t& keyGenerator);
int transitionBars(int bars);
std::vector<PlannedNote> transitionNotes(const Key& home, double endSeconds, double barSeconds, double beatSeconds, int bars,
                                         int chordIndex);

}  // namespace ambient
