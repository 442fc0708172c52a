#include "ambient/curves.h"
#include "ambient/motif.h"
#include "ambient/random.h"
#include "ambient/tables.h"
#include "ambient/theory.h"
#include "ambient/voicing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace ambient;

TEST(AmbientRandom, DrawsAreTheSeededStream) {
    std::uint32_t state = 0;
    EXPECT_DOUBLE_EQ(nextUnit(state), 0.26642920868471265);
    EXPECT_EQ(state, 0x6D2B79F5u);
    EXPECT_DOUBLE_EQ(nextUnit(state), 0.0003297457005828619);
    EXPECT_DOUBLE_EQ(nextUnit(state), 0.2232720274478197);

    EXPECT_EQ(mixSeed(0, 0), 0x11FD02EBu);
    EXPECT_EQ(mixSeed(1, 1), 0x0DD6B1D3u);
}

TEST(AmbientRandom, WeightedChoiceDrawsOnceAndFollowsTheWeights) {
    // Find states whose next draw lands in each band of (5, 3, 2).
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        std::uint32_t probe = seed;
        const double u = nextUnit(probe);
        std::uint32_t state = seed;
        const int expected = u < 0.5 ? 0 : u < 0.8 ? 1 : 2;
        EXPECT_EQ(weightedChoice(state, {5, 3, 2}), expected);
        EXPECT_EQ(state, probe) << "exactly one draw";

        state = seed;
        EXPECT_EQ(weightedChoice(state, {0, 0, 0}), static_cast<int>(std::floor(u * 3)));
        EXPECT_EQ(state, probe);
    }
    std::uint32_t state = 7;
    EXPECT_EQ(weightedChoice(state, {}), 0);
}

TEST(AmbientTables, LookupsAndUnknownNames) {
    EXPECT_EQ(ambientMacroIndex("tension"), 5);
    EXPECT_EQ(ambientMacroIndex("Energy"), -1);
    EXPECT_EQ(ambientLayerIndex("texture"), 5);
    EXPECT_EQ(ambientLayerIndex(""), 1);
    EXPECT_EQ(ambientLayerIndex("lead"), 1);
    EXPECT_EQ(ambientTransitionIndex("none"), 0);
    EXPECT_EQ(ambientTransitionIndex("crossfade"), 0);
    EXPECT_EQ(ambientTransitionIndex("transition"), 4);
    EXPECT_EQ(ambientSectionIndex("none"), 255);
    EXPECT_EQ(ambientSectionIndex("outro"), 4);
    EXPECT_EQ(ambientParamIndex("specBlur"), 44);
    EXPECT_EQ(ambientParamIndex("padCutoff"), 0);
    EXPECT_EQ(ambientParamIndex("tonic"), -1);
    EXPECT_EQ(ambientParamSpec(8).defaultValue, 136.1f);
    EXPECT_EQ(ambientParamSpec(40).minimum, -40.0f);

    Smoother s;
    EXPECT_NEAR(smoothingCoefficient(s, 0.02f, 48000.0), 0.998959, 1e-6);
    EXPECT_EQ(s.coefficient, static_cast<float>(std::exp(-1.0 / (static_cast<double>(0.02f) * 48000.0))));
}

TEST(AmbientTheory, DegreeChordsFunctionsAndTension) {
    const DegreeChord g = makeDegreeChord(0, "major", 4, 0);
    EXPECT_EQ(g.pitchClasses, (std::vector<int>{7, 2, 11}));
    EXPECT_EQ(g.root, 7);
    EXPECT_EQ(g.fifth, 2);
    EXPECT_EQ(g.function, "D");
    EXPECT_DOUBLE_EQ(g.tension, 0.7);

    const DegreeChord q = makeDegreeChord(9, "minor", 5, 4);
    EXPECT_EQ(q.pitchClasses, (std::vector<int>{5, 11, 4, 9}));
    EXPECT_EQ(q.function, "C");
    EXPECT_DOUBLE_EQ(q.tension, 0.7);
    EXPECT_DOUBLE_EQ(makeDegreeChord(0, "major", 4, 1).tension, 0.75);

    const auto& minor = ChordVocabulary::forMode("minor");
    std::vector<double> weights;
    for (const auto& e : minor) weights.push_back(e.weight);
    EXPECT_EQ(weights, (std::vector<double>{4.5, 2, 3, 2, 1.5, 2.5, 2.5}));

    try {
        ChordVocabulary::forMode("majorPent");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no chord vocab for mode: majorPent");
    }
    try {
        modeIntervals("locrian");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown mode: locrian");
    }
    EXPECT_TRUE(hasMajorThird("mixolydian"));
    EXPECT_FALSE(hasMajorThird("dorian"));
}

TEST(AmbientTheory, CandidatesAndRelatedKeys) {
    std::uint32_t state = 42;
    const auto tonicOnly = candidateChords(state, {0, "major"}, 0, true);
    EXPECT_EQ(state, 42u) << "no draws";
    ASSERT_EQ(tonicOnly.size(), 5u);
    for (const auto& c : tonicOnly) EXPECT_EQ(c.degree, 0);

    std::uint32_t before = 42;
    const auto drawn = candidateChords(state, {2, "dorian"}, 3, false);
    ASSERT_EQ(drawn.size(), 3u);
    for (int i = 0; i < 6; ++i) nextUnit(before);
    EXPECT_EQ(state, before) << "two draws per candidate";

    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        std::uint32_t probe = seed;
        const double u = nextUnit(probe);
        std::uint32_t s = seed;
        const Key k = relatedKey(s, {2, "dorian"});
        EXPECT_EQ(k, (u < 0.5 ? Key{7, "dorian"} : Key{5, "major"}));
        s = seed;
        const Key m = relatedKey(s, {0, "lydian"});
        EXPECT_EQ(m, (u < 0.5 ? Key{5, "lydian"} : Key{9, "minor"}));
    }
}

