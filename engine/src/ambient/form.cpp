#include "ambient/form.h"

#include "ambient/curves.h"
#include "ambient/random.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ambient {

std::string chooseForm(const Style& style, const std::string& requestedForm, std::uint32_t& formGenerator) {
    if (!requestedForm.empty() && style.formTemplate(requestedForm)) return requestedForm;
    const NamedNumbers& weights = style.effectiveForms();
    std::vector<const FormTemplate*> candidates;
    std::vector<double> candidateWeights;
    for (const auto& form : style.formTemplates) {
        for (const auto& [name, weight] : weights) {
            if (name == form.name && weight > 0.0) {
                candidates.push_back(&form);
                candidateWeights.push_back(weight);
                break;
            }
        }
    }
    if (candidates.empty()) return style.formTemplates.empty() ? std::string() : style.formTemplates.front().name;
    return candidates[static_cast<size_t>(weightedChoice(formGenerator, candidateWeights))]->name;
}

std::vector<PlannedSection> layoutSections(std::uint32_t& formGenerator, const Style& style, const std::string& formName, int bars) {
    std::vector<PlannedSection> sections;
    const FormTemplate* form = style.formTemplate(formName);
    if (!form || form->sections.empty()) return sections;
    const auto& templates = form->sections;
    const int n = bars;
    const int k = static_cast<int>(templates.size());
    const double jitter = style.effectiveJitter();
    const int grid = n < 48 ? 1 : 2;
    const int minimum = std::clamp(n / k, 1, 2 * grid);

    std::vector<int> boundary(static_cast<size_t>(k) + 1, 0);
    double fractionSum = 0.0;
    for (int i = 0; i + 1 < k; ++i) {
        fractionSum += templates[static_cast<size_t>(i)].fraction;
        const double t = std::min(templates[static_cast<size_t>(i)].fraction, templates[static_cast<size_t>(i) + 1].fraction);
        const double u = nextUnit(formGenerator);
        const double v = roundHalfUp(((u - 0.5) * 2.0 * jitter * (n * t) + n * fractionSum) / grid) * grid;
        const int previous = boundary[static_cast<size_t>(i)];
        int next = 0;
        if (previous + minimum > v) {
            next = previous + minimum;
        } else {
            next = static_cast<int>(std::min(v, static_cast<double>(n - (k - 1 - i) * minimum)));
        }
        // More templates than bars could push a boundary past the end or below the previous one;
        // keep every boundary inside 0..n and ascending so each section is a real bar range.
        boundary[static_cast<size_t>(i) + 1] = std::clamp(next, previous, n);
    }
    boundary[static_cast<size_t>(k)] = n;

    for (int i = 0; i < k; ++i) {
        const int start = boundary[static_cast<size_t>(i)];
        const int end = boundary[static_cast<size_t>(i) + 1];
        if (start >= end) continue;
        const SectionTemplate& t = templates[static_cast<size_t>(i)];
        PlannedSection s;
        s.index = static_cast<int>(sections.size());
        s.kind = t.name;
        s.letter = t.letter;
        s.startBar = start;
        s.barCount = end - start;
        s.chordLengths = t.chordBars;
        s.density = style.effectiveDensity() * t.density;
        s.tensionStart = t.tensionStart;
        s.tensionEnd = t.tensionEnd;
        sections.push_back(std::move(s));
    }
    // Energy draws follow all boundary draws, one per section made.
    size_t made = 0;
    for (int i = 0; i < k && made < sections.size(); ++i) {
        if (boundary[static_cast<size_t>(i)] >= boundary[static_cast<size_t>(i) + 1]) continue;
        const double u = nextUnit(formGenerator);
        sections[made].energy = std::clamp(templates[static_cast<size_t>(i)].energy + (u - 0.5) * 0.1, 0.05, 1.0);
        ++made;
    }
    if (!sections.empty()) sections.back().last = true;
    return sections;
}

void planKeys(std::vector<PlannedSection>& sections, const Key& home, const Style& style, std::uint32_t& keyGenerator) {
    Key running = home;
    Key previous = home;
    std::map<std::string, Key> letterKeys;
    for (size_t i = 0; i < sections.size(); ++i) {
        PlannedSection& s = sections[i];
        if (i == 0) {
            running = home;
        } else if (s.kind == "outro") {
            running = home;
        } else if (auto it = letterKeys.find(s.letter); it != letterKeys.end()) {
            running = it->second;
        } else if (style.modulationChance > nextUnit(keyGenerator)) {
            running = relatedKey(keyGenerator, running);
        }
        if (i > 0 && !(running == previous)) {
            s.modulated = true;
            s.previousTonic = previous.tonic;
            s.previousMode = previous.mode;
        }
        letterKeys.emplace(s.letter, running);
        s.tonic = running.tonic;
        s.mode = running.mode;
        const double pedalChance = (s.kind == "intro" || s.kind == "outro") ? style.pedalEdge : style.pedal;
        s.pedal = pedalChance > nextUnit(keyGenerator);
        previous = running;
    }
}

int transitionBars(int bars) { return std::clamp(static_cast<int>(roundHalfUp(bars * 0.04)), 4, 12); }

std::vector<PlannedNote> transitionNotes(const Key& home, double endSeconds, double barSeconds, double beatSeconds, int bars,
                                         int chordIndex) {
    std::vector<PlannedNote> notes;
    const double length = bars * barSeconds;
    const double start = endSeconds - length;
    const auto& scale = modeIntervals(home.mode);
    const int s = static_cast<int>(scale.size());
    const int count = 2 * bars;
    for (int i = 0; i < count; ++i) {
        int note = home.tonic + scale[static_cast<size_t>(i % s)] + 48 + 12 * (i / s);
        if (note > 96) note = 85 + pitchClass(note - 97);
        PlannedNote n;
        n.layer = 5;
        n.start = start + 2.0 * i * beatSeconds;
        n.duration = 3.0 * beatSeconds;
        n.note = note;
        n.velocity = 0.2 + 0.5 * i / (count > 1 ? count - 1 : 1);
        n.attack = 0.4;
        n.chord = chordIndex;
        notes.push_back(n);
    }
    const int held = 48 + pitchClass(home.tonic + scale[static_cast<size_t>(4 % s)]);
    notes.push_back({1, start, length + 4.0, held, 0.55, 0.8 * length, chordIndex, 0});
    notes.push_back({1, start, length + 4.0, held + 12, 0.4, 0.9 * length, chordIndex, 0});
    return notes;
}

}  // namespace ambient
