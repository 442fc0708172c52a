// The render engine: its ring and schedule, parameter handling, endings and tails, voices measured
// on rendered audio, the noise bed, and robustness against hostile events.

#include "ambient/dsp/fft.h"
#include "ambient/engine.h"
#include "ambient/noise_bed.h"
#include "ambient/voice_bank.h"

#include <gtest/gtest.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace ambient {
namespace {

using namespace param;

std::unique_ptr<AmbientEngine> makeEngine(double rate = 48000.0) {
    auto engine = std::make_unique<AmbientEngine>();
    if (rate != 48000.0) engine->prepare(rate, 512);
    return engine;
}

Event note(int number, int layer, float duration = 0.0f, double time = -1.0) {
    Event e;
    e.type = Event::NoteOn;
    e.note = static_cast<std::uint8_t>(number);
    e.layer = static_cast<std::uint8_t>(layer);
    e.velocity = 0.8f;
    e.duration = duration;
    e.time = time;
    return e;
}

void render(AmbientEngine& engine, int frames, std::vector<float>* left = nullptr) {
    std::vector<float> l(512), r(512);
    for (int done = 0; done < frames;) {
        const int n = std::min(512, frames - done);
        engine.render(l.data(), r.data(), n);
        if (left) left->insert(left->end(), l.begin(), l.begin() + n);
        done += n;
    }
}

TEST(AmbientEngineRing, HoldsSixteenThousandThreeHundredEightyThreeEvents) {
    auto engine = makeEngine();
    for (int i = 0; i < kRingSize - 1; ++i) ASSERT_TRUE(engine->queueParam(0, 100.0f + i % 1000, -1.0)) << i;
    EXPECT_FALSE(engine->queueParam(0, 500.0f, -1.0));
    EXPECT_FALSE(engine->queueClearRoutes());
    engine->drainCommands();
    EXPECT_FLOAT_EQ(engine->parameter(PadCutoff).target, 100.0f + (kRingSize - 2) % 1000);
    EXPECT_TRUE(engine->queueParam(0, 500.0f, -1.0));
}

TEST(AmbientEngineRing, RefusesIndexesOutOfRange) {
    auto engine = makeEngine();
    EXPECT_FALSE(engine->queueParam(45, 1.0f, -1.0));
    EXPECT_FALSE(engine->queueMacro(6, 1.0f, false, -1.0));
    EXPECT_FALSE(engine->queueRoute(6, 0, 0, 0.0f, 1.0f));
    EXPECT_FALSE(engine->queueRoute(0, 45, 0, 0.0f, 1.0f));
    // Arriving another way, they are ignored.
    Event bad;
    bad.type = Event::Parameter;
    bad.index = 45;
    bad.value = 3.0f;
    ASSERT_TRUE(engine->queueEvent(bad));
    bad.type = Event::Macro;
    bad.index = 6;
    ASSERT_TRUE(engine->queueEvent(bad));
    engine->drainCommands();
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(engine->parameter(i).target, ambientParamSpec(i).defaultValue) << i;
}

TEST(AmbientEngineSchedule, SplitsABlockAtAnEventsSample) {
    auto engine = makeEngine();
    std::vector<float> l(100), r(100);
    ASSERT_TRUE(engine->queueParam(PadCutoff, 900.0f, 37.0 / 48000.0));
    engine->render(l.data(), r.data(), 100);
    EXPECT_EQ(engine->lastSubBlocks(), (std::vector<int>{37, 63}));
    EXPECT_FLOAT_EQ(engine->parameter(PadCutoff).target, 900.0f);
    EXPECT_EQ(engine->publishedPosition(), 100);
}

TEST(AmbientEngineSchedule, SameSampleRunsInArrivalOrder) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->queueParam(PadCutoff, 900.0f, 0.01));
    ASSERT_TRUE(engine->queueParam(PadCutoff, 700.0f, 0.01));
    render(*engine, 1024);
    EXPECT_FLOAT_EQ(engine->parameter(PadCutoff).target, 700.0f);
}

TEST(AmbientEngineSchedule, NoteOfHalfASecondIsReleasedExactly24000SamplesLater) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->queueEvent(note(60, 1, 0.5f)));
    render(*engine, 24000);
    ASSERT_TRUE(engine->voices().voice(0).active);
    EXPECT_TRUE(engine->voices().voice(0).gate);
    render(*engine, 1);
    EXPECT_FALSE(engine->voices().voice(0).gate);

    // Velocity 0 releases the note at once.
    ASSERT_TRUE(engine->queueEvent(note(62, 1)));
    render(*engine, 1);
    Event off = note(62, 1);
    off.velocity = 0.0f;
    ASSERT_TRUE(engine->queueEvent(off));
    render(*engine, 1);
    EXPECT_FALSE(engine->voices().voice(1).gate);
}

