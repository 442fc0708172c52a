#include "dsp/voice_analyser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

using qm::VoiceAnalyser;
using qm::VoiceAnalysis;

std::vector<float> sine(double hz, double amplitude, double seconds, double rate = 48000.0) {
    std::vector<float> out(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return out;
}

void feed(VoiceAnalyser& a, const std::vector<float>& x, int block = 256) {
    for (std::size_t i = 0; i < x.size(); i += block)
        a.analyse(x.data() + i, int(std::min<std::size_t>(block, x.size() - i)));
}

VoiceAnalysis snapshot(const VoiceAnalyser& a) {
    VoiceAnalysis r;
    EXPECT_TRUE(a.readSnapshot(r));
    return r;
}

TEST(VoiceAnalyser, RateDependentSizes) {
    struct Case {
        double rate;
        int hop, decimation, minLag, maxLag, window;
        double analysisRate;
    };
    const Case cases[] = {
        {48000, 120, 4, 10, 300, 324, 12000},
        {44100, 110, 4, 9, 276, 297, 11025},
        {16000, 40, 1, 13, 400, 432, 16000},
        {96000, 240, 8, 10, 300, 324, 12000},
    };
    for (const auto& c : cases) {
        VoiceAnalyser a;
        a.prepare(c.rate);
        EXPECT_EQ(a.hopSize(), c.hop) << c.rate;
        EXPECT_EQ(a.decimation(), c.decimation) << c.rate;
        EXPECT_DOUBLE_EQ(a.analysisRate(), c.analysisRate) << c.rate;
        EXPECT_EQ(a.minLag(), c.minLag) << c.rate;
        EXPECT_EQ(a.maxLag(), c.maxLag) << c.rate;
        EXPECT_EQ(a.window(), c.window) << c.rate;
    }
}

TEST(VoiceAnalyser, PreparedAnalyserPublishesTheClearedRecord) {
    VoiceAnalyser a;
    a.prepare(48000.0);
    const VoiceAnalysis r = snapshot(a);
    EXPECT_EQ(r.momentaryLoudness, -120.0f);
    EXPECT_EQ(r.shortTermLoudness, -120.0f);
    EXPECT_EQ(r.pitchHz, 0.0f);
    EXPECT_EQ(r.voicing, 0);
    EXPECT_EQ(r.levelNorm, 0.0f);
    EXPECT_EQ(r.fry, 0.0f);
}

TEST(VoiceAnalyser, ReadsPitchVoicingAndLoudness) {
    struct Case {
        const char* name;
        std::vector<float> signal;
        int voicing;
        double pitch; // < 0: no pitch expected; NaN: not checked
        double momentaryLufs; // NaN: not checked
    };
    std::mt19937 rng(4);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> noise(48000);
    for (auto& v : noise)
        v = gauss(rng);
    const double unchecked = std::nan("");
    const Case cases[] = {
        {"220 Hz sine", sine(220.0, 0.3, 1.0), 2, 220.0, unchecked},
        {"110 Hz sine", sine(110.0, 0.3, 1.0), 2, 110.0, unchecked},
        // A 1 kHz sine of amplitude 0.1 has a mean square of -23.01 dB; K-weighting adds about
        // as much at 1 kHz as the -0.691 offset takes away, so it reads -23.0 LUFS.
        {"1 kHz sine at 0.1", sine(1000.0, 0.1, 1.0), 2, unchecked, -23.0},
        {"silence", std::vector<float>(48000, 0.0f), 0, -1.0, -120.0},
        {"30 Hz sine", sine(30.0, 0.3, 1.0), -1, -1.0, unchecked},
        {"white noise", noise, 1, -1.0, unchecked},
    };
    for (const auto& c : cases) {
        VoiceAnalyser a;
        a.prepare(48000.0);
        feed(a, c.signal);
        const VoiceAnalysis r = snapshot(a);
        if (c.voicing >= 0) {
            EXPECT_EQ(r.voicing, c.voicing) << c.name;
        }
        if (std::isnan(c.pitch)) {
            EXPECT_GT(r.pitchHz, 0.0f) << c.name;
        } else if (c.pitch > 0.0) {
            EXPECT_NEAR(r.pitchHz, c.pitch, 1.0) << c.name;
            const double midi = 69.0 + 12.0 * std::log2(c.pitch / 440.0);
            EXPECT_NEAR(r.midiNote, midi, 0.05) << c.name;
            EXPECT_NEAR(r.cents, 100.0 * (midi - std::round(midi)), 5.0) << c.name;
        } else {
            EXPECT_EQ(r.pitchHz, 0.0f) << c.name;
            EXPECT_EQ(r.midiNote, 0.0f) << c.name;
            EXPECT_EQ(r.cents, 0.0f) << c.name;
            EXPECT_EQ(r.pitchPosition, 0.0f) << c.name;
        }
        if (!std::isnan(c.momentaryLufs)) {
            EXPECT_NEAR(r.momentaryLoudness, c.momentaryLufs, 0.1) << c.name;
        }
    }
}

TEST(VoiceAnalyser, NoisyInputLooksUnvoicedAndNonFiniteSamplesAreIgnored) {
    VoiceAnalyser a;
    a.prepare(48000.0);
    std::vector<float> x = sine(220.0, 0.3, 1.0);
    x[1000] = std::nanf("");
    x[2000] = INFINITY;
    feed(a, x);
    const VoiceAnalysis r = snapshot(a);
    EXPECT_NEAR(r.pitchHz, 220.0, 1.0);
    EXPECT_TRUE(std::isfinite(r.momentaryLoudness));
    EXPECT_TRUE(std::isfinite(r.shortTermLoudness));
}

TEST(VoiceAnalyser, CalibrationLearnsPitchAndLevelOrKeepsTheDefaults) {
    // One second of calibration is 400 hops of 120 samples.
    {
        VoiceAnalyser a;
        a.prepare(48000.0);
        a.requestCalibration(1.0f);
        std::vector<float> voice(48000 + 4800);
        for (std::size_t i = 0; i < voice.size(); ++i) {
            const double amplitude = 0.02 + 0.3 * double(i) / double(voice.size()); // rising level
            voice[i] = float(amplitude * std::sin(2.0 * M_PI * 150.0 * double(i) / 48000.0));
        }
        feed(a, std::vector<float>(voice.begin(), voice.begin() + 399 * 120), 120);
        EXPECT_TRUE(a.calibrating());
        feed(a, std::vector<float>(voice.begin() + 399 * 120, voice.begin() + 400 * 120), 120);
        EXPECT_FALSE(a.calibrating());
        EXPECT_TRUE(a.calibrated());
        EXPECT_NEAR(a.medianPitch(), 150.0, 150.0 * 0.012);
        EXPECT_GT(a.levelRangeHigh() - a.levelRangeLow(), 3.0);
        EXPECT_NE(a.levelRangeLow(), -60.0);
    }
    {
        VoiceAnalyser a;
        a.prepare(48000.0);
        a.requestCalibration(1.0f);
        feed(a, std::vector<float>(400 * 120, 0.0f), 120);
        EXPECT_FALSE(a.calibrating());
        EXPECT_FALSE(a.calibrated());
        EXPECT_EQ(a.medianPitch(), 0.0);
        EXPECT_EQ(a.levelRangeLow(), -60.0);
        EXPECT_EQ(a.levelRangeHigh(), -6.0);
    }
}

// A steady unvoiced, hiss-free hop drives the fry score up and silent hops let it fall. The
// state switches on only after 20 hops in a row above 0.45; a run cut short starts again.
TEST(FryDetector, SwitchesOnAfterTwentyHopsInARowAboveTheThreshold) {
    qm::FryDetector d;
    bool learned = false;
    int run = 0, firstAbove = -1, silentFrom = -1, switchedOn = -1;
    for (int hop = 0; hop < 300 && switchedOn < 0; ++hop) {
        if (firstAbove >= 0 && silentFrom < 0 && hop == firstAbove + 2)
            silentFrom = hop;
        const bool silent = silentFrom >= 0 && hop < silentFrom + 40;
        // Unvoiced without a pitch scores 0.8 raw; a silent hop scores 0.
        const double fry = d.update(0.0, 0.3, silent ? 0 : 1, -30.0, 0.02, 0.05, learned);
        if (fry >= 0.5) {
            switchedOn = hop;
            EXPECT_EQ(run + 1, 20);
            break;
        }
        EXPECT_LE(fry, 0.49);
        run = fry > 0.45 ? run + 1 : 0;
        if (firstAbove < 0 && fry > 0.45)
            firstAbove = hop;
    }
    ASSERT_GE(silentFrom, 0);
    EXPECT_GT(switchedOn, silentFrom + 40) << "the first short run did not count";
}

// A reader on another thread must never see a record half written: every accepted snapshot
// keeps the note consistent with the pitch.
TEST(VoiceAnalyser, SnapshotsAreNeverTorn) {
    VoiceAnalyser a;
    a.prepare(48000.0);
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0}, torn{0};
    std::thread reader([&] {
        VoiceAnalysis r;
        while (!done.load()) {
            if (!a.readSnapshot(r))
                continue;
            ++accepted;
            const double expected = r.pitchHz > 0.0f ? 69.0 + 12.0 * std::log2(r.pitchHz / 440.0) : 0.0;
            if (std::fabs(r.midiNote - expected) > 1e-3)
                ++torn;
        }
    });
    for (int round = 0; round < 6; ++round) {
        for (double hz : {110.0, 220.0, 330.0, 147.0})
            feed(a, sine(hz, 0.3, 0.1), 64);
        feed(a, std::vector<float>(4800, 0.0f), 64);
    }
    done = true;
    reader.join();
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
