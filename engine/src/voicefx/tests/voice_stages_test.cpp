// The voice effect stages rendered alone in pieces of 32 samples at 48 kHz.

#include "voicefx/engine/block_settings.h"
#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"
#include "voicefx/engine/vocoder_stage.h"
#include "voicefx/tests/allocation_counter.h"
#include "voicefx/tests/render_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>


namespace {

using namespace qm::voicefx::test;

// --- soft clip and saturation ---

TEST(SoftClip, LinearToTheKneeAndAlwaysBelowOne) {
    EXPECT_EQ(vfx::softClip(0.8f), 0.8f);
    EXPECT_EQ(vfx::softClip(-0.3f), -0.3f);
    EXPECT_NEAR(vfx::softClip(-2.0f), -0.9999975f, 1e-7f);
    for (const float x : {0.81f, 1.0f, 3.0f, 10.0f, 1e6f, 3e38f, std::numeric_limits<float>::max()}) {
        EXPECT_LT(vfx::softClip(x), 1.0f) << x;
        EXPECT_GT(vfx::softClip(-x), -1.0f) << x;
    }
    EXPECT_EQ(vfx::finiteOrZero(NAN), 0.0f);
    EXPECT_EQ(vfx::finiteOrZero(INFINITY), 0.0f);
    EXPECT_EQ(vfx::finiteOrZero(-INFINITY), 0.0f);
    EXPECT_EQ(vfx::finiteOrZero(1.5f), 1.5f);
}

vfx::SaturationStage saturation(const vfx::SaturationSettings& s) {
    vfx::SaturationStage stage;
    stage.prepare(kRate, 32);
    stage.reset(1010);
    stage.settings = s;
    stage.prepareBlock();
    return stage;
}

TEST(Saturation, BitsQuantiseTheHeldValueAndSixteenLeaveItAlone) {
    struct Case {
        float bits, step;
    };
    for (const Case c : {Case{3.0f, 0.25f}, Case{5.0f, 0.0625f}, Case{15.99f, 0.0f}, Case{16.0f, 0.0f}}) {
        vfx::SaturationSettings s;
        s.drive = 0.0f;
        s.bias = 0.0f;
        s.bits = c.bits;
        auto stage = saturation(s);
        EXPECT_EQ(stage.noQuantise, c.step == 0.0f) << c.bits;
        for (int i = 0; i < 200; ++i) {
            const float x = -1.0f + 0.01f * static_cast<float>(i);
            stage.processSample(x, 1.0f);
            if (c.step > 0.0f) {
                const float q = stage.held / c.step;
                EXPECT_EQ(q, std::round(q)) << c.bits << " x " << x;
            } else {
                EXPECT_FLOAT_EQ(stage.held, std::tanh(x)) << c.bits;
            }
        }
    }
}

TEST(Saturation, RateDivisionHoldsEachValueForItsSamples) {
    for (const int div : {1, 4}) {
        vfx::SaturationSettings s;
        s.srDiv = static_cast<float>(div);
        auto stage = saturation(s);
        std::vector<float> held;
        for (int i = 0; i < 64; ++i) {
            stage.processSample(0.01f * static_cast<float>(i), stage.driveGain);
            held.push_back(stage.held);
        }
        for (int i = 1; i < 64; ++i) EXPECT_EQ(held[static_cast<std::size_t>(i)] != held[static_cast<std::size_t>(i - 1)], i % div == div - 1) << div << " at " << i;
    }
}

TEST(Saturation, FilterChoiceAtToneSixThousandAndLowCutHundredFifty) {
    struct Case {
        float toneHz, lowHz;
        bool toneSteep, lowSteep;
    };
    for (const Case c : {Case{6000, 149, false, false}, Case{5999, 150, true, true}, Case{9000, 20, false, false}}) {
        vfx::SaturationSettings s;
        s.toneHz = c.toneHz;
        s.lowHz = c.lowHz;
        const auto stage = saturation(s);
        EXPECT_EQ(stage.toneFilterOn, c.toneSteep) << c.toneHz;
        EXPECT_EQ(stage.lowCutOn, c.lowSteep) << c.lowHz;
    }
    // The steep low cut at 150 Hz passes a 2 kHz tone and stops 30 Hz (fourth order: -56 dB).
    vfx::SaturationSettings s;
    s.drive = 0.0f;
    s.bias = 0.0f;
    s.lowHz = 150.0f;
    const auto level = [&](double hz) {
        auto stage = saturation(s);
        const auto out = renderPieces(sine(hz, 48000, 0.3f), [&](const float* in, float* l, float* r, int n) { stage.process(in, l, r, n); });
        double peak = 0.0;
        for (std::size_t i = 24000; i < out.left.size(); ++i) peak = std::max(peak, std::fabs(static_cast<double>(out.left[i])));
        return peak;
    };
    EXPECT_GT(level(2000.0), 0.2);
    EXPECT_LT(level(30.0), 0.01);
}

TEST(Saturation, FullFryDrivesTheShaperWithoutDrive) {
    std::vector<float> values(vfx::EngineParams::kCount);
    for (int i = 0; i < vfx::EngineParams::kCount; ++i) values[static_cast<std::size_t>(i)] = vfx::EngineParams::at(i).defaultValue;
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("satDrive"))] = 0.0f;
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("satFryDrive"))] = 1.0f;
    const vfx::ParamValues params(values.data(), vfx::EngineParams::kCount);
    EXPECT_FLOAT_EQ(saturation(vfx::saturationSettings(params, 1.0f)).driveGain, std::exp(3.0f));
    EXPECT_FLOAT_EQ(saturation(vfx::saturationSettings(params, 0.0f)).driveGain, 1.0f);
}

