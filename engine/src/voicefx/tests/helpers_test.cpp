#include "voicefx/engine/scale_snap.h"
#include "voicefx/engine/stages.h"
#include "voicefx/engine/vocoder_stage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qm::voicefx::engine;

namespace {

// The snap over the narrower window round(note) - 6 .. round(note) + 6.
float snapInSixWindow(float note, int root, unsigned mask) {
    if (mask == 0) return note;
    const int r = static_cast<int>(std::floor(note + 0.5f));
    float best = note, bestDistance = 0;
    bool found = false;
    for (int c = r - 6; c <= r + 6; ++c) {
        if (!(mask & (1u << (((c - root) % 12 + 12) % 12)))) continue;
        const float d = std::fabs(static_cast<float>(c) - note);
        if (!found || d < bestDistance) best = static_cast<float>(c), bestDistance = d, found = true;
    }
    return best;
}

}  // namespace

TEST(ScaleSnap, NearestScaleNote) {
    const struct {
        float note;
        int root;
        unsigned mask;
        float result;
    } cases[] = {
        {61.4f, 0, 2741, 62}, {61.0f, 0, 2741, 60}, {61.4f, 14, 2741, 61}, {61.4f, 2, 2741, 61},
        {60.2f, 0, 0, 60.2f}, {60.0f, 0, 1u << 6, 54}, {61.0f, 0, 1u << 6, 66}, {-3.2f, 0, 2741, -3},
        {INFINITY, 0, 2741, INFINITY}, {3e9f, 0, 2741, 3e9f}, {4.4f, 0, 2741, 4}, {5.5f, 0, 2741, 5},
        {6.0f, 0, 2741, 5}, {6.0f, 0, 1, 0},
    };
    EXPECT_TRUE(std::isnan(snapToScaleNear(NAN, 0, 2741)));
    for (const auto& c : cases)
        EXPECT_EQ(snapToScaleNear(c.note, c.root, static_cast<std::uint16_t>(c.mask)), c.result)
            << c.note << " root " << c.root << " mask " << c.mask;
}

TEST(ScaleSnap, SevenAndSixNoteWindowsAgreeEverywhere) {
    int mismatches = 0;
    for (unsigned mask = 0; mask < 4096; ++mask)
        for (int root = 0; root < 12; ++root)
            for (int tenth = 0; tenth <= 1270; ++tenth) {
                const float note = static_cast<float>(tenth) * 0.1f;
                if (snapToScaleNear(note, root, static_cast<std::uint16_t>(mask)) != snapInSixWindow(note, root, mask))
                    ++mismatches;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(EnvelopeCoefficient, TimesAndInstantSteps) {
    EXPECT_EQ(envelopeCoefficient(0.0f, 0.001f), 1.0f);
    EXPECT_EQ(envelopeCoefficient(-5.0f, 0.001f), 1.0f);
    EXPECT_NEAR(envelopeCoefficient(100.0f, 32.0f / 48000.0f), 1.0 - std::exp(-(32.0 / 48000.0) / 0.1), 1e-6);
}

TEST(VocoderStage, BandDesign) {
    const struct {
        int bands;
        float rate;
        float r, q;
    } cases[] = {{16, 48000, 1.31138f, 3.678f}, {12, 48000, 1.44723f, 2.690f}, {24, 48000, 1.19338f, 5.649f}};
    for (const auto& c : cases) {
        VocoderStage v;
        v.prepare(c.rate, 32);
        const float g = v.buildBank(c.bands, 120.0f, 7000.0f);
        const float r = v.centreHz[1] / v.centreHz[0];
        EXPECT_NEAR(r, c.r, 1e-4) << c.bands;
        EXPECT_NEAR(1.0f / v.damping, c.q, 2e-3) << c.bands;
        EXPECT_NEAR(v.centreHz[static_cast<std::size_t>(c.bands - 1)], 7000.0f, 0.1f);
        const float expectedG = std::tan(3.14159265f * 7000.0f / c.rate);
        EXPECT_NEAR(g, expectedG, 1e-4);
        const auto last = static_cast<std::size_t>(c.bands - 1);
        EXPECT_NEAR(v.a1[last], 1.0f / (1.0f + g * (g + v.damping)), 1e-6);
        EXPECT_NEAR(v.a3[last], g * v.a2[last], 1e-6);
    }
    EXPECT_NEAR(0.2719f, [] {
        VocoderStage v;
        v.buildBank(16, 120.0f, 7000.0f);
        return v.damping;
    }(), 1e-4);

    VocoderStage low;
    low.prepare(8000, 32);
    low.buildBank(16, 120.0f, 7000.0f);
    EXPECT_NEAR(low.centreHz[15], 3600.0f, 0.1f);
    EXPECT_NEAR(low.centreHz[1] / low.centreHz[0], std::pow(3600.0f / 120.0f, 1.0f / 15), 1e-4);

    VocoderStage limits;
    limits.buildBank(24, 1000.0f, 1001.0f);
    EXPECT_EQ(limits.damping, 1.0f / 30.0f);
    limits.buildBank(2, 20.0f, 20000.0f);
    EXPECT_EQ(limits.damping, 1.0f);
}

TEST(Rhythm, MedianIntervalAsARateThatStopsWithoutOnsets) {
    VoiceAnalysis a;
    a.prepare(48000.0);
    a.intervals = {0.3f, 0.2f, 0.25f};
    a.intervalCount = 3;
    a.lastOnsetFrame = 0;
    // 1.2 s of frames after the last onset: the rate settles near 4 Hz (0.25 s median) ...
    const auto framesUntil = [&](double seconds) { return static_cast<std::int64_t>(std::ceil(seconds / a.hopSec)); };
    for (a.frame = 1; a.frame < framesUntil(1.2); ++a.frame) a.updateRhythm();
    EXPECT_NEAR(a.rate, 4.0f, 0.05f);
    EXPECT_NEAR(a.rhythm, 0.5f, 0.01f);
    // ... then decays, and reads 0 once below 0.01.
    for (; a.frame < framesUntil(1.2) + 10; ++a.frame) a.updateRhythm();
    EXPECT_LT(a.rate, 4.0f);
    EXPECT_GT(a.rate, 0.0f);
    for (; a.frame < framesUntil(4.0); ++a.frame) a.updateRhythm();
    EXPECT_EQ(a.rate, 0.0f);
    EXPECT_EQ(a.rhythm, 0.0f);
    EXPECT_EQ(a.smoothedRate, 0.0f);

    // A median of 0.04 s, and a single interval, give no rate.
    for (const int count : {3, 1}) {
        VoiceAnalysis fast;
        fast.prepare(48000.0);
        fast.intervals = {0.04f, 0.04f, 0.04f};
        fast.intervalCount = count;
        for (fast.frame = 1; fast.frame < 50; ++fast.frame) fast.updateRhythm();
        EXPECT_EQ(fast.rate, 0.0f) << count;
    }
}