TEST(AmbientEngineSchedule, DropsNaNAndFarTimesAppliesNegativeAtOnce) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->queueParam(PadCutoff, 900.0f, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(engine->queueParam(PadCutoff, 800.0f, 2e7));
    ASSERT_TRUE(engine->queueParam(PadCutoff, 800.0f, std::numeric_limits<double>::infinity()));
    engine->drainCommands();
    EXPECT_EQ(engine->droppedEvents(), 3u);
    EXPECT_FLOAT_EQ(engine->parameter(PadCutoff).target, 2200.0f);
    ASSERT_TRUE(engine->queueParam(PadCutoff, 700.0f, -5.0));
    engine->drainCommands();
    EXPECT_FLOAT_EQ(engine->parameter(PadCutoff).target, 700.0f);
    EXPECT_EQ(engine->scheduledEvents(), 0);
}

TEST(AmbientEngineParameters, ClampIgnoreNaNAndResetKeepsQuality) {
    auto engine = makeEngine();
    struct Case {
        int index;
        float value;
        float expected;
    };
    const Case cases[] = {
        {PadCutoff, 50000.0f, 12000.0f},
        {PadCutoff, std::numeric_limits<float>::quiet_NaN(), 12000.0f},
        {ReverbWet, -3.0f, 0.0f},
        {StyleLoudness, -100.0f, -40.0f},
        {TuningMode, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(engine->queueParam(c.index, c.value, -1.0));
        engine->drainCommands();
        EXPECT_FLOAT_EQ(engine->parameter(c.index).target, c.expected) << c.index;
    }
    ASSERT_TRUE(engine->queueParam(kQualityParam, 0.0f, -1.0));
    engine->drainCommands();
    EXPECT_TRUE(engine->lowCpu());
    ASSERT_TRUE(engine->queueReset(5, true));
    engine->drainCommands();
    EXPECT_EQ(engine->parameter(kQualityParam).target, 0.0f);
    EXPECT_TRUE(engine->lowCpu());
    for (int i = 0; i < kParamCount; ++i) {
        if (i == kQualityParam) continue;
        EXPECT_EQ(engine->parameter(i).current, ambientParamSpec(i).defaultValue) << i;
    }
}

TEST(AmbientEngineParameters, ControllersAndMacros) {
    auto engine = makeEngine();
    Event cc;
    cc.type = Event::Controller;
    cc.controller = 7;
    cc.value = 0.3f;
    ASSERT_TRUE(engine->queueEvent(cc));
    cc.controller = 1;
    cc.value = 2.0f;
    ASSERT_TRUE(engine->queueEvent(cc));
    engine->drainCommands();
    EXPECT_FLOAT_EQ(engine->controller(7), 0.3f);
    EXPECT_FLOAT_EQ(engine->macro(0).target, 1.0f);
    EXPECT_FLOAT_EQ(engine->macro(2).target, 0.5f);
    ASSERT_TRUE(engine->queueMacro(2, 0.9f, true, -1.0));
    engine->drainCommands();
    EXPECT_FLOAT_EQ(engine->macro(2).current, 0.9f);
}

TEST(AmbientEngineParameters, LoudnessTrimFollowsStyleLoudness) {
    const std::pair<float, float> cases[] = {{-18.0f, 1.2f}, {-6.0f, 4.7772f}, {-40.0f, 0.0953f}};
    for (auto [loudness, trim] : cases) {
        auto engine = makeEngine();
        ASSERT_TRUE(engine->queueParam(StyleLoudness, loudness, -1.0));
        render(*engine, 48000);  // the parameter glides for 50 ms
        EXPECT_NEAR(engine->loudnessTrim(), trim, 0.001f) << loudness;
    }
}

TEST(AmbientEngineEnding, FadeGainsAtItsTimes) {
    auto engine = makeEngine(8000.0);
    ASSERT_TRUE(engine->queueEnding(1, 100.0, 110.0));
    const std::pair<double, float> checks[] = {{50.0, 1.0f}, {101.5, 1.0f}, {105.752, 0.5f}, {110.0, 0.0f}, {115.0, 0.0f}};
    double at = 0.0;
    for (auto [seconds, gain] : checks) {
        // Render up to one sample past the control update at that time.
        const auto target = static_cast<int>(std::llround(seconds * 8000.0)) + 1;
        render(*engine, target - static_cast<int>(std::llround(at * 8000.0)) - (at > 0.0 ? 1 : 0));
        at = seconds;
        EXPECT_NEAR(engine->endingGain(), gain, 0.002f) << seconds;
    }
}

TEST(AmbientEngineEnding, TailSecondsPerKind) {
    auto engine = makeEngine();
    EXPECT_DOUBLE_EQ(engine->tailSeconds(3, -1.0), 12.0);
    for (int kind = 0; kind <= 4; ++kind) {
        for (double hint : {-1.0, 0.0, 3.0, 500.0}) {
            const double tail = engine->tailSeconds(kind, hint);
            EXPECT_GE(tail, 1.0);
            EXPECT_LE(tail, 90.0);
            if (kind == 1) {
                EXPECT_GE(tail, 4.0);
            }
        }
    }
    ASSERT_TRUE(engine->queueEnding(3, 0.01, 5.0));
    render(*engine, 1024);
    EXPECT_FLOAT_EQ(engine->parameter(Freeze).target, 1.0f);
    ASSERT_TRUE(engine->queueParam(ReverbDecay, 0.2f, -1.0));
    engine->drainCommands();
    EXPECT_DOUBLE_EQ(engine->tailSeconds(1, -1.0), 4.0);
    ASSERT_TRUE(engine->queueParam(ReverbDecay, 30.0f, -1.0));
    engine->drainCommands();
    EXPECT_GT(engine->tailSeconds(2, 10.0), engine->tailSeconds(2, -1.0));
}

// The frequency of the strongest component of a mono signal, by FFT with parabolic interpolation.
double peakFrequency(const std::vector<float>& signal, double rate) {
    const int n = 65536;
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    const size_t offset = signal.size() > static_cast<size_t>(n) ? signal.size() - n : 0;
    for (int i = 0; i < n && offset + i < signal.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * i / n);
        re[i] = static_cast<float>(signal[offset + i] * w);
    }
    Fft fft;
    fft.init(n);
    fft.transform(re.data(), im.data(), false);
    int best = 1;
    std::vector<double> mag(n / 2);
    for (int k = 0; k < n / 2; ++k) mag[k] = std::hypot(re[k], im[k]);
    for (int k = 2; k < n / 2 - 1; ++k)
        if (mag[k] > mag[best]) best = k;
    const double a = std::log(mag[best - 1] + 1e-20), b = std::log(mag[best] + 1e-20), c = std::log(mag[best + 1] + 1e-20);
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (best + shift) * rate / n;
}