// --- grain cloud ---

struct GrainRun {
    vfx::GrainCloud cloud;
    vfx::HistoryRing ring;
    explicit GrainRun(int seed) {
        cloud.prepare(kRate);
        cloud.reset(1);
        cloud.reset(seed);
        ring.prepare(kRate, 4.0f);
    }
    // Feeds the input through the ring and the cloud; counts the grains started.
    Stereo run(const std::vector<float>& input, const vfx::GrainParams& p, int* started = nullptr) {
        Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
        for (std::size_t i = 0; i < input.size(); ++i) {
            ring.samples[ring.writeCount++ & ring.mask] = input[i];
            const int before = cloud.activeCount;
            cloud.process(ring, p, out.left[i], out.right[i]);
            if (started && cloud.activeCount > before) ++*started;
        }
        return out;
    }
};

TEST(GrainCloud, OneGrainASecondWithoutJitterAndSilenceStaysExactlyZero) {
    GrainRun g(1);
    vfx::GrainParams p;
    p.density = 1.0f;
    p.jitter = 0.0f;
    int started = 0;
    const auto out = g.run(std::vector<float>(480000, 0.0f), p, &started);
    EXPECT_NEAR(started, 10, 1);
    for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_EQ(out.left[i] + out.right[i], 0.0f) << i;
}

TEST(GrainCloud, EqualSeedsRepeatBitForBitAndOtherSeedsDiffer) {
    vfx::GrainParams p;
    p.scatterSt = 5.0f;
    p.density = 60.0f;
    const auto in = noise(48000, 3, 0.5f);
    GrainRun a(7), b(7), c(8);
    const auto x = a.run(in, p), y = b.run(in, p), z = c.run(in, p);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
    EXPECT_NE(x.left, z.left);
}

TEST(GrainCloud, AtTheCapSkippedSpawnsStillTakeFourDraws) {
    GrainRun g(5);
    g.cloud.maxGrains = 24;
    vfx::GrainParams p;
    p.sizeMs = 500.0f;
    for (int i = 0; i < 24; ++i) g.cloud.spawnGrain(g.ring, p);
    ASSERT_EQ(g.cloud.activeCount, 24);
    const std::uint32_t before = g.cloud.spawnRng.state;
    for (int i = 0; i < 3; ++i) g.cloud.spawnGrain(g.ring, p);
    EXPECT_EQ(g.cloud.activeCount, 24);
    EXPECT_EQ(g.cloud.spawnRng.state, before + 12u * 0x6D2B79F5u);
}

TEST(GrainCloud, GrainsStayInsideTheRing) {
    struct Case {
        float pitchSt, posMs;
    };
    for (const Case c : {Case{24.0f, 5.0f}, Case{24.0f, 100.0f}, Case{-24.0f, 8000.0f}, Case{-24.0f, 0.0f}}) {
        GrainRun g(2);
        vfx::GrainParams p;
        p.pitchSt = c.pitchSt;
        p.posMs = c.posMs;
        p.sizeMs = 500.0f;
        p.spray = 0.0f;
        g.cloud.spawnGrain(g.ring, p);
        const auto& s = g.cloud.slots[0];
        ASSERT_TRUE(s.active);
        EXPECT_GE(s.length, 16);
        const float last = s.delay + static_cast<float>(s.length) * (1.0f - s.rate);  // where the grain ends
        EXPECT_GE(std::min(s.delay, last), 4.0f - 1e-3f) << c.pitchSt << " " << c.posMs;
        EXPECT_LE(std::max(s.delay, last), static_cast<float>(g.ring.capacity()) - 8.0f + 1e-3f) << c.pitchSt << " " << c.posMs;
    }
}

TEST(GrainCloud, BusyObjectsSendFurtherGrainsToTheBusAndAreFreedWhenTheirGrainEnds) {
    GrainRun g(3);
    vfx::GrainParams p;
    p.objectCount = 2;
    p.sizeMs = 10.0f;
    p.spray = 0.0f;
    for (int i = 0; i < 3; ++i) g.cloud.spawnGrain(g.ring, p);
    EXPECT_EQ(g.cloud.slots[0].object, 0);
    EXPECT_EQ(g.cloud.slots[1].object, 1);
    EXPECT_EQ(g.cloud.slots[2].object, -1);
    EXPECT_TRUE(g.cloud.objects[1].active);
    p.density = 0.001f;
    g.run(std::vector<float>(480, 0.0f), p);
    EXPECT_EQ(g.cloud.activeCount, 0);
    EXPECT_FALSE(g.cloud.objectInUse[0] || g.cloud.objectInUse[1] || g.cloud.objects[0].active);
}