TEST(AmbientVoicing, PlacesNotesAsTheRulesSay) {
    EXPECT_EQ(closeVoicing({0, 4, 7}), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(closeVoicing({7, 2, 11}), (std::vector<int>{55, 62, 71}));
    EXPECT_EQ(closeVoicing({4}), (std::vector<int>{52}));
    EXPECT_EQ(closeVoicing({3}), (std::vector<int>{63}));

    EXPECT_DOUBLE_EQ(voiceLeadingCost(nullptr, {60, 61, 67}), 4.0);
    const std::vector<int> from = {48, 55};
    EXPECT_DOUBLE_EQ(voiceLeadingCost(&from, {50, 57}), 14.0);

    DegreeChord d;
    d.root = 2;
    d.fifth = 9;
    EXPECT_EQ(bassPair(d, -1), std::make_pair(38, 45));
    d.root = 8;
    d.fifth = 3;
    EXPECT_EQ(bassPair(d, -1), std::make_pair(32, 39));
    EXPECT_EQ(bassPair(d, 2), std::make_pair(38, 45));

    EXPECT_EQ(quietestRegister({}), (Register{84, 96}));
    EXPECT_EQ(quietestRegister({85, 86, 73}), (Register{60, 72}));
    EXPECT_EQ(nearestNote(7, 90, 84, 96), 91);
    EXPECT_EQ(nearestNote(0, 90, 84, 96), 84);
    EXPECT_EQ(nearestNote(0, 90, 85, 90), -1);

    const VoicingResult none = voicingSearch(nullptr, {0, 0}, 60, 70);
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.notes.empty());
    EXPECT_EQ(none.cost, std::numeric_limits<double>::infinity());

    // With a previous chord the search prefers the voicing that moves least.
    const std::vector<int> c = {60, 64, 67};
    const VoicingResult f = voicingSearch(&c, {5, 9, 0}, 50, 70);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.notes, (std::vector<int>{60, 65, 69}));
}

TEST(AmbientMotif, BankAndPhraseVariations) {
    std::uint32_t state = 99;
    MotifBank bank = buildMotifBank(state);
    ASSERT_EQ(bank.motifs.size(), 3u);
    EXPECT_EQ(bank.motifs[0].size(), 4u);
    EXPECT_EQ(bank.motifs[1].size(), 3u);
    EXPECT_EQ(bank.motifs[2].size(), 5u);
    for (const auto& motif : bank.motifs) {
        EXPECT_EQ(motif.front().onset, 0.0);
        EXPECT_GE(motif.front().step, 0);
        EXPECT_LE(motif.front().step, 4);
        for (const auto& n : motif) {
            EXPECT_GE(n.length, 5.25);
            EXPECT_LE(n.length, 9.0);
        }
    }
    for (int i = 0; i < 200; ++i) {
        const Motif phrase = nextPhrase(bank, state);
        EXPECT_GE(phrase.size(), 2u);
        EXPECT_EQ(phrase.front().onset, 0.0);
    }

    // Thinning keeps first and last when every later note is dropped.
    const Motif three = {{0, 2, 6, 0.5}, {2, 3, 6, 0.5}, {4, 1, 6, 0.5}};
    for (std::uint32_t seed = 0; seed < 100; ++seed) {
        std::uint32_t probe = seed;
        const bool dropSecond = nextUnit(probe) < 0.4;
        const bool dropThird = nextUnit(probe) < 0.4;
        std::uint32_t s = seed;
        const Motif thin = thinPhrase(three, s);
        if (dropSecond && dropThird) {
            EXPECT_EQ(thin, (Motif{three[0], three[2]}));
        }
        EXPECT_EQ(thin.front(), three.front());
    }
}

TEST(AmbientCurves, RoundingAndNumberText) {
    EXPECT_DOUBLE_EQ(round3(1.0005), 1.001);
    EXPECT_DOUBLE_EQ(round3(-0.0015), -0.001);
    EXPECT_DOUBLE_EQ(roundHalfUp(-2.5), -2.0);
    EXPECT_EQ(shortestNumberText(0.1), "0.1");
    EXPECT_EQ(shortestNumberText(600), "600");
    EXPECT_EQ(shortestNumberText(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(shortestNumberText(-0.0), "0");
    EXPECT_EQ(shortestNumberText(-18), "-18");

    Curve c;
    addCurvePoint(c, 2.0, 0.5);
    addCurvePoint(c, 2.0004, 0.8);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_DOUBLE_EQ(c[0].value, 0.8);
    addCurvePoint(c, 3.0, 1.2);
    addCurvePoint(c, 4.0, -0.3);
    EXPECT_DOUBLE_EQ(c[1].value, 1.0);
    EXPECT_DOUBLE_EQ(c[2].value, 0.0);

    const Curve line = {{0, 0}, {10, 1}};
    EXPECT_DOUBLE_EQ(curveAt(line, 2.5), 0.25);
    EXPECT_DOUBLE_EQ(curveAt(line, -1), 0.0);
    EXPECT_DOUBLE_EQ(curveAt(line, 12), 1.0);
    EXPECT_DOUBLE_EQ(curveAt({}, 3), 0.0);
}

}  // namespace
