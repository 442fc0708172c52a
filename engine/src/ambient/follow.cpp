#include "ambient/follow.h"

#include "ambient/random.h"
#include "ambient/voicing.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace ambient {

namespace {

constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
constexpr const char* kPitchClassNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

const std::vector<int>* intervalsOf(const std::string& mode) {
    try {
        return &modeIntervals(mode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The follow logic answers in a mode with a seven-note chord vocabulary: a shorter scale (the
// pentatonics) is answered in "major" or "minor" by its third, an unknown one in "major".
std::string sevenNoteMode(const std::string& mode) {
    const std::vector<int>* intervals = intervalsOf(mode);
    if (!intervals) return "major";
    if (intervals->size() == 7) return mode;
    return std::find(intervals->begin(), intervals->end(), 4) != intervals->end() ? "major" : "minor";
}

DegreeChord playedChord(int root, std::vector<int> pitchClasses, double tension) {
    DegreeChord chord;
    chord.degree = -1;
    chord.voicing = "played";
    chord.function = "T";
    chord.root = root;
    chord.fifth = pitchClass(root + 7);
    chord.pitchClasses = std::move(pitchClasses);
    chord.tension = tension;
    return chord;
}

std::vector<double> voicingKindWeights() {
    std::vector<double> weights;
    for (const auto& kind : chordVoicingKinds()) weights.push_back(kind.weight);
    return weights;
}

}  // namespace

const std::vector<ChordSymbolEntry>& chordSymbolIntervals() {
    static const std::vector<ChordSymbolEntry> table = {
        {"maj", {0, 4, 7}},     {"min", {0, 3, 7}},     {"sus2", {0, 2, 7}},     {"sus4", {0, 5, 7}},    {"dim", {0, 3, 6}},
        {"dom7", {0, 4, 7, 10}}, {"maj7", {0, 4, 7, 11}}, {"min7", {0, 3, 7, 10}}, {"add9", {0, 2, 4, 7}},
    };
    return table;
}

// ---- Tracker ----

HarmonyTracker::HarmonyTracker(FollowSettings settings) : settings_(std::move(settings)) {}

bool HarmonyTracker::accepts(int channel) const {
    return settings_.channels.empty() ||
           std::find(settings_.channels.begin(), settings_.channels.end(), channel) != settings_.channels.end();
}

void HarmonyTracker::noteOn(double time, int note, double velocity, int channel) {
    decay(time);
    if (!accepts(channel)) return;
    bool chordZone;
    if (note >= settings_.bassLow && note <= settings_.bassHigh)
        chordZone = false;
    else if (note >= settings_.chordLow && note <= settings_.chordHigh)
        chordZone = true;
    else
        return;
    held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const HeldNote& h) { return h.note == note && h.channel == channel; }),
                held_.end());
    const double v = std::isnan(velocity) ? 0.0 : std::clamp(velocity, 0.0, 1.0);
    held_.push_back(HeldNote{note, channel, time, v, false, chordZone});
    const int pc = pitchClass(note);
    shortChroma_[pc] += v + 0.5;
    longChroma_[pc] += 0.3 * (v + 0.5);
    longWeight_ += 0.3;
}

void HarmonyTracker::noteOff(double time, int note, int channel) {
    decay(time);
    if (!accepts(channel)) return;
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->note != note || it->channel != channel || it->releasedUnderSustain) continue;
        if (sustainDown_)
            it->releasedUnderSustain = true;
        else
            held_.erase(it);
        return;
    }
}

void HarmonyTracker::sustain(double time, bool down) {
    decay(time);
    sustainDown_ = down;
    if (!down) held_.erase(std::remove_if(held_.begin(), held_.end(), [](const HeldNote& h) { return h.releasedUnderSustain; }), held_.end());
}

void HarmonyTracker::controlChange(double time, int controller, double value, int channel) {
    if (!accepts(channel)) return;
    if (controller == 64) {
        sustain(time, value >= 0.5);
        return;
    }
    const auto mapped = controllerMap_.find(controller);
    if (mapped == controllerMap_.end() || std::isnan(value)) return;
    macros_[static_cast<size_t>(mapped->second)] = std::clamp(value, 0.0, 1.0);
    macroSet_[static_cast<size_t>(mapped->second)] = true;
}

void HarmonyTracker::clearNotes() {
    held_.clear();
    sustainDown_ = false;
}