TEST(GrainCloud, ChromaticScaleLandsOnWholeNotes) {
    GrainRun g(4);
    vfx::GrainParams p;
    p.scaleAmount = 1.0f;
    p.scaleMask = 4095;
    p.scatterSt = 3.0f;
    p.referenceNote = 60.3f;
    for (int i = 0; i < 20; ++i) g.cloud.spawnGrain(g.ring, p);
    for (int i = 0; i < 20; ++i) {
        const double note = 60.3 + 12.0 * std::log2(g.cloud.slots[static_cast<std::size_t>(i)].rate);
        EXPECT_NEAR(note, std::round(note), 1e-3) << i;
    }
}

// --- freeze ---

struct FreezeRun {
    vfx::FreezeStage st;
    FreezeRun() { st.prepare(kRate, 32, 505); }
    Stereo run(const std::vector<float>& input) {
        return renderPieces(input, [&](const float* in, float* l, float* r, int n) { st.process(in, nullptr, l, r, n); });
    }
};

TEST(Freeze, SegmentLengthAndThePlayheadWalk) {
    struct Case {
        float segmentSec, stretch;
        bool reverse;
        int length;
        float playheadAfterTwoSpawns;
    };
    for (const Case c : {Case{0.25f, 4.0f, false, 12000, 1200.0f}, Case{3.0f, 1.0f, false, 96000, 4800.0f},
                         Case{1.0f, 4.0f, true, 48000, 48000.0f - 1200.0f}}) {
        FreezeRun f;
        f.st.settings.stretch = c.stretch;
        f.st.settings.reverse = c.reverse;
        f.st.settings.segmentSec = c.segmentSec;
        f.run(noise(120000, 4, 0.5f));
        f.st.settings.hold = true;
        // One sample spawns at once, the next after 2400.
        f.run(std::vector<float>(2401, 0.0f));
        EXPECT_EQ(f.st.segmentLength, c.length) << c.segmentSec;
        EXPECT_FLOAT_EQ(f.st.playhead, c.playheadAfterTwoSpawns) << c.segmentSec;
        EXPECT_EQ(f.st.voices[0].increment, c.reverse ? -1.0f : 1.0f);
    }
}

TEST(Freeze, ReleasingDuringTheFadeInReversesItWithoutANewCapture) {
    FreezeRun f;
    f.run(noise(60000, 4, 0.5f));
    f.st.settings.hold = true;
    f.run(std::vector<float>(320, 0.25f));
    const float faded = f.st.fade;
    EXPECT_NEAR(faded, 320.0f * 50.0f / 48000.0f, 1e-4f);
    const std::vector<float> captured = f.st.segment;
    f.st.settings.hold = false;
    f.run(std::vector<float>(64, 0.5f));
    EXPECT_NEAR(f.st.fade, faded - 64.0f * 50.0f / 48000.0f, 1e-4f);
    f.st.settings.hold = true;
    f.run(std::vector<float>(64, 0.5f));
    EXPECT_EQ(f.st.segment, captured);
    EXPECT_NEAR(f.st.fade, faded, 1e-4f);
}

TEST(Freeze, SpliceFollowsTheOldestVoiceAndIsThePlayheadWithoutOne) {
    FreezeRun f;
    f.st.segmentLength = 12000;
    for (int i = 0; i < 12000; ++i) f.st.segment[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 200.0));
    EXPECT_EQ(f.st.findBestMatch(5050.5f, 1.0f), 5050.5f);
    f.st.voices[1] = {true, 1000.0f, 1.0f, 1.0f, 1.0f, 900};
    f.st.voices[2] = {true, 1100.0f, 1.0f, 1.0f, 1.0f, 100};
    const float forward = f.st.findBestMatch(5050.0f, 1.0f);
    EXPECT_NEAR(std::fmod(forward, 200.0f), 0.0f, 1e-3f) << forward;
    EXPECT_LE(std::fabs(forward - 5050.0f), 240.0f);
    const float wrapped = f.st.findBestMatch(11990.0f, 1.0f);
    EXPECT_LT(wrapped, 12000.0f);
}

TEST(Freeze, FadedOutItOutputsNothingAndLoudInputStaysBelowOne) {
    FreezeRun f;
    const auto quiet = f.run(noise(9600, 4, 0.5f));
    for (std::size_t i = 0; i < quiet.left.size(); ++i) ASSERT_EQ(quiet.left[i] + quiet.right[i], 0.0f);
    f.run(noise(96000, 4, 1.0f));
    f.st.settings.hold = true;
    f.st.settings.jitter = 1.0f;
    const auto held = f.run(std::vector<float>(48000, 0.0f));
    double energy = 0.0;
    for (std::size_t i = 0; i < held.left.size(); ++i) {
        ASSERT_LT(std::fabs(held.left[i]), 1.0f);
        ASSERT_LT(std::fabs(held.right[i]), 1.0f);
        energy += held.left[i] * held.left[i];
    }
    EXPECT_GT(energy, 100.0);
}

// --- spectral freeze, per sample ---