TEST(AmbientVoices, TuningPutsTheSpectralPeakWhereExpected) {
    struct Case {
        float tuningMode;
        float tonic;
        int note;
        double hz;
    };
    const Case cases[] = {{1.0f, 0.0f, 69, 440.0}, {0.0f, 9.0f, 76, 660.0}};
    for (const Case& c : cases) {
        auto engine = makeEngine();
        for (auto [index, value] : {std::pair<int, float>{ReverbWet, 0.0f}, {NoiseBedGain, 0.0f}, {ShimmerGain, 0.0f},
                                    {TuningMode, c.tuningMode}, {kTonicParam, c.tonic}}) {
            ASSERT_TRUE(engine->queueParam(index, value, -1.0));
        }
        render(*engine, 4800);  // the glides settle before the note starts
        ASSERT_TRUE(engine->queueEvent(note(c.note, 2)));
        std::vector<float> left;
        render(*engine, 65536, &left);
        EXPECT_NEAR(peakFrequency(left, 48000.0), c.hz, 1.0) << c.note;
    }
}

TEST(AmbientVoices, FortyNinthNoteStealsTheOldestSeventeenthInLowCpu) {
    for (bool lowCpu : {false, true}) {
        auto engine = makeEngine();
        if (lowCpu) {
            ASSERT_TRUE(engine->queueParam(kQualityParam, 0.0f, -1.0));
        }
        const int usable = lowCpu ? 16 : 48;
        for (int i = 0; i < usable; ++i) ASSERT_TRUE(engine->queueEvent(note(30 + i, 1)));
        render(*engine, 64);
        EXPECT_EQ(engine->voices().activeVoices(), usable);
        ASSERT_TRUE(engine->queueEvent(note(100, 1)));
        render(*engine, 64);
        EXPECT_EQ(engine->voices().activeVoices(), usable) << lowCpu;
        EXPECT_EQ(engine->voices().voice(0).note, 100) << lowCpu;
        EXPECT_EQ(engine->voices().voice(1).note, 31) << lowCpu;
        if (lowCpu) {
            EXPECT_LE(engine->voices().voice(0).partialCount, 6);
            EXPECT_EQ(engine->voices().voice(0).oscillatorCount, 2);
        }
    }
}

