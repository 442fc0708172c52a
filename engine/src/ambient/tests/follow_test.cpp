// The follow logic: chord, bass and key tracking with its commit timing, the harmony choice and
// its names, and the pitch detector.

#include "ambient/follow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ambient {
namespace {

FollowSettings chordsSettings(const std::string& timing = "immediate") {
    FollowSettings s;
    s.mode = "chords";
    s.timing = timing;
    return s;
}

TEST(HarmonyTracker, HeldTriadIsAMajorChordWithFullScore) {
    HarmonyTracker tracker(chordsSettings());
    for (int note : {60, 64, 67}) tracker.noteOn(0.0, note, 1.0, 0);
    const FollowStatus s = tracker.update(0.0);
    ASSERT_TRUE(s.chordApplied);
    EXPECT_EQ(s.root, 0);
    EXPECT_EQ(s.chordQuality, "maj");
    EXPECT_NEAR(s.chordScore, 1.0, 1e-12);
    EXPECT_EQ(s.chordPitchClasses, (std::vector<int>{0, 4, 7}));
    EXPECT_EQ(s.heldNotes, 3);
    EXPECT_FALSE(s.bassValid);
    EXPECT_EQ(s.changeCount, 1);
    EXPECT_TRUE(tracker.changed());
    EXPECT_EQ(HarmonyTracker::harmonyKey(tracker.applied()), "0|0maj|");
}

TEST(HarmonyTracker, NextTimingCommitsAtTheWindowBoundary) {
    HarmonyTracker tracker(chordsSettings("next"));
    for (int note : {60, 64, 67}) tracker.noteOn(3.0, note, 1.0, 0);
    EXPECT_EQ(tracker.update(3.0).root, 0);  // the first commit is immediate
    for (int note : {60, 64, 67}) tracker.noteOff(3.5, note, 0);
    for (int note : {69, 72, 76}) tracker.noteOn(3.5, note, 1.0, 0);
    for (double t : {4.0, 5.0, 6.5, 7.99}) {
        const FollowStatus s = tracker.update(t);
        EXPECT_EQ(s.root, 0) << t;
    }
    const FollowStatus s = tracker.update(8.0);
    EXPECT_EQ(s.root, 9);
    EXPECT_EQ(s.chordQuality, "min");
    EXPECT_EQ(s.changeCount, 2);
    tracker.setMode("nonsense");
    EXPECT_EQ(tracker.settings().mode, "chords");
}

TEST(HarmonyTracker, SustainBassZonesAndControllers) {
    FollowSettings settings;
    settings.mode = "bass";
    HarmonyTracker tracker(settings);
    tracker.sustain(0.0, true);
    tracker.noteOn(0.0, 40, 0.8, 0);  // E, bass zone
    tracker.noteOn(0.0, 130, 0.8, 0);  // outside both zones
    tracker.noteOff(0.1, 40, 0);
    EXPECT_EQ(tracker.update(0.5).heldNotes, 1);  // kept by the pedal
    EXPECT_EQ(tracker.update(0.5).root, -1);      // nothing commits while the pedal is down
    tracker.controlChange(0.6, 64, 0.0, 0);
    FollowStatus s = tracker.update(0.6);
    EXPECT_EQ(s.heldNotes, 0);
    EXPECT_TRUE(s.bassValid);
    EXPECT_EQ(s.bassPc, 4);
    EXPECT_EQ(s.root, 4);

    tracker.controlChange(1.0, 74, 1.3, 0);
    tracker.controlChange(1.0, 7, 0.3, 0);
    s = tracker.update(1.0);
    EXPECT_TRUE(s.macroSet[1]);
    EXPECT_EQ(s.macros[1], 1.0);
    EXPECT_FALSE(s.macroSet[0] || s.macroSet[2] || s.macroSet[3]);
}

TEST(HarmonyTracker, KeyNeedsEvidenceAndBassChangesNeedTime) {
    FollowSettings settings;
    settings.mode = "key";
    HarmonyTracker tracker(settings);
    tracker.noteOn(0.0, 60, 1.0, 0);
    EXPECT_FALSE(tracker.update(0.0).keyApplied);  // far below the evidence a key needs
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    double t = 0.0;
    for (int round = 0; round < 3; ++round) {
        for (int note : {60, 64, 67}) tracker.noteOn(t, note, 1.0, 0);
        for (t += 0.1; t < 2.0 + 6.0 * round; t += 0.1) tracker.update(t);
        for (int note : {60, 64, 67}) tracker.noteOff(t, note, 0);
        for (int note : scale) {
            tracker.noteOn(t, note, 0.8, 0);
            tracker.update(t += 0.5);
            tracker.noteOff(t, note, 0);
        }
    }
    const FollowStatus s = tracker.update(t + 0.1);
    ASSERT_TRUE(s.keyApplied);
    EXPECT_EQ(s.keyTonic, 0);
    EXPECT_EQ(s.keyMode, "major");

    FollowSettings bassSettings;
    bassSettings.mode = "bass";
    HarmonyTracker bass(bassSettings);
    bass.noteOn(0.0, 36, 1.0, 0);  // C
    EXPECT_EQ(bass.update(0.2).bassPc, 0);
    bass.noteOff(1.0, 36, 0);
    bass.noteOn(1.0, 43, 1.0, 0);  // G, while the C bass has lasted only 1 s
    EXPECT_EQ(bass.update(1.3).bassPc, 0);
    EXPECT_EQ(bass.update(1.69).bassPc, 0);
    const FollowStatus changed = bass.update(1.71);  // 1.5 s after the C bass was set at 0.2 s
    EXPECT_EQ(changed.bassPc, 7);
    EXPECT_EQ(changed.root, 7);
}

TEST(FollowHarmony, ChoicesByMode) {
    FollowStatus chords;
    chords.mode = "chords";
    chords.chordApplied = true;
    chords.chordRoot = 9;
    chords.chordQuality = "min";
    chords.chordPitchClasses = {9, 0, 4};
    std::uint32_t generator = 0x9E3779B9u;
    FollowHarmony harmony;
    ASSERT_TRUE(chooseFollowHarmony(generator, chords, Key{0, "major"}, nullptr, 16, harmony));
    EXPECT_EQ(harmony.chord.pitchClasses, (std::vector<int>{9, 4, 0}));
    EXPECT_DOUBLE_EQ(harmony.chord.tension, 0.3);
    EXPECT_EQ(harmony.chord.voicing, "played");
    EXPECT_FALSE(harmony.padNotes.empty());

    FollowStatus bass;
    bass.mode = "bass";
    bass.root = 1;
    ASSERT_TRUE(chooseFollowHarmony(generator, bass, Key{0, "major"}, nullptr, 16, harmony));
    EXPECT_EQ(harmony.chord.pitchClasses, (std::vector<int>{1, 8, 3, 5}));
    EXPECT_EQ(harmony.bass.first % 12, 1);

    FollowStatus free;
    free.mode = "free";
    const std::uint32_t before = generator;
    EXPECT_FALSE(chooseFollowHarmony(generator, free, Key{0, "major"}, nullptr, 16, harmony));
    EXPECT_EQ(generator, before);

    // A pentatonic key is answered in major or minor instead of failing.
    for (const char* mode : {"majorPent", "minorPent", "no-such-mode"}) {
        FollowStatus steer;
        steer.mode = "steer";
        EXPECT_NO_THROW(EXPECT_TRUE(chooseFollowHarmony(generator, steer, Key{2, mode}, nullptr, 0, harmony))) << mode;
        EXPECT_EQ(harmony.keyMode, std::string(mode) == "minorPent" ? "minor" : "major") << mode;
        EXPECT_NE(harmony.chord.degree, -1);
    }
}

TEST(FollowHarmony, BassLineAndNames) {
    FollowHarmony harmony;
    harmony.bass = {38, 45};
    harmony.padNotes = {60, 64, 67};
    const std::vector<FollowNote> notes = followBassLine(harmony, 10.0, 16.0);
    ASSERT_EQ(notes.size(), 4u);
    const double starts[] = {10.0, 10.2, 10.45, 10.7};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(notes[i].start, starts[i], 1e-12);
    EXPECT_EQ(notes[0].role, "bass");
    EXPECT_EQ(notes[0].note, 38);
    EXPECT_EQ(notes[3].role, "pad");
    EXPECT_EQ(notes[3].note, 67);

    EXPECT_EQ(chordSymbol(std::pair{9, std::string("min7")}), "Am7");
    EXPECT_EQ(chordSymbol(std::pair{1, std::string("dom7")}), "C#7");
    EXPECT_EQ(chordSymbol(std::pair{0, std::string("maj")}), "C");
    EXPECT_EQ(chordSymbol(std::pair{2, std::string("weird")}), "Dweird");
    EXPECT_EQ(chordSymbol(std::nullopt), "--");
    EXPECT_EQ(pitchClassName(-1), "B");
}

TEST(PitchDetector, FindsTheFundamentalWithinItsRange) {
    struct Case {
        double hz;
        double expected;  // 0: no pitch
    };
    const Case cases[] = {{220.0, 220.0}, {1200.0, 0.0}, {50.0, 0.0}, {0.0, 0.0}};
    for (const Case& c : cases) {
        PitchWindow window{};
        for (int i = 0; i < 2048; ++i) window.samples[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * c.hz * i / 48000.0));
        const float f = detectPitch(window, 48000.0);
        if (c.expected == 0.0)
            EXPECT_EQ(f, 0.0f) << c.hz;
        else
            EXPECT_NEAR(f, c.expected, 0.5) << c.hz;
    }
}

}  // namespace
}  // namespace ambient