TEST(SpectralStage, BelowTheBlurThresholdFadesOutAndStopsFrameWork) {
    vfx::SpectralStage st;
    st.prepare(kRate, 606);
    const auto render = [&](const std::vector<float>& in) {
        return renderPieces(in, [&](const float* x, float* l, float* r, int n) { st.process(x, nullptr, l, r, n); });
    };
    st.blur = 0.5f;
    const auto on = render(noise(9600, 2, 0.5f));
    EXPECT_EQ(st.fade, 1.0f);
    EXPECT_NE(on.left[9000], 0.0f);
    st.blur = 0.0005f;
    render(noise(2048, 3, 0.5f));
    EXPECT_EQ(st.fade, 0.0f);
    // A marker in the spectrum survives: no frame ran, and nothing is heard.
    st.bins[vfx::SpectralStage::Magnitude][10] = 123.0f;
    const auto off = render(noise(4096, 4, 0.5f));
    EXPECT_EQ(st.bins[vfx::SpectralStage::Magnitude][10], 123.0f);
    for (std::size_t i = 0; i < off.left.size(); ++i) ASSERT_EQ(off.left[i] + off.right[i], 0.0f) << i;
}

TEST(SpectralStage, FrozenOutputIsBoundedAndWidthZeroIsMono) {
    vfx::SpectralStage st;
    st.prepare(kRate, 606);
    st.freeze = true;
    st.width = 0.0f;
    const auto out = renderPieces(noise(24000, 5, 1.0f), [&](const float* x, float* l, float* r, int n) { st.process(x, nullptr, l, r, n); });
    double energy = 0.0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], out.right[i]) << i;
        ASSERT_LT(std::fabs(out.left[i]), 1.0f) << i;
        energy += out.left[i] * out.left[i];
    }
    EXPECT_GT(energy, 1.0);
}

// --- synth voice ---

vfx::SynthVoice synth(float hz, const vfx::SynthSettings& s) {
    vfx::SynthVoice v;
    v.prepare(kRate, 32);
    v.reset(1111);
    v.settings = s;
    v.follow({hz, true, 1.0f, false});
    return v;
}

Stereo play(vfx::SynthVoice& v, std::size_t length) {
    return renderPieces(std::vector<float>(length, 0.0f), [&](const float*, float* l, float* r, int n) { v.process(l, r, n); });
}

vfx::SynthSettings plainSaw() {
    vfx::SynthSettings s;
    s.saw = 1.0f;
    s.square = s.sine = s.sub = s.detuneCents = 0.0f;
    s.cutoffHz = 16000.0f;
    return s;
}

TEST(SynthVoice, ZeroWeightsPlayAPureSaw) {
    auto zero = plainSaw();
    zero.saw = 0.0f;
    auto a = synth(220.0f, zero), b = synth(220.0f, plainSaw());
    EXPECT_EQ(play(a, 4800).left, play(b, 4800).left);
}

TEST(SynthVoice, OctaveRoundsAndTheTopIsAFifthOfTheRate) {
    struct Case {
        float hz, octave;
        double expected;
    };
    for (const Case c : {Case{110.0f, 1.5f, 440.0}, Case{440.0f, -2.5f, 110.0}, Case{3000.0f, 2.0f, 9600.0}}) {
        auto s = plainSaw();
        s.octave = c.octave;
        auto v = synth(c.hz, s);
        const auto out = play(v, 4800 + 32768);
        EXPECT_NEAR(peakHz(std::vector<float>(out.left.begin() + 4800, out.left.end())), c.expected, 1.5) << c.hz << " " << c.octave;
    }
}

TEST(SynthVoice, AnOnsetAtPointEightRestartsTheAttackFromPointThree) {
    auto s = plainSaw();
    s.attackMs = 100.0f;
    auto v = synth(220.0f, s);
    play(v, 3840);
    EXPECT_NEAR(v.envelope, 0.8f, 1e-3f);
    v.follow({220.0f, true, 1.0f, true});
    play(v, 1);
    EXPECT_NEAR(v.envelope, 0.3f + 1.0f / 4800.0f, 1e-6f);
    EXPECT_EQ(static_cast<int>(v.envState), static_cast<int>(vfx::SynthVoice::Attack));
    // Unvoiced, it releases (150 ms time constant) and falls idle below 1e-5.
    v.follow({0.0f, false, 0.0f, false});
    play(v, 96000);
    EXPECT_EQ(static_cast<int>(v.envState), static_cast<int>(vfx::SynthVoice::Idle));
    EXPECT_EQ(v.envelope, 0.0f);
}

// --- pitch shifter ---

vfx::PitchShifter shifter(float voiceHz, float shiftSt, float formantSt) {
    vfx::PitchShifter p;
    p.prepare(kRate, 32);
    p.settings = {shiftSt, formantSt, 1.0f};
    p.follow({voiceHz, voiceHz > 0.0f, 1.0f, false});
    return p;
}

TEST(PitchShifter, OctaveUpOnAVoicedTwoHundredHertzPlacesMarksEvery120) {
    auto p = shifter(200.0f, 12.0f, 0.0f);
    const auto in = sine(200.0, 48000);
    std::vector<float> l(1), r(1);
    std::vector<double> marks;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double before = p.nextMark;
        p.process(&in[i], l.data(), r.data(), 1);
        if (i > 24000 && p.nextMark != before) marks.push_back(p.nextMark - before);
    }
    ASSERT_FALSE(marks.empty());
    for (const double m : marks) EXPECT_NEAR(m, 120.0, 0.01);

    auto q = shifter(200.0f, 12.0f, 0.0f);
    const auto out = renderPieces(sine(200.0, 9600 + 32768), [&](const float* x, float* a, float* b, int n) { q.process(x, a, b, n); });
    EXPECT_NEAR(peakHz(std::vector<float>(out.left.begin() + 9600, out.left.end())), 400.0, 2.0);
}