TEST(AmbientVoices, NoteOffReleasesTheOldestMatchingVoiceAndMelodiesEndByThemselves) {
    auto engine = makeEngine(8000.0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(engine->queueEvent(note(60, 1)));
    ASSERT_TRUE(engine->queueEvent(note(100, 2)));  // a melody note, held
    render(*engine, 64);
    Event off = note(60, 1);
    off.type = Event::NoteOff;
    ASSERT_TRUE(engine->queueEvent(off));
    render(*engine, 64);
    EXPECT_FALSE(engine->voices().voice(0).gate);
    EXPECT_TRUE(engine->voices().voice(1).gate);
    ASSERT_TRUE(engine->queueEvent(off));
    render(*engine, 64);
    EXPECT_FALSE(engine->voices().voice(1).gate);
    // At 8 kHz only the partials below 3.6 kHz of the 2.6 kHz melody note are made.
    EXPECT_LT(engine->voices().voice(2).partialCount, 6);
    render(*engine, 8000 * 40);
    EXPECT_TRUE(engine->voices().voice(2).gate);
    EXPECT_FALSE(engine->voices().voice(2).active);
    EXPECT_FALSE(engine->voices().voice(0).active);  // the released pads have faded out
}

TEST(AmbientVoices, VoicesBeyondTheLowCpuLimitPlayOnAfterTheSwitch) {
    auto engine = makeEngine();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(engine->queueEvent(note(40 + i, 1)));
    render(*engine, 64);
    ASSERT_TRUE(engine->queueParam(kQualityParam, 0.0f, -1.0));
    ASSERT_TRUE(engine->queueEvent(note(90, 1)));
    render(*engine, 64);
    EXPECT_EQ(engine->voices().activeVoices(), 20);
    EXPECT_EQ(engine->voices().voice(0).note, 90);
    EXPECT_EQ(engine->voices().voice(19).note, 59);
    EXPECT_EQ(engine->voices().voice(19).oscillatorCount, 3);
    EXPECT_EQ(engine->voices().voice(0).oscillatorCount, 2);
}

TEST(AmbientNoiseBed, SameSeedGivesIdenticalNoise) {
    NoiseBed a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    a.reseed(77);
    b.reseed(77);
    for (int i = 0; i < 4800; ++i) {
        if (i % 32 == 0) {
            a.update(7.0f, 0.5f, 1.0f);
            b.update(7.0f, 0.5f, 1.0f);
        }
        float al, ar, bl, br;
        a.sample(0.5f, 0.0f, 136.0f, 6.0f, al, ar);
        b.sample(0.5f, 0.0f, 136.0f, 6.0f, bl, br);
        ASSERT_EQ(al, bl);
        ASSERT_EQ(ar, br);
    }
    EXPECT_EQ(a.binauralPhase(0), 0.0);  // no binaural gain: the phases stand still
}

#if defined(__x86_64__)
TEST(AmbientEngineRobustness, RenderRestoresTheCallersDenormalBits) {
    auto engine = makeEngine();
    std::vector<float> l(64), r(64);
    const unsigned saved = _mm_getcsr();
    for (unsigned bits : {0u, 0x8040u}) {
        _mm_setcsr((saved & ~0x8040u) | bits);
        engine->render(l.data(), r.data(), 64);
        EXPECT_EQ(_mm_getcsr() & 0x8040u, bits);
    }
    _mm_setcsr(saved);
}
#endif

TEST(AmbientEngineRobustness, HostileEventsGiveOnlyFiniteSamplesInRange) {
    // Ten minutes at 8 kHz (the chain is the same at every rate).
    auto engine = makeEngine(8000.0);
    std::mt19937 random(42);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f};
    auto value = [&]() -> float {
        if (random() % 4 == 0) return specials[random() % 6];
        return std::uniform_real_distribution<float>(-2000.0f, 20000.0f)(random);
    };
    std::vector<float> l(512), r(512);
    const int blocks = 10 * 60 * 8000 / 512;
    for (int block = 0; block < blocks; ++block) {
        for (int k = 0; k < 6; ++k) {
            Event e;
            e.type = static_cast<std::uint8_t>(random() % 12);
            e.index = static_cast<std::uint16_t>(random() % 60);
            e.bar = static_cast<std::int32_t>(random() % 8) - 1;
            e.note = static_cast<std::uint8_t>(random() % 256);
            e.layer = static_cast<std::uint8_t>(random() % 8);
            e.controller = static_cast<std::uint8_t>(random() % 256);
            e.flag = static_cast<std::uint8_t>(random() % 3);
            e.value = value();
            e.value2 = value();
            e.velocity = value();
            e.duration = value();
            e.attack = value();
            e.seed = random();
            e.time = random() % 3 == 0 ? static_cast<double>(value()) : -1.0;
            if (e.type == Event::Reset && random() % 8 != 0) e.type = Event::Parameter;
            engine->queueEvent(e);
        }
        engine->render(l.data(), r.data(), 512);
        for (int i = 0; i < 512; ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << block;
            ASSERT_LE(std::fabs(l[i]), 1.0f);
            ASSERT_LE(std::fabs(r[i]), 1.0f);
        }
    }
}

}  // namespace
}  // namespace ambient