void HarmonyTracker::setMode(const std::string& name) {
    if (name != "free" && name != "bass" && name != "chords" && name != "key" && name != "steer") return;
    settings_.mode = name;
    nextBoundary_ = 0.0;
}

void HarmonyTracker::decay(double time) {
    if (!started_) {
        started_ = true;
        lastTime_ = time;
        return;
    }
    double dt = time - lastTime_;
    if (!(dt > 0.0)) return;
    lastTime_ = time;
    dt = std::min(dt, 0.5);
    const double shortFactor = std::exp(-dt / settings_.shortTime);
    const double longFactor = std::exp(-dt * std::log(2.0) / (settings_.longWindow / 2.0));
    for (auto& c : shortChroma_) c *= shortFactor;
    for (auto& c : longChroma_) c *= longFactor;
    longWeight_ *= longFactor;
    for (const HeldNote& h : held_) {
        longChroma_[static_cast<size_t>(pitchClass(h.note))] += dt * (0.8 * h.velocity + 0.2);
        longWeight_ += dt;
    }
    energyBoost_ *= std::exp(-dt / 4.0);
}

void HarmonyTracker::trackBass(double time) {
    const HeldNote* winner = nullptr;
    double best = 0.0;
    for (const HeldNote& h : held_) {
        if (h.chordZone) continue;
        const double heldFor = time - h.onset;
        if (heldFor < settings_.bassMinHold) continue;
        const double score = (h.velocity + 0.3) * std::min(heldFor, 2.0) * ((settings_.bassHigh - h.note) / 24.0 + 1.0);
        if (score > best) {
            best = score;
            winner = &h;
        }
    }
    if (!winner) return;
    const int pc = pitchClass(winner->note);
    if (!bassValid_) {
        bassValid_ = true;
        bassPc_ = pc;
        bassNote_ = winner->note;
        bassSince_ = time;
    } else if (pc == bassPc_) {
        bassNote_ = winner->note;
    } else if (time - bassSince_ >= settings_.bassChangeHold) {
        bassPc_ = pc;
        bassNote_ = winner->note;
        bassSince_ = time;
    }
    if (bassSince_ == time && settings_.bassEnergy) energyBoost_ = std::max(energyBoost_, settings_.bassEnergyAmount * winner->velocity);
}

namespace {

double templateScore(const std::array<double, 12>& chroma, double m, double s, int root, const std::vector<int>& intervals, int bassPc) {
    double cover = 0.0, weights = 0.0, sum = 0.0;
    for (int i : intervals) {
        const double w = i == 7 ? 0.6 : 1.0;
        const double h = chroma[static_cast<size_t>((root + i) % 12)];
        cover += w * std::min(h / (0.4 * m), 1.0);
        weights += w;
        sum += h;
    }
    cover /= weights;
    const double share = sum / s;
    double score = (0.5 * share + 0.5) * cover - 0.04 * (static_cast<double>(intervals.size()) - 3.0);
    if (root == bassPc) score += 0.08;
    return score;
}

}  // namespace

std::optional<DetectedChord> HarmonyTracker::detectChord(const std::array<double, 12>& chroma, int bassPc) {
    const double m = std::max(0.0, *std::max_element(chroma.begin(), chroma.end()));
    const double s = std::accumulate(chroma.begin(), chroma.end(), 0.0);
    if (!(m > 0.0)) return std::nullopt;
    if (std::count_if(chroma.begin(), chroma.end(), [m](double v) { return v > 0.15 * m; }) <= 2) return std::nullopt;
    std::optional<DetectedChord> best;
    for (int root = 0; root < 12; ++root) {
        for (const auto& entry : chordSymbolIntervals()) {
            const double score = templateScore(chroma, m, s, root, entry.intervals, bassPc);
            if (best && !(score > best->score + 1e-9)) continue;
            DetectedChord chord{root, entry.quality, {}, score};
            for (int i : entry.intervals) chord.pitchClasses.push_back((root + i) % 12);
            best = chord;
        }
    }
    return best;
}

double HarmonyTracker::scoreChordName(const std::array<double, 12>& chroma, int root, const std::string& quality, int bassPc) {
    const double m = std::max(0.0, *std::max_element(chroma.begin(), chroma.end()));
    const double s = std::accumulate(chroma.begin(), chroma.end(), 0.0);
    if (!(m > 0.0)) return 0.0;
    for (const auto& entry : chordSymbolIntervals())
        if (quality == entry.quality) return templateScore(chroma, m, s, pitchClass(root), entry.intervals, bassPc);
    return 0.0;
}

