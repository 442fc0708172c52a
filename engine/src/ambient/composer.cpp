#include "ambient/composer.h"

#include "ambient/curves.h"
#include "ambient/form.h"
#include "ambient/json_value.h"
#include "ambient/motif.h"
#include "ambient/progression.h"
#include "ambient/random.h"
#include "ambient/style.h"
#include "ambient/tables.h"
#include "ambient/theory.h"
#include "ambient/voicing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace ambient {
namespace {

struct AttackRange {
    double from;
    double to;
};
constexpr AttackRange kAttack[6] = {{1.0, 2.0}, {1.5, 3.0}, {0.02, 0.08}, {0.03, 0.1}, {1.5, 2.5}, {3.0, 5.0}};

double smoothStep(double x) { return (3.0 - 2.0 * x) * x * x; }
double triangle(double x) { return std::fabs(2.0 * (x - std::floor(x)) - 1.0); }

// Refuses styles the planner cannot plan from, before any planning starts, so a bad file never
// makes the planner divide by zero or loop without end.
void checkPlannable(const Style& style) {
    if (!std::isfinite(style.tempo) || style.tempo <= 0.0) throw std::runtime_error("style tempo must be a positive number");
    if (style.roots.empty()) throw std::runtime_error("style has no roots");
    if (style.modes.empty()) throw std::runtime_error("style has no modes");
    if (style.formTemplates.empty()) throw std::runtime_error("style has no forms");
    const auto checkList = [](const std::vector<int>& list, const char* empty, const char* notPositive) {
        if (list.empty()) throw std::runtime_error(empty);
        for (int v : list) {
            if (v <= 0) throw std::runtime_error(notPositive);
        }
    };
    checkList(style.effectivePeriods(), "style has no modulation periods", "modulation periods must be positive");
    checkList(style.effectiveWalkPeriods(), "style has no modulation walk periods", "modulation walk periods must be positive");
    if (style.effectiveStep() < 0) throw std::runtime_error("modulation step must not be negative");
}

void checkForm(const Style& style, const std::string& formName) {
    const FormTemplate* form = style.formTemplate(formName);
    if (!form || form->sections.empty()) throw std::runtime_error("form has no sections: " + formName);
    for (const auto& section : form->sections) {
        for (int bars : section.chordBars) {
            if (bars <= 0) throw std::runtime_error("chord lengths must be positive");
        }
    }
}

class Planner {
public:
    Planner(const PlanRequest& request, const Style& style) : request_(request), style_(style) {}

    void run(std::string& text);

private:
    void addNote(int layer, double start, double duration, int note, double baseVelocity, int chord, const PlannedSection& section) {
        const double jitter = layer == 2   ? lookupNamed(style_.humanizeByLayer, "melody", style_.humanizeDefault)
                              : layer == 3 ? lookupNamed(style_.humanizeByLayer, "arp", style_.humanizeDefault)
                                           : lookupNamed(style_.humanizeByLayer, "", style_.humanizeDefault);
        PlannedNote n;
        n.layer = layer;
        n.start = std::max(0.0, start + (nextUnit(streams_[HumanizeStream]) - 0.5) * 2.0 * jitter);
        n.velocity = std::clamp((nextUnit(streams_[HumanizeStream]) - 0.5) * 0.08 + (section.energy * 0.4 + 0.6) * baseVelocity, 0.05, 1.0);
        const AttackRange range = kAttack[layer];
        n.attack = range.from + nextUnit(streams_[HumanizeStream]) * (range.to - range.from);
        n.duration = duration;
        n.note = note;
        n.chord = chord;
        notes_.push_back(n);
    }

    double breath(double t) const {
        const double tri = triangle(t / breathPeriod_ + breathPhase_);
        return (3.0 - 2.0 * tri) * tri * tri;
    }
    double densityAt(double t, const PlannedSection& s) const { return std::clamp((breath(t) * 0.7 + 0.3) * s.density, 0.0, 1.0); }