TEST(PitchShifter, NoShiftReproducesTheInputDelayed) {
    auto p = shifter(0.0f, 0.0f, 0.0f);
    const auto in = noise(24000, 6, 0.5f);
    const auto out = renderPieces(in, [&](const float* x, float* a, float* b, int n) { p.process(x, a, b, n); });
    std::size_t lag = 0;
    double best = -1e300;
    for (std::size_t l = 0; l < 4000; ++l) {
        double c = 0.0;
        for (std::size_t i = 4000; i < 12000; ++i) c += double(in[i]) * out.left[i + l];
        if (c > best) best = c, lag = l;
    }
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 4000; i + lag < in.size(); ++i) {
        const double x = in[i], y = out.left[i + lag];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    EXPECT_GE(xy / std::sqrt(xx * yy), 0.999) << "lag " << lag;
    EXPECT_NEAR(10.0 * std::log10(yy / xx), 0.0, 0.1);
    EXPECT_EQ(out.left, out.right);
}

// --- modal and string banks ---

vfx::ModalBank modal(const vfx::ModalSettings& s) {
    vfx::ModalBank bank;
    bank.prepare(kRate, 32);
    bank.reset(808);
    bank.configure(s);
    return bank;
}

TEST(ModalBank, ModesAboveTheLimitAreDropped) {
    vfx::ModalSettings s;
    s.baseHz = 2000.0f;
    s.preset = 1;
    s.modeCount = 24;
    EXPECT_EQ(modal(s).activeModes, 5);  // 1, 3, 5, 7, 9 x 2000 Hz lie below 21600 Hz
    s.preset = 0;
    s.baseHz = 220.0f;
    EXPECT_EQ(modal(s).activeModes, 24);
}

TEST(ModalBank, OneModeRingsAtItsFrequencyAndFallsSixtyDecibelsInItsDecay) {
    vfx::ModalSettings s;
    s.preset = 1;
    s.modeCount = 1;
    s.baseHz = 440.0f;
    s.decaySec = 1.0f;
    s.damping = 0.0f;
    auto bank = modal(s);
    std::vector<float> impulse(2 * 48000, 0.0f);
    impulse[0] = 1.0f;
    const auto out = renderPieces(impulse, [&](const float* x, float* l, float* r, int n) { bank.process(x, l, r, n); });
    EXPECT_NEAR(peakHz(std::vector<float>(out.left.begin(), out.left.begin() + 65536)), 440.0, 1.0);
    const auto peak = [&](std::size_t from) {
        float m = 0.0f;
        for (std::size_t i = from; i < from + 480; ++i) m = std::max(m, std::fabs(out.left[i]));
        return m;
    };
    const double start = peak(0);
    // -60 dB at 1.0 s +-3 %: above it at 0.97 s, below it at 1.03 s.
    EXPECT_GT(20.0 * std::log10(peak(46560) / start), -60.0);
    EXPECT_LT(20.0 * std::log10(peak(49440) / start), -60.0);
}

vfx::StringBank stringBank(const vfx::StringSettings& s) {
    vfx::StringBank bank;
    bank.prepare(kRate, 32);
    bank.reset(909);
    bank.configure(s);
    return bank;
}

// The frequency of the largest bin of the signal zero-padded to 2^18 points (0.18 Hz bins).
double paddedPeakHz(const std::vector<float>& x) {
    std::vector<float> padded(1u << 18, 0.0f);
    std::copy(x.begin(), x.end(), padded.begin());
    std::vector<fftwf_complex> out(padded.size() / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(padded.size()), padded.data(), out.data(), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    std::size_t best = 1;
    for (std::size_t k = 1; k < out.size(); ++k)
        if (std::hypot(out[k][0], out[k][1]) > std::hypot(out[best][0], out[best][1])) best = k;
    return static_cast<double>(best) * kRate / static_cast<double>(padded.size());
}

TEST(StringBank, MajorScaleStringsRingWithinTenCentsOfTheirNotes) {
    const auto bank = stringBank({});
    ASSERT_EQ(bank.activeStrings, 10);
    const int notes[10] = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64};
    for (int j = 0; j < 10; ++j) {
        auto one = bank;  // only string j is excited
        for (int k = 0; k < 10; ++k)
            if (k != j) one.e0[static_cast<std::size_t>(k)] = one.e2[static_cast<std::size_t>(k)] = 0.0f;
        std::vector<float> impulse(48000, 0.0f);
        impulse[0] = 0.5f;
        const auto out = renderPieces(impulse, [&](const float* x, float* l, float* r, int n) { one.process(x, l, r, n); });
        const double expected = 440.0 * std::exp2((notes[j] - 69) / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(paddedPeakHz(out.left) / expected), 0.0, 10.0) << "note " << notes[j];
    }
}

TEST(StringBank, FeedbackIsHeldAt0965AndTheLoopStaysWithinOne) {
    vfx::StringSettings s;
    s.feedback = 0.99f;
    s.excite = 12.0f;
    auto bank = stringBank(s);
    EXPECT_EQ(bank.feedbackGain, 0.965f);
    const auto out = renderPieces(noise(48000, 8, 1.0f), [&](const float* x, float* l, float* r, int n) { bank.process(x, l, r, n); });
    for (const float v : bank.lines) ASSERT_LE(std::fabs(v), 1.0f);
    for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_LT(std::fabs(out.left[i]), 1.0f);
}