double HarmonyTracker::keyCorrelation(const std::array<double, 12>& chroma, bool minor, int tonic) {
    const double* profile = minor ? kMinorProfile : kMajorProfile;
    double meanC = 0.0, meanP = 0.0;
    for (int i = 0; i < 12; ++i) {
        meanC += chroma[static_cast<size_t>((tonic + i) % 12)];
        meanP += profile[i];
    }
    meanC /= 12.0;
    meanP /= 12.0;
    double cov = 0.0, varC = 0.0, varP = 0.0;
    for (int i = 0; i < 12; ++i) {
        const double c = chroma[static_cast<size_t>((tonic + i) % 12)] - meanC, p = profile[i] - meanP;
        cov += c * p;
        varC += c * c;
        varP += p * p;
    }
    if (!(varC > 0.0) || !(varP > 0.0)) return 0.0;
    return cov / std::sqrt(varC * varP);
}

void HarmonyTracker::detectKey(const std::array<double, 12>& c, int& tonic, std::string& mode, double& score) const {
    double best = -2.0;
    tonic = 0;
    mode = "major";
    for (int t = 0; t < 12; ++t) {
        for (bool minor : {false, true}) {
            const double r = keyCorrelation(c, minor, t);
            if (r > best + 1e-9) {
                best = r;
                tonic = t;
                mode = minor ? "minor" : "major";
            }
        }
    }
    auto at = [&](int i) { return c[static_cast<size_t>((tonic + i) % 12)]; };
    if (mode == "minor") {
        if (at(9) > 1.3 * at(8) && at(9) > 0.0) mode = "dorian";
    } else if (at(10) > 1.3 * at(11) && at(10) > 0.0) {
        mode = "mixolydian";
    } else if (at(6) > 1.3 * at(5) && at(6) > 0.0) {
        mode = "lydian";
    }
    score = best;
}

FollowStatus HarmonyTracker::update(double time) {
    decay(time);
    trackBass(time);
    std::array<double, 12> chroma = shortChroma_;
    for (const HeldNote& h : held_) chroma[static_cast<size_t>(pitchClass(h.note))] += h.velocity + 0.5;
    const int bass = bassValid_ ? bassPc_ : -1;
    if (auto candidate = detectChord(chroma, bass); candidate && candidate->score >= settings_.minChordScore) {
        if (!chordValid_) {
            chordValid_ = true;
            chord_ = *candidate;
        } else if (candidate->root == chord_.root && candidate->quality == chord_.quality) {
            chord_ = *candidate;
        } else {
            const double c = scoreChordName(chroma, chord_.root, chord_.quality, bass);
            if (candidate->score > c + settings_.chordMargin + 1e-9 || c < settings_.minChordScore)
                chord_ = *candidate;
            else
                chord_.score = c;
        }
    }
    if (longWeight_ >= settings_.minKeyEvidence) {
        int tonic;
        std::string mode;
        double score;
        detectKey(longChroma_, tonic, mode, score);
        if (!keyValid_) {
            keyValid_ = true;
            keyTonic_ = tonic;
            keyMode_ = mode;
            keyScore_ = score;
        } else {
            const bool heldMinor = keyMode_ == "minor" || keyMode_ == "dorian";
            const double d = keyCorrelation(longChroma_, heldMinor, keyTonic_);
            if (tonic == keyTonic_ && mode == keyMode_) {
                keyScore_ = score;
            } else if (score > d + settings_.keyMargin + 1e-9) {
                keyTonic_ = tonic;
                keyMode_ = mode;
                keyScore_ = score;
            } else {
                keyScore_ = d;
            }
        }
    }
    commit(time);
    return status();
}

void HarmonyTracker::commit(double time) {
    const std::string& mode = settings_.mode;
    if (mode == "free" || sustainDown_) return;
    if (settings_.timing == "next") {
        if (time < nextBoundary_) return;
        nextBoundary_ = (std::floor(time / settings_.period) + 1.0) * settings_.period;
    }
    AppliedHarmony proposed = applied_;
    if (mode == "bass" && bassValid_) proposed.root = bassPc_;
    if (mode == "chords" && chordValid_) {
        proposed.chordApplied = true;
        proposed.chord = chord_;
        proposed.root = chord_.root;
    }
    if (mode == "key" && keyValid_) {
        proposed.keyApplied = true;
        proposed.keyTonic = keyTonic_;
        proposed.keyMode = keyMode_;
    }
    if (mode == "bass" && settings_.bassHandling == "snap" && proposed.keyApplied && proposed.root >= 0)
        proposed.root = snapToScale(proposed.root, proposed.keyTonic, proposed.keyMode);
    if (harmonyKey(applied_) != harmonyKey(proposed)) {
        ++changeCount_;
        changed_ = true;
    }
    applied_ = std::move(proposed);
}