    void planLayers();
    void finaliseNotes();
    std::vector<double> macroGrid() const;
    double baseMacro(int macro, double t) const;
    void planMacros();
    void write(std::string& text) const;

    const PlanRequest& request_;
    const Style& style_;
    std::uint32_t streams_[7] = {};
    double w_ = 600.0;
    std::string ending_;
    Key home_;
    double beat_ = 1.0;
    double bar_ = 4.0;
    int bars_ = 8;
    double tail_ = 0.0;
    std::string form_;
    std::vector<PlannedSection> sections_;
    Curve energy_;
    Curve tension_;
    std::vector<PlannedChord> chords_;
    double breathPeriod_ = 41.0;
    double breathPhase_ = 0.0;
    MotifBank bank_;
    bool holding_ = false;
    std::vector<PlannedNote> notes_;
    std::vector<Curve> macros_;
};

void Planner::run(std::string& text) {
    w_ = request_.duration > 0.0 ? request_.duration : 600.0;
    ending_ = request_.ending.empty() ? style_.ending : request_.ending;
    for (int i = 0; i < 7; ++i) {
        streams_[i] = (request_.lockMask >> i) & 1u ? request_.lockedSeeds[static_cast<size_t>(i)] : mixSeed(request_.seed, static_cast<std::uint32_t>(i + 1));
    }
    home_.tonic = pitchClass(style_.roots[static_cast<size_t>(randomIndex(streams_[KeyStream], static_cast<int>(style_.roots.size())))]);
    home_.mode = style_.modes[static_cast<size_t>(randomIndex(streams_[KeyStream], static_cast<int>(style_.modes.size())))];
    beat_ = 60.0 / style_.tempo;
    bar_ = 4.0 * beat_;
    bars_ = std::max(8, static_cast<int>(std::floor(w_ / bar_)));
    tail_ = styleTailSeconds(style_, ending_);
    form_ = chooseForm(style_, request_.form, streams_[FormStream]);
    checkForm(style_, form_);
    sections_ = layoutSections(streams_[FormStream], style_, form_, bars_);
    energy_ = energyCurve(sections_, bar_);
    tension_ = tensionCurve(sections_, bar_);
    planKeys(sections_, home_, style_, streams_[KeyStream]);

    ProgressionRequest progression;
    progression.generator = &streams_[ChordStream];
    progression.sections = &sections_;
    progression.totalBars = bars_;
    progression.ending = ending_;
    progression.candidateCount = request_.chordCandidates == 0 ? 16 : request_.chordCandidates;
    progression.lookaheadDepth = request_.chordLookahead == 0 ? 4 : request_.chordLookahead;
    progression.tensionTarget = [this](double barPosition) { return curveAt(tension_, barPosition * bar_); };
    chords_ = planProgression(progression);

    static constexpr double kBreathPeriods[4] = {41.0, 47.0, 53.0, 59.0};
    breathPeriod_ = kBreathPeriods[randomIndex(streams_[PartStream], 4)];
    breathPhase_ = nextUnit(streams_[PartStream]);
    bank_ = buildMotifBank(streams_[PhraseStream]);
    holding_ = isHoldingEnding(ending_);

    planLayers();
    if (ending_ == "transition") {
        const auto extra = transitionNotes(home_, w_, bar_, beat_, transitionBars(bars_), static_cast<int>(chords_.size()) - 1);
        notes_.insert(notes_.end(), extra.begin(), extra.end());
    }
    finaliseNotes();
    planMacros();
    write(text);
}

void Planner::planLayers() {
    std::uint32_t& part = streams_[PartStream];
    std::map<int, size_t> soundingPad;
    int lastArp = 66;
    std::vector<int> previousChoir;
    bool hasPreviousChoir = false;
    double lastHeldBassEnd = -1.0;

    for (size_t i = 0; i < chords_.size(); ++i) {
        const PlannedChord& c = chords_[i];
        const PlannedSection& s = sections_[static_cast<size_t>(c.sectionIndex)];
        const int chordIndex = static_cast<int>(i);
        const bool lastChord = i + 1 == chords_.size();
        const double start = c.startBar * bar_;
        const double span = c.barCount * bar_;
        const double sectionEnd = s.endBar() * bar_;
        const double length = lastChord && holding_ ? holdFor(style_, ending_) * tail_ + w_ - start : span;

        // Bass.
        if (s.pedal && !lastChord) {
            if (start >= lastHeldBassEnd - 0.01) {
                const auto [root, fifth] = bassPair(c.chord, s.tonic);
                addNote(0, start, sectionEnd - start, root, 0.6, chordIndex, s);
                if (chance(part, 0.5)) addNote(0, start + 2.0 * beat_, sectionEnd - start - 2.0 * beat_, fifth, 0.35, chordIndex, s);
                lastHeldBassEnd = sectionEnd;
            }
        } else {
            const auto [root, fifth] = bassPair(c.chord, -1);
            addNote(0, start, length + 1.0, root, 0.6, chordIndex, s);
            if (chance(part, 0.4)) addNote(0, start + 2.0 * beat_, std::max(length - 2.0 * beat_, 2.0), fifth, 0.35, chordIndex, s);
        }

        // Pad: notes that stay in the voicing are lengthened instead of restarted.
        for (auto it = soundingPad.begin(); it != soundingPad.end();) {
            if (std::find(c.voicing.begin(), c.voicing.end(), it->first) != c.voicing.end()) {
                PlannedNote& held = notes_[it->second];
                held.duration = start + length + 1.5 - held.start;
                ++it;
            } else {
                it = soundingPad.erase(it);
            }
        }
        for (size_t k = 0; k < c.voicing.size(); ++k) {
            const int n = c.voicing[k];
            if (soundingPad.count(n)) continue;
            addNote(1, start + 0.35 * static_cast<double>(k), length + 1.5 - 0.35 * static_cast<double>(k), n, 0.5, chordIndex, s);
            soundingPad[n] = notes_.size() - 1;
        }
        std::vector<int> used = c.voicing;

        // Choir.
        if (s.energy > 0.55 && chance(part, 0.5)) {
            std::vector<int> pcs(c.chord.pitchClasses.begin(), c.chord.pitchClasses.begin() + std::min<size_t>(2, c.chord.pitchClasses.size()));
            const VoicingResult choir = voicingSearch(hasPreviousChoir ? &previousChoir : nullptr, pcs, 66, 86);
            previousChoir = choir.notes;
            hasPreviousChoir = true;
            for (int n : choir.notes) {
                addNote(4, start + 0.8, length, n, 0.3, chordIndex, s);
                used.push_back(n);
            }
        }

        // Texture.
        if (c.startBar == s.startBar && chance(part, 0.5)) {
            const int note = nearestNote(c.chord.fifth, 90, 84, 96);
            addNote(5, start + beat_, std::min(sectionEnd - start, 24.0), note, 0.2, chordIndex, s);
        }

        if (lastChord && holding_) continue;

        // Arp.
        if (s.kind != "intro" && s.kind != "outro" && !c.chord.pitchClasses.empty()) {
            const int count = static_cast<int>(c.chord.pitchClasses.size());
            double t = start + uniform(part, 1.0, 3.0);
            int k = randomIndex(part, count);
            std::vector<int> collected;
            while (t < start + span - 2.0) {
                const double d = densityAt(t, s);
                if (breath(t) > 0.35 && chance(part, d)) {
                    const int pc = c.chord.pitchClasses[static_cast<size_t>(k % count)];
                    const int note = nearestNote(pc, lastArp, 60, 78);
                    lastArp = note;
                    addNote(3, t, uniform(part, 4.0, 7.0), note, 0.4, chordIndex, s);
                    collected.push_back(note);
                    k += chance(part, 0.7) ? 1 : 2;
                }
                const double step = std::clamp(7.0 - 5.0 * d, 1.5, 7.0);
                t += step * (nextUnit(part) * 0.6 + 0.7);
            }
            used.insert(used.end(), collected.begin(), collected.end());
        }

        // Melody.
        const Register reg = quietestRegister(used);
        const auto& scale = modeIntervals(c.mode);
        const int anchor = nearestNote(c.tonic, static_cast<int>(roundHalfUp((reg.low + reg.high) / 2.0)), reg.low, reg.high);
        double t = start + uniform(part, 0.2, 0.5) * span;
        while (t < start + span - 3.0 * beat_) {
            const double d = densityAt(t, s);
            if (breath(t) <= 0.3 || !chance(part, std::clamp(1.3 * d, 0.0, 0.95))) {
                t += uniform(part, 3.0, 8.0);
                continue;
            }
            const Motif phrase = nextPhrase(bank_, streams_[PhraseStream]);
            double phraseEnd = t;
            for (size_t item = 0; item < phrase.size(); ++item) {
                const MotifNote& m = phrase[item];
                const int q = static_cast<int>(std::floor(m.step / 7.0));
                const int degree = m.step - 7 * q;
                int note = anchor + scale[static_cast<size_t>(degree) % scale.size()] + 12 * q;
                while (note > 96) note -= 12;
                while (note < reg.low) note += 12;
                if (item == 0 || item + 1 == phrase.size()) {
                    const auto inChord = [&](int n) {
                        return std::find(c.chord.pitchClasses.begin(), c.chord.pitchClasses.end(), pitchClass(n)) != c.chord.pitchClasses.end();
                    };
                    for (int offset : {0, -1, 1, -2, 2}) {
                        if (inChord(note + offset)) {
                            note += offset;
                            break;
                        }
                    }
                }
                const double itemStart = t + beat_ * m.onset;
                if (itemStart < w_ - 1.0) addNote(2, itemStart, beat_ * m.length, note, m.velocity, chordIndex, s);
                phraseEnd = itemStart + beat_ * m.length;
            }
            t = uniform(part, 6.0, 16.0) * (1.6 - d) + phraseEnd;
        }
    }
}

void Planner::finaliseNotes() {
    const double inf = std::numeric_limits<double>::infinity();
    const double release = holding_ ? w_ + tail_ : w_ + 4.0;
    double fadeOut[6];
    for (int k = 0; k < 6; ++k) fadeOut[k] = ending_ == "fade" ? w_ - k * 1.5 * bar_ : inf;

    std::vector<PlannedNote> kept;
    kept.reserve(notes_.size());
    for (size_t i = 0; i < notes_.size(); ++i) {
        PlannedNote n = notes_[i];
        const double f = fadeOut[std::clamp(n.layer, 0, 5)];
        if (n.start >= w_ || (std::isfinite(f) && n.start >= f)) continue;
        const double limit = std::isfinite(f) ? std::min(f + 4.0, release) : release;
        n.duration = std::max(0.1, std::min(n.duration, limit - n.start));
        n.order = static_cast<int>(i);
        kept.push_back(n);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const PlannedNote& a, const PlannedNote& b) {
        return a.start < b.start || (a.start == b.start && a.order < b.order);
    });
    notes_ = std::move(kept);
}

