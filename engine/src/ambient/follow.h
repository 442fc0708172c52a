#pragma once
// The follow logic: what a player is doing (held bass, sounding chord, key of the last bars,
// controllers) tracked continuously, the harmony the generator answers with, and the pitch
// detector that turns a sung or played line into notes.

#include "ambient/theory.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambient {

struct FollowSettings {
    std::string mode = "free";          // "free", "key", "chords", "bass", "steer"
    std::string timing = "immediate";   // or "next": commit only at multiples of `period`
    double period = 8.0;
    std::vector<std::int32_t> channels;  // empty accepts all
    std::int32_t bassLow = 0, bassHigh = 47, chordLow = 48, chordHigh = 127;
    double bassMinHold = 0.15, bassChangeHold = 1.5, shortTime = 3.0, minChordScore = 0.6, chordMargin = 0.08;
    double longWindow = 20.0, keyMargin = 0.06, minKeyEvidence = 2.5;
    std::string bassHandling = "snap";
    bool bassEnergy = false;
    double bassEnergyAmount = 0.3;
};

struct HeldNote {
    std::int32_t note = 0, channel = 0;
    double onset = 0.0, velocity = 0.0;
    bool releasedUnderSustain = false, chordZone = false;
};

struct DetectedChord {
    int root = 0;
    std::string quality;
    std::vector<int> pitchClasses;
    double score = 0.0;
};

struct AppliedHarmony {
    int root = -1;
    bool chordApplied = false;
    DetectedChord chord;
    bool keyApplied = false;
    int keyTonic = 0;
    std::string keyMode;
};

struct FollowStatus {
    std::string mode;
    std::int32_t changeCount = 0;
    bool sustainDown = false;
    int root = -1;
    bool chordApplied = false;
    int chordRoot = 0;
    std::string chordQuality;
    std::vector<int> chordPitchClasses;
    double chordScore = 0.0;
    bool keyApplied = false;
    int keyTonic = 0;
    std::string keyMode;
    std::array<double, 12> steerWeights{};
    bool hasSteerWeights = false;
    std::array<double, 6> macros{};
    std::array<bool, 6> macroSet{};
    bool bassValid = false;
    int bassPc = 0, bassNote = 0;
    int heldNotes = 0;
};

// The tracker's chord vocabulary, in order of preference on ties.
struct ChordSymbolEntry {
    const char* quality;
    std::vector<int> intervals;
};
const std::vector<ChordSymbolEntry>& chordSymbolIntervals();

class HarmonyTracker {
public:
    explicit HarmonyTracker(FollowSettings settings = {});

    void noteOn(double time, int note, double velocity, int channel);
    void noteOff(double time, int note, int channel);
    void sustain(double time, bool down);
    void controlChange(double time, int controller, double value, int channel);
    void clearNotes();
    void setMode(const std::string& name);
    // "next" commits decisions only at multiples of the period; anything else commits at once.
    void setTiming(const std::string& timing) { settings_.timing = timing; }
    FollowStatus update(double time);

    static int snapToScale(int pitchClass, int keyTonic, const std::string& mode);
    static std::string harmonyKey(const AppliedHarmony& harmony);
    // Best chord of a chroma, or none; `bassPc` -1 without a bass.
    static std::optional<DetectedChord> detectChord(const std::array<double, 12>& chroma, int bassPc);
    static double scoreChordName(const std::array<double, 12>& chroma, int root, const std::string& quality, int bassPc);
    static double keyCorrelation(const std::array<double, 12>& chroma, bool minor, int tonic);

    const FollowSettings& settings() const { return settings_; }
    bool changed() const { return changed_; }
    void clearChanged() { changed_ = false; }
    const AppliedHarmony& applied() const { return applied_; }

private:
    bool accepts(int channel) const;
    void decay(double time);
    void trackBass(double time);
    void detectKey(const std::array<double, 12>& chroma, int& tonic, std::string& mode, double& score) const;
    void commit(double time);
    FollowStatus status() const;

    FollowSettings settings_;
    std::vector<HeldNote> held_;
    bool sustainDown_ = false;
    std::array<double, 12> shortChroma_{}, longChroma_{};
    double longWeight_ = 0.0;
    std::array<double, 6> macros_{};
    std::array<bool, 6> macroSet_{};
    std::map<int, int> controllerMap_{{1, 0}, {11, 2}, {74, 1}};
    double energyBoost_ = 0.0;
    double lastTime_ = 0.0;
    bool started_ = false;
    bool bassValid_ = false;
    int bassPc_ = 0, bassNote_ = 0;
    double bassSince_ = 0.0;
    bool chordValid_ = false;
    DetectedChord chord_;
    bool keyValid_ = false;
    int keyTonic_ = 0;
    std::string keyMode_;
    double keyScore_ = 0.0;
    AppliedHarmony applied_;
    std::int32_t changeCount_ = 0;
    bool changed_ = false;
    double nextBoundary_ = 0.0;
};

struct FollowHarmony {
    int keyTonic = 0;
    std::string keyMode;
    DegreeChord chord;
    std::vector<int> padNotes;
    std::pair<int, int> bass{0, 0};
    std::string mode;
};

struct FollowNote {
    double start = 0.0, duration = 0.0;
    std::int32_t note = 0;
    double velocity = 0.0;
    std::string role;
    double attack = 0.0;
};

// False in "free" mode (the generator state does not move). Never throws: a key whose mode has no
// seven-note chord vocabulary is answered in "major" or "minor" by its third.
bool chooseFollowHarmony(std::uint32_t& generator, const FollowStatus& status, const Key& pieceKey,
                         const std::vector<int>* previousPad, int candidateCount, FollowHarmony& result);
std::vector<FollowNote> followBassLine(const FollowHarmony& harmony, double start, double duration);
// "--" without a chord.
std::string chordSymbol(std::optional<std::pair<int, std::string>> chord);
std::string pitchClassName(int pitchClass);

// YIN over 2,048 samples: the fundamental in Hz, or 0 when none is found between 60 and 1000 Hz.
struct PitchWindow {
    float samples[2048];
    float work[1024];
};
float detectPitch(PitchWindow& window, double sampleRate);

}  // namespace ambient