FollowStatus HarmonyTracker::status() const {
    FollowStatus s;
    s.mode = settings_.mode;
    s.changeCount = changeCount_;
    s.sustainDown = sustainDown_;
    s.root = applied_.root;
    s.chordApplied = applied_.chordApplied;
    s.chordRoot = applied_.chord.root;
    s.chordQuality = applied_.chord.quality;
    s.chordPitchClasses = applied_.chord.pitchClasses;
    s.chordScore = applied_.chord.score;
    s.keyApplied = applied_.keyApplied;
    s.keyTonic = applied_.keyTonic;
    s.keyMode = applied_.keyMode;
    if (settings_.mode == "steer") {
        s.hasSteerWeights = true;
        const double sum = std::accumulate(shortChroma_.begin(), shortChroma_.end(), 0.0);
        for (size_t i = 0; i < 12; ++i) s.steerWeights[i] = sum > 0.0 ? shortChroma_[i] / sum : 0.0;
    }
    s.macros = macros_;
    s.macroSet = macroSet_;
    if (settings_.bassEnergy && energyBoost_ > 0.001) {
        s.macros[0] = std::min(std::max((macroSet_[0] ? macros_[0] : 0.5) + energyBoost_, 0.0), 1.0);
        s.macroSet[0] = true;
    }
    if (bassValid_) {
        s.bassValid = true;
        s.bassPc = bassPc_;
        s.bassNote = bassNote_;
    }
    s.heldNotes = static_cast<int>(held_.size());
    return s;
}

int HarmonyTracker::snapToScale(int pc, int keyTonic, const std::string& mode) {
    const std::vector<int>* intervals = intervalsOf(mode);
    if (!intervals) intervals = &modeIntervals("major");
    if (intervals->empty()) return pc;
    int best = pc, bestDistance = 13;
    for (int i : *intervals) {
        const int e = pitchClass(keyTonic + i);
        const int distance = std::min(pitchClass(e - pc), pitchClass(pc - e));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = e;
        }
    }
    return best;
}

std::string HarmonyTracker::harmonyKey(const AppliedHarmony& h) {
    std::string key = std::to_string(h.root) + "|";
    if (h.chordApplied) key += std::to_string(h.chord.root) + h.chord.quality;
    key += "|";
    if (h.keyApplied) key += std::to_string(h.keyTonic) + h.keyMode;
    return key;
}

// ---- Harmony choice ----