std::vector<double> Planner::macroGrid() const {
    int step = style_.effectiveStep();
    if (step == 0) step = 8;
    std::vector<double> grid;
    for (long k = 0; static_cast<double>(k) * step < w_; ++k) grid.push_back(round3(static_cast<double>(k) * step));
    for (const auto& s : sections_) grid.push_back(round3(s.startBar * bar_));
    grid.push_back(round3(w_));
    std::sort(grid.begin(), grid.end());
    grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
    return grid;
}

double Planner::baseMacro(int macro, double t) const {
    const double e = curveAt(energy_, t);
    switch (macro) {
        case 0: return e;
        case 1: return (e * style_.brightnessSlope + style_.brightnessK) * style_.brightness + (curveAt(tension_, t) - 0.5) * style_.brightnessTensionK;
        case 2: return (1.0 - e) * style_.spaceEnergyK + style_.space;
        case 3: {
            const PlannedSection* section = &sections_.front();
            for (const auto& s : sections_) {
                if (s.startBar <= t / bar_) section = &s;
            }
            return densityAt(t, *section);
        }
        case 4: return e * style_.motionSlope + style_.motionBase;
        default: {
            const PlannedChord* chord = &chords_.front();
            for (const auto& c : chords_) {
                if (c.startBar <= t / bar_) chord = &c;
            }
            return curveAt(tension_, t) * style_.tensionCurve + chord->chord.tension * style_.tensionChord;
        }
    }
}