// --- formant filter and vocoder ---

TEST(FormantFilter, OneSectionHasUnitGainAtItsCentre) {
    const double g = std::tan(std::numbers::pi * 1000.0 / kRate), k = 1.0 / 8.0;
    const auto a1 = static_cast<float>(1.0 / (1.0 + g * (g + k))), a2 = static_cast<float>(g * a1), a3 = static_cast<float>(g * a2);
    float c1 = 0.0f, c2 = 0.0f, peak = 0.0f;
    const auto in = sine(1000.0, 48000, 0.5f);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float y = static_cast<float>(k) * vfx::svfBandPass(in[i], c1, c2, a1, a2, a3);
        if (i > 24000) peak = std::max(peak, std::fabs(y));
    }
    EXPECT_NEAR(20.0 * std::log10(peak / 0.5), 0.0, 0.1);
}

TEST(FormantFilter, VowelMorphAndBandScales) {
    vfx::FormantStage f;
    f.prepare(kRate, 32);
    f.settings.vowel = 0.5f;
    EXPECT_NEAR(f.targetCentre(0), std::sqrt(800.0f * 400.0f), 0.01f);
    f.settings.vowel = 4.0f;
    EXPECT_NEAR(f.targetCentre(1), 700.0f, 0.01f);
    f.settings.follow = true;
    f.settings.trackedF1 = 700.0f;
    f.settings.trackedF2 = 750.0f;
    EXPECT_EQ(f.targetCentre(0), 700.0f);
    EXPECT_NEAR(f.targetCentre(1), 805.0f, 1e-3f);

    // Vowel 0 through 3 and 5 bands: the output is the gain-weighted sum of unit-peak sections
    // at the vowel's formants, scaled by 1.6 / 2.1 and 1.6 / 2.5.
    const float formants[5] = {800, 1150, 2900, 3900, 4950}, gains[5] = {1.0f, 0.7f, 0.4f, 0.25f, 0.15f};
    for (const auto& [bands, scale] : {std::pair{3, 1.6f / 2.1f}, std::pair{5, 1.6f / 2.5f}}) {
        vfx::FormantStage st;
        st.prepare(kRate, 32);
        st.settings.bandCount = bands;
        st.settings.vowel = 0.0f;
        const auto in = noise(4800, 12, 0.05f);
        const auto out = renderPieces(in, [&](const float* x, float* l, float* r, int n) { st.process(x, nullptr, l, r, n); });
        std::array<std::array<float, 2>, 5> states{};
        for (std::size_t i = 0; i < in.size(); ++i) {
            float y = 0.0f;
            for (int b = 0; b < bands; ++b) {
                const double g = std::tan(std::numbers::pi * formants[b] / kRate), k = 1.0 / 8.0;
                const auto a1 = static_cast<float>(1.0 / (1.0 + g * (g + k)));
                auto& c = states[static_cast<std::size_t>(b)];
                y += static_cast<float>(k) * vfx::svfBandPass(in[i], c[0], c[1], a1, static_cast<float>(g * a1), static_cast<float>(g * g * a1)) * gains[b];
            }
            ASSERT_NEAR(out.left[i], y * scale, 2e-5f) << bands << " at " << i;
        }
    }
}

TEST(Vocoder, BandLayoutAndCarrier) {
    vfx::VocoderStage v;
    v.prepare(kRate, 32);
    v.buildBank(24, 120.0f, 7000.0f);
    EXPECT_NEAR(v.centreHz[1] / v.centreHz[0], std::pow(7000.0f / 120.0f, 1.0f / 23.0f), 1e-5f);
    vfx::VocoderStage low;
    low.prepare(8000.0, 32);
    low.buildBank(16, 120.0f, 7000.0f);
    EXPECT_NEAR(low.centreHz[15], 3600.0f, 0.01f);

    // Following without a measured pitch keeps the carrier at its setting.
    v.reset(1);
    v.follow = true;
    v.carrierHz = 200.0f;
    v.noise = 0.0f;
    const auto out = renderPieces(sine(300.0, 24000, 0.5f), [&](const float* x, float* l, float* r, int n) { v.process(x, nullptr, l, r, n); });
    EXPECT_NEAR(v.carrierFreq, 200.0f, 0.01f);
    EXPECT_EQ(out.left, out.right);
    // Under a 300 Hz voice the output is the saw carrier's harmonics (multiples of 200 Hz) nearest it.
    const double hz = peakHz(std::vector<float>(out.left.begin() + 7616, out.left.end()));
    EXPECT_NEAR(std::fmod(hz + 100.0, 200.0), 100.0, 3.0) << hz;
}

// --- shimmer ---

vfx::ShimmerStage shimmer(float shift, float feedback, float tailMs) {
    vfx::ShimmerStage st;
    st.prepare(kRate, 707);
    st.settings.shiftSt = shift;
    st.settings.feedback = feedback;
    st.settings.tailMs = tailMs;
    return st;
}

