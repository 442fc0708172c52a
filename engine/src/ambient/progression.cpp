#include "ambient/progression.h"

#include "ambient/curves.h"
#include "ambient/random.h"

#include <algorithm>
#include <cmath>

namespace ambient {
namespace {

// A section template without chord lengths gets one chord over its remaining bars.
int lengthEntry(const PlannedSection& section, size_t index, int position) {
    if (section.chordLengths.empty()) return section.endBar() - position;
    return section.chordLengths[index];
}

}  // namespace

const PlannedSection& sectionAt(const std::vector<PlannedSection>& sections, int bar) {
    const PlannedSection* found = &sections.front();
    for (const auto& s : sections) {
        if (s.startBar <= bar) found = &s;
    }
    return *found;
}

ChordContext chordContext(const ProgressionRequest& request, const ChordState& state, int bar) {
    ChordContext x;
    x.hasPrevious = state.hasPrevious;
    x.previousVoicing = state.previousVoicing;
    x.history = state.history;
    x.position = bar;
    x.section = &sectionAt(*request.sections, bar);
    x.atSectionStart = bar == x.section->startBar;
    x.defaultLength = std::min(x.section->endBar() - bar, lengthEntry(*x.section, x.section->chordLengths.size() / 2, bar));
    if (x.atSectionStart && x.section->modulated) {
        x.hasPivot = true;
        x.pivotPitchClasses = scalePitchClasses(x.section->previousTonic, x.section->previousMode);
    }
    return x;
}

ChordState advanceState(const ChordContext& context, const DegreeChord& chord, const std::vector<int>& voicing, int length) {
    ChordState s;
    s.history = context.history;
    s.hasPrevious = true;
    s.previousVoicing = voicing;
    s.history.push_back({chord.degree, chord.voicing});
    if (s.history.size() > 4) s.history.erase(s.history.begin());
    s.position = context.position + length;
    return s;
}

std::pair<double, VoicingResult> chordCost(const DegreeChord& c, const ChordContext& x, const ProgressionRequest& request,
                                           bool finalSearch) {
    double cost = 0.0;
    const double target = request.tensionTarget(x.position + x.defaultLength * 0.5);
    cost += std::fabs(c.tension - (0.75 * target + 0.1)) * 0.3;

    VoicingResult v = voiceChord(c, x.hasPrevious ? &x.previousVoicing : nullptr);
    cost += std::min(v.cost / 24.0, 1.0) * 0.35;

    double r = 0.0;
    const auto& h = x.history;
    if (!h.empty() && c.degree == h.back().degree) r = 1.0;
    if (h.size() >= 2 && c.degree == h[h.size() - 2].degree) r += 0.4;
    if (std::any_of(h.begin(), h.end(), [&](const HistoryEntry& e) { return e.degree == c.degree && e.voicing == c.voicing; })) r += 0.3;
    cost += std::min(r, 1.0) * 0.35;

    double start = 0.0;
    if (x.atSectionStart && c.function != "T" && c.function != "C") start = 0.7;
    if (x.position == 0) start = c.degree == 0 ? 0.0 : 0.8;
    cost += start * 0.3;

    const int rest = x.section->endBar() - x.position;
    const int m = x.defaultLength;
    double cadence = 0.0;
    if (rest <= m) {
        if (x.section->last && isHoldingEnding(request.ending)) {
            cadence = c.degree == 0 ? 0.0 : (finalSearch ? 5.0 : 1.5);
        } else {
            cadence = c.function == "D" ? 0.0 : c.function == "S" ? 0.3 : 0.6;
        }
    } else if (rest <= 2 * m) {
        cadence = c.function == "S" ? 0.0 : 0.3;
    }
    cost += cadence * 0.5;

    if (x.atSectionStart && x.hasPivot) {
        const bool outside = std::any_of(c.pitchClasses.begin(), c.pitchClasses.end(), [&](int pc) {
            return std::find(x.pivotPitchClasses.begin(), x.pivotPitchClasses.end(), pc) == x.pivotPitchClasses.end();
        });
        cost += (outside ? 1.0 : 0.0) * 0.6;
    }
    return {cost, std::move(v)};
}

std::vector<PlannedChord> planProgression(const ProgressionRequest& request) {
    std::uint32_t& generator = *request.generator;
    const int candidates = std::max(8, std::min(request.candidateCount, 32));
    const int depth = std::max(2, std::min(request.lookaheadDepth, 8));
    std::vector<PlannedChord> out;
    ChordState state;
    int h = 0;
    while (h < request.totalBars) {
        const PlannedSection& s = sectionAt(*request.sections, h);
        const size_t lengthCount = std::max<size_t>(1, s.chordLengths.size());
        int length = lengthEntry(s, static_cast<size_t>(std::floor(nextUnit(generator) * static_cast<double>(lengthCount))), h);
        length = std::min(length, s.endBar() - h);
        if (s.endBar() - h - length < 2) length = s.endBar() - h;

        ChordContext x = chordContext(request, state, h);
        x.defaultLength = length;
        const bool includeTonic =
            (s.last && h + length >= request.totalBars && isHoldingEnding(request.ending)) || h == 0;
        const std::vector<DegreeChord> pool = candidateChords(generator, s.key(), candidates, includeTonic);

        std::vector<double> weights;
        std::vector<VoicingResult> voicings;
        for (const DegreeChord& k : pool) {
            auto [cost, voicing] = chordCost(k, x, request, true);
            std::uint32_t child = drawSeed(generator);
            ChordState ahead = advanceState(x, k, voicing.notes, length);
            double w = 0.6;
            for (int step = 0; step < depth - 1 && ahead.position < request.totalBars; ++step) {
                const ChordContext next = chordContext(request, ahead, ahead.position);
                const std::vector<DegreeChord> options = candidateChords(child, next.section->key(), 4, false);
                double bestCost = 0.0;
                size_t best = 0;
                VoicingResult bestVoicing;
                for (size_t o = 0; o < options.size(); ++o) {
                    auto [optionCost, optionVoicing] = chordCost(options[o], next, request, false);
                    if (o == 0 || optionCost < bestCost) {
                        bestCost = optionCost;
                        best = o;
                        bestVoicing = std::move(optionVoicing);
                    }
                }
                cost += bestCost * w;
                w *= 0.6;
                ahead = advanceState(next, options[best], bestVoicing.notes, next.defaultLength);
            }
            const double weight = 1.0 / (cost + 0.1);
            weights.push_back(weight * weight);
            voicings.push_back(std::move(voicing));
        }
        const int pick = weightedChoice(generator, weights);
        const DegreeChord& picked = pool[static_cast<size_t>(pick)];
        out.push_back({h, length, s.index, s.tonic, s.mode, picked, voicings[static_cast<size_t>(pick)].notes});
        state = advanceState(x, picked, voicings[static_cast<size_t>(pick)].notes, length);
        h += length;
    }
    return out;
}

}  // namespace ambient