void Planner::planMacros() {
    std::uint32_t& stream = streams_[MacroStream];
    const std::vector<double> grid = macroGrid();
    const auto& periods = style_.effectivePeriods();
    const auto& walks = style_.effectiveWalkPeriods();
    const double transitionSeconds = transitionBars(bars_) * bar_;
    macros_.assign(6, {});
    for (int m = 0; m < 6; ++m) {
        double depth = style_.effectiveModulationDepth();
        depth = lookupNamed(style_.depthByMacro, kMacroNames[static_cast<size_t>(m)], depth);
        const int periodCount = static_cast<int>(periods.size());
        const double p = periods[static_cast<size_t>((randomIndex(stream, periodCount) + m) % periodCount)];
        const double w = walks[static_cast<size_t>(randomIndex(stream, static_cast<int>(walks.size())))];
        const double phase = nextUnit(stream);
        const size_t count = static_cast<size_t>(std::ceil(w_ / w)) + 2;
        std::vector<double> walk(count);
        double v = 0.0;
        for (size_t k = 0; k < count; ++k) {
            v = std::clamp(v + (nextUnit(stream) - 0.5) * 1.2, -1.0, 1.0);
            walk[k] = v;
        }
        Curve& curve = macros_[static_cast<size_t>(m)];
        for (double t : grid) {
            const double lfo = smoothStep(triangle(t / p + phase));
            const size_t k = std::min(static_cast<size_t>(std::floor(t / w)), count - 2);
            const double wander = walk[k] + smoothStep(t / w - static_cast<double>(k)) * (walk[k + 1] - walk[k]);
            double value = std::clamp(baseMacro(m, t) + ((2.0 * lfo - 1.0) * 0.6 + wander * 0.4) * depth, 0.0, 1.0);
            value = applyEndingShape(style_, ending_, m, value, t, w_, bar_, transitionSeconds);
            curve.push_back({t, round3(std::clamp(value, 0.0, 1.0))});
        }
    }
}