TEST(Shimmer, WithoutShiftAPlainDelayOfHalfTheWindow) {
    auto st = shimmer(0.0f, 0.5f, 120.0f);
    std::vector<float> impulse(4000, 0.0f);
    impulse[0] = 1.0f;
    const auto out = renderPieces(impulse, [&](const float* in, float* l, float* r, int n) { st.process(in, nullptr, l, r, n); });
    for (std::size_t i = 0; i < 1200; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    const double expected = 0.2 * std::exp(-2.0 * std::numbers::pi * 20.0 / kRate);
    EXPECT_NEAR(out.left[1200], expected, 1e-4);
    EXPECT_NEAR(out.right[1200], expected, 1e-4);
    EXPECT_EQ(st.phase, 0.0f);
}

TEST(Shimmer, OctaveLoopAtFullFeedbackStaysWithinOne) {
    for (const float shift : {0.0f, 12.0f, 24.0f}) {
        auto st = shimmer(shift, 0.85f, 300.0f);
        st.settings.damping = 0.0f;
        const auto in = noise(48000 * 3, 5, 1.0f);
        const auto out = renderPieces(in, [&](const float* x, float* l, float* r, int n) { st.process(x, nullptr, l, r, n); });
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_LE(std::fabs(out.left[i]), 1.0f) << shift << " at " << i;
            ASSERT_LE(std::fabs(out.right[i]), 1.0f) << shift << " at " << i;
        }
        EXPECT_NEAR(st.tailLenRight / st.tailLenLeft, 1.17f, 1e-4f);
    }
}

TEST(Shimmer, OctaveShiftDoublesAToneOnThePass) {
    auto st = shimmer(12.0f, 0.0f, 30.0f);
    const auto out = renderPieces(sine(300.0, 16384), [&](const float* x, float* l, float* r, int n) { st.process(x, nullptr, l, r, n); });
    // The heads cross every 2400 samples, so the doubled tone carries 20 Hz sidebands.
    EXPECT_NEAR(peakHz(std::vector<float>(out.left.begin() + 8192, out.left.end())), 600.0, 25.0);
}

// --- early reflections ---

vfx::EarlyReflections reflections(float w, float d, float h, float absorption, float distance) {
    vfx::EarlyReflections er;
    er.prepare(kRate);
    er.configure(w, d, h, absorption, distance);
    return er;
}

double cutoffHz(float coefficient) { return -std::log(1.0 - coefficient) * kRate / (2.0 * std::numbers::pi); }

TEST(EarlyReflections, DefaultRoomFirstTap) {
    const auto er = reflections(7.0f, 9.0f, 3.2f, 0.35f, 2.0f);
    ASSERT_EQ(er.tapCount, 24);
    const auto& t = er.taps[0];
    EXPECT_NEAR(t.delay, 737.896, 1e-3);
    EXPECT_NEAR(t.gain, 0.193881, 1e-6);
    EXPECT_NEAR(t.gainL, 0.999543, 1e-6);
    EXPECT_NEAR(t.gainR, 0.030214, 1e-6);
    EXPECT_NEAR(cutoffHz(t.lowpassCoef), 7425.0, 0.05);
}

TEST(EarlyReflections, SmallRoomKeepsTwentyFourSamplesAndFullAbsorptionDarkens) {
    for (const auto& t : reflections(2.0f, 2.0f, 2.0f, 0.35f, 2.0f).taps) EXPECT_GE(t.delay, 24.0f);
    const auto hard = reflections(7.0f, 9.0f, 3.2f, 0.0f, 2.0f), soft = reflections(7.0f, 9.0f, 3.2f, 1.0f, 2.0f);
    for (std::size_t i = 0; i < 24; ++i) {
        const bool first = i < 6;
        EXPECT_NEAR(soft.taps[i].gain / hard.taps[i].gain, first ? 0.15 : 0.0225, 1e-5) << i;
        EXPECT_NEAR(cutoffHz(soft.taps[i].lowpassCoef), first ? 4500.0 : 2600.0, 0.05) << i;
        EXPECT_NEAR(cutoffHz(hard.taps[i].lowpassCoef), first ? 9000.0 : 5200.0, 0.05) << i;
    }
}

TEST(EarlyReflections, ImpulseArrivesAtTheFirstTapAndSendsTheMonoSum) {
    auto er = reflections(7.0f, 9.0f, 3.2f, 0.35f, 2.0f);
    std::vector<float> impulse(2048, 0.0f), send(2048, 0.0f);
    impulse[0] = 1.0f;
    const auto out = renderPieces(impulse, [&](const float* in, float* l, float* r, int n) {
        er.process(in, l, r, send.data() + (in - impulse.data()), n, 1.0f);
    });
    float earliest = 1e9f;
    for (const auto& t : er.taps) earliest = std::min(earliest, t.delay);
    const auto first = static_cast<std::size_t>(std::floor(earliest));
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(out.left[i] + out.right[i] + send[i], 0.0f) << i;
    EXPECT_GT(std::fabs(send[first + 2]), 0.0f);
    // The mono sum exceeds each side's sum, as the side weights are a cosine and sine pair.
    double energyL = 0.0, energyS = 0.0;
    for (std::size_t i = 0; i < 2048; ++i) {
        energyL += 4.0 * out.left[i] * out.left[i];
        energyS += send[i] * send[i] / (0.35 * 0.35);
    }
    EXPECT_GT(energyS, energyL);
    er.reset();
    EXPECT_FALSE(er.built);
}