bool chooseFollowHarmony(std::uint32_t& generator, const FollowStatus& status, const Key& pieceKey, const std::vector<int>* previousPad,
                         int candidateCount, FollowHarmony& result) {
    const std::string& mode = status.mode;
    if (mode == "free") return false;
    int tonic = pieceKey.tonic;
    std::string keyMode = pieceKey.mode;
    if (mode == "key" && status.keyApplied) {
        tonic = status.keyTonic;
        keyMode = status.keyMode;
    }
    tonic = pitchClass(tonic);
    keyMode = sevenNoteMode(keyMode);
    const std::vector<int>& intervals = modeIntervals(keyMode);

    DegreeChord chord;
    if (mode == "chords" && status.chordApplied) {
        const int root = pitchClass(status.chordRoot);
        std::vector<int> pcs = {root, pitchClass(root + 7)};
        for (int pc : status.chordPitchClasses)
            if (std::find(pcs.begin(), pcs.end(), pitchClass(pc)) == pcs.end()) pcs.push_back(pitchClass(pc));
        chord = playedChord(root, std::move(pcs), 0.3);
    } else if (mode == "bass" && status.root >= 0) {
        const int r = pitchClass(status.root);
        const int d = pitchClass(r - tonic);
        const auto at = std::find(intervals.begin(), intervals.end(), d);
        if (at != intervals.end() && intervals.size() == 7) {
            const int kind = weightedChoice(generator, voicingKindWeights());
            chord = makeDegreeChord(tonic, keyMode, static_cast<int>(at - intervals.begin()), kind);
        } else {
            auto inScale = [&](int x) { return std::find(intervals.begin(), intervals.end(), pitchClass(x)) != intervals.end(); };
            const int third = inScale(r - tonic + 3) && !inScale(r - tonic + 4) ? 3 : 4;
            chord = playedChord(r, {r, pitchClass(r + 7), pitchClass(r + 2), pitchClass(r + third)}, 0.5);
        }
    } else {
        const auto& vocabulary = ChordVocabulary::forMode(keyMode);
        std::vector<double> entryWeights;
        for (const auto& entry : vocabulary) entryWeights.push_back(entry.weight);
        const std::vector<double> kindWeights = voicingKindWeights();
        const int count = candidateCount > 0 ? candidateCount : 16;
        std::vector<DegreeChord> candidates;
        std::vector<double> weights;
        for (int i = 0; i < count; ++i) {
            const auto& entry = vocabulary[static_cast<size_t>(weightedChoice(generator, entryWeights))];
            const int kind = weightedChoice(generator, kindWeights);
            DegreeChord candidate = makeDegreeChord(tonic, keyMode, entry.degree, kind);
            const double cost = previousPad ? voiceChord(candidate, previousPad).cost : 0.0;
            double badness = std::min(cost / 24.0, 1.0) * 0.35;
            if (mode == "steer" && status.hasSteerWeights) {
                double s = 0.0;
                for (int pc : candidate.pitchClasses) s += status.steerWeights[static_cast<size_t>(pitchClass(pc))];
                badness += (1.0 - std::min(2.0 * s, 1.0)) * 0.8;
            }
            weights.push_back(1.0 / ((badness + 0.1) * (badness + 0.1)));
            candidates.push_back(std::move(candidate));
        }
        chord = candidates[static_cast<size_t>(weightedChoice(generator, weights))];
    }
    result.keyTonic = tonic;
    result.keyMode = keyMode;
    result.padNotes = voiceChord(chord, previousPad).notes;
    result.bass = bassPair(chord, mode == "bass" && status.root >= 0 ? pitchClass(status.root) : -1);
    result.chord = std::move(chord);
    result.mode = mode;
    return true;
}

std::vector<FollowNote> followBassLine(const FollowHarmony& harmony, double start, double duration) {
    std::vector<FollowNote> notes;
    notes.push_back(FollowNote{start, duration, harmony.bass.first, 0.6, "bass", 0.6});
    for (size_t i = 0; i < harmony.padNotes.size(); ++i)
        notes.push_back(FollowNote{start + 0.2 + 0.25 * static_cast<double>(i), duration, harmony.padNotes[i], 0.5, "pad", 1.2});
    return notes;
}

std::string pitchClassName(int pc) { return kPitchClassNames[pitchClass(pc)]; }

std::string chordSymbol(std::optional<std::pair<int, std::string>> chord) {
    if (!chord) return "--";
    static const std::pair<const char*, const char*> suffixes[] = {{"maj", ""},    {"min", "m"},    {"sus2", "sus2"},
                                                                    {"sus4", "sus4"}, {"dim", "dim"},  {"dom7", "7"},
                                                                    {"maj7", "maj7"}, {"min7", "m7"}, {"add9", "add9"}};
    std::string text = pitchClassName(chord->first);
    for (const auto& [quality, suffix] : suffixes) {
        if (chord->second == quality) return text + suffix;
    }
    return text + chord->second;
}

// ---- Pitch detector ----

float detectPitch(PitchWindow& window, double sampleRate) {
    const float* x = window.samples;
    float* d = window.work;
    d[0] = 1.0f;
    double running = 0.0;
    for (int tau = 1; tau < 1024; ++tau) {
        double sum = 0.0;
        for (int n = 0; n < 1024; ++n) {
            const double diff = static_cast<double>(x[n]) - x[n + tau];
            sum += diff * diff;
        }
        running += sum;
        d[tau] = running > 0.0 ? static_cast<float>(tau * sum / running) : 1.0f;
    }
    int tau = 2;
    while (tau < 1024 && !(d[tau] < 0.15f)) ++tau;
    if (tau >= 1024) return 0.0f;
    while (tau + 1 < 1024 && d[tau + 1] < d[tau]) ++tau;
    double period = tau;
    if (tau + 1 <= 1023) {
        const double a = d[tau - 1], b = d[tau], c = d[tau + 1];
        const double q = 2.0 * b - a - c;
        if (std::fabs(q) > 1e-9) period = tau + (c - a) / (2.0 * q);
    }
    const double f = sampleRate / period;
    return f > 60.0 && f < 1000.0 ? static_cast<float>(f) : 0.0f;
}

}  // namespace ambient