void Planner::write(std::string& out) const {
    const auto num = [](double x) { return shortestNumberText(x); };
    const auto integer = [](long long x) { return std::to_string(x); };
    out.clear();
    out.reserve(1 << 20);
    out += "{\"version\":1,\"seed\":" + std::to_string(request_.seed);
    out += ",\"style\":" + jsonEscape(style_.name);
    out += ",\"duration\":" + num(w_);
    out += ",\"tempo\":" + num(style_.tempo);
    out += ",\"key\":{\"root\":" + integer(home_.tonic) + ",\"mode\":" + jsonEscape(home_.mode) + "}";
    out += ",\"ending\":" + jsonEscape(ending_);
    out += ",\"form\":" + jsonEscape(form_);
    out += ",\"loudness\":" + num(style_.hasLoudness ? style_.loudness : -18.0);

    out += ",\"sections\":[";
    for (size_t i = 0; i < sections_.size(); ++i) {
        const auto& s = sections_[i];
        if (i) out += ',';
        out += "{\"t\":" + num(round3(s.startBar * bar_)) + ",\"bar\":" + integer(s.startBar) + ",\"name\":" + jsonEscape(s.kind) +
               ",\"letter\":" + jsonEscape(s.letter) + ",\"energy\":" + num(round3(s.energy)) + "}";
    }
    out += "],\"notes\":[";
    for (size_t i = 0; i < notes_.size(); ++i) {
        const auto& n = notes_[i];
        if (i) out += ',';
        const double barIndex = std::floor(n.start / bar_);
        out += "{\"t\":" + num(round3(n.start)) + ",\"bar\":" + integer(static_cast<long long>(barIndex)) +
               ",\"beat\":" + num(round3((n.start - barIndex * bar_) / beat_)) + ",\"dur\":" + num(round3(n.duration)) +
               ",\"note\":" + integer(n.note) + ",\"vel\":" + num(round3(n.velocity)) + ",\"layer\":\"" +
               std::string(kLayerNames[static_cast<size_t>(std::clamp(n.layer, 0, 5))]) + "\",\"gen\":true,\"atk\":" + num(round3(n.attack)) +
               ",\"chord\":" + integer(n.chord) + "}";
    }
    out += "],\"macros\":{";
    for (size_t m = 0; m < macros_.size(); ++m) {
        if (m) out += ',';
        out += '"' + std::string(kMacroNames[m]) + "\":[";
        for (size_t i = 0; i < macros_[m].size(); ++i) {
            if (i) out += ',';
            out += "{\"t\":" + num(macros_[m][i].time) + ",\"v\":" + num(macros_[m][i].value) + ",\"shape\":\"linear\"}";
        }
        out += ']';
    }
    out += "},\"tail\":" + num(tail_);

    out += ",\"keys\":[";
    bool firstKey = true;
    Key written;
    for (const auto& s : sections_) {
        if (!firstKey && written == s.key()) continue;
        if (!firstKey) out += ',';
        out += "{\"t\":" + num(round3(s.startBar * bar_)) + ",\"bar\":" + integer(s.startBar) + ",\"root\":" + integer(s.tonic) +
               ",\"mode\":" + jsonEscape(s.mode) + "}";
        written = s.key();
        firstKey = false;
    }
    out += "],\"chords\":[";
    for (size_t i = 0; i < chords_.size(); ++i) {
        const auto& c = chords_[i];
        if (i) out += ',';
        out += "{\"t\":" + num(round3(c.startBar * bar_)) + ",\"bar\":" + integer(c.startBar) + ",\"bars\":" + integer(c.barCount) +
               ",\"deg\":" + integer(c.chord.degree) + ",\"type\":" + jsonEscape(c.chord.voicing) + ",\"root\":" + integer(c.chord.root) +
               ",\"fn\":" + jsonEscape(c.chord.function) + "}";
    }
    out += ']';
    if (request_.loop) {
        out += ",\"loop\":{\"start\":0,\"end\":" + num(w_) + ",\"xfade\":" + num(round3(std::min(2.0 * bar_, tail_))) +
               ",\"wrapTail\":" + num(tail_) + "}";
    }
    out += "}\n";
}

}  // namespace

bool Composer::planPiece(const PlanRequest& request, std::string& text, std::string& error) {
    text.clear();
    if (!std::isfinite(request.duration)) {
        error = "duration must be a finite number of seconds";
        return false;
    }
    const std::string folder = request.stylesDir.empty() ? StyleLibrary::resolveStylesDir("brain/styles", "") : request.stylesDir;
    if (folder.empty()) {
        error = "styles directory not found";
        return false;
    }
    Style style;
    if (!Style::fromJson(folder, request.style, style, error)) return false;
    try {
        checkPlannable(style);
        Planner planner(request, style);
        planner.run(text);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        text.clear();
        return false;
    }
}

}  // namespace ambient