// --- settings ---

TEST(StageSettings, NonFiniteValuesReadAsTheStagesFallbacksOrTheLowerBound) {
    std::vector<float> values(vfx::EngineParams::kCount);
    for (int i = 0; i < vfx::EngineParams::kCount; ++i) values[static_cast<std::size_t>(i)] = vfx::EngineParams::at(i).defaultValue;
    const auto set = [&](const char* name, float v) { values[static_cast<std::size_t>(vfx::EngineParams::findExact(name))] = v; };
    for (const char* name : {"formVowel", "formQ", "vocCarrierHz", "vocNoise", "satDrive", "shimFeedback", "grainDensity"}) set(name, NAN);
    set("satToneHz", INFINITY);
    const vfx::ParamValues params(values.data(), vfx::EngineParams::kCount);
    const auto formant = vfx::formantSettings(params, false, 0.0f, 0.0f);
    EXPECT_EQ(formant.vowel, 0.0f);
    EXPECT_EQ(formant.q, 8.0f);
    const auto vocoder = vfx::vocoderSettings(params, 0.0f);
    EXPECT_EQ(vocoder.carrierHz, 110.0f);
    EXPECT_EQ(vocoder.noise, 0.25f);
    const auto sat = vfx::saturationSettings(params, 0.0f);
    EXPECT_EQ(sat.drive, 0.0f);
    EXPECT_EQ(sat.toneHz, 500.0f);
    EXPECT_EQ(vfx::shimmerSettings(params).feedback, 0.0f);
    EXPECT_EQ(vfx::grainParams(params, -1.0f, 1u << 18, kRate, false).density, 1.0f);
    // A voiced 450 Hz in whole-tone steps quantises to 440 x 2^(2 x 0 / 12).
    set("vocStepSt", 2.0f);
    EXPECT_FLOAT_EQ(vfx::vocoderSettings(params, 450.0f).trackedHz, 440.0f);
}

// --- real time ---

TEST(RealTime, NoStageAllocates) {
    vfx::SaturationStage sat;
    sat.prepare(kRate, 32);
    sat.reset(1);
    sat.settings.lowHz = 300.0f;
    sat.settings.toneHz = 3000.0f;
    vfx::EarlyReflections er;
    er.prepare(kRate);
    er.configure(7.0f, 9.0f, 3.2f, 0.35f, 2.0f);
    vfx::ShimmerStage shim;
    shim.prepare(kRate, 707);
    GrainRun grains(1);
    vfx::GrainParams gp;
    gp.density = 200.0f;
    gp.objectCount = 4;
    FreezeRun freeze;
    freeze.st.settings.hold = true;
    vfx::SpectralStage spectral;
    spectral.prepare(kRate, 606);
    auto voice = synth(220.0f, {});
    auto shift = shifter(200.0f, 7.0f, 3.0f);
    auto modes = modal({});
    auto strings = stringBank({});
    vfx::FormantStage formant;
    formant.prepare(kRate, 32);
    vfx::VocoderStage vocoder;
    vocoder.prepare(kRate, 32);
    vocoder.reset(1);
    const auto in = noise(32, 9);
    std::vector<float> l(32), r(32), send(32);

    allocations = 0;
    counting = true;
    for (int call = 0; call < 2000; ++call) {
        sat.process(in.data(), l.data(), r.data(), 32);
        er.configure(7.0f + 0.01f * static_cast<float>(call % 10), 9.0f, 3.2f, 0.35f, 2.0f);
        er.process(in.data(), l.data(), r.data(), send.data(), 32, 1.0f);
        shim.process(in.data(), in.data(), l.data(), r.data(), 32);
        freeze.st.settings.hold = call % 700 < 500;
        freeze.st.process(in.data(), nullptr, l.data(), r.data(), 32);
        spectral.freeze = call % 300 < 150;
        spectral.process(in.data(), nullptr, l.data(), r.data(), 32);
        voice.follow({call % 400 < 300 ? 220.0f : 0.0f, call % 400 < 300, 0.7f, call % 100 == 0});
        voice.process(l.data(), r.data(), 32);
        shift.follow({call % 500 < 400 ? 180.0f : 0.0f, true, 1.0f, false});
        shift.process(in.data(), l.data(), r.data(), 32);
        if (call % 50 == 0) {
            vfx::ModalSettings ms;
            ms.baseHz = 100.0f + static_cast<float>(call % 7);
            modes.configure(ms);
            strings.configure({});
        }
        modes.process(in.data(), l.data(), r.data(), 32);
        formant.settings.vowel = static_cast<float>(call % 5);
        formant.process(in.data(), in.data(), l.data(), r.data(), 32);
        if (call % 100 == 0) vocoder.buildBank(12 + call % 13, 120.0f, 7000.0f);
        vocoder.process(in.data(), nullptr, l.data(), r.data(), 32);
        strings.process(in.data(), l.data(), r.data(), 32);
        for (int i = 0; i < 32; ++i) {
            grains.ring.samples[grains.ring.writeCount++ & grains.ring.mask] = in[static_cast<std::size_t>(i)];
            grains.cloud.process(grains.ring, gp, l[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)]);
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
