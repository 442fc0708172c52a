// The small stereo processors, the tape stage and limiter, and the spectral freeze.

#include "ambient/dsp/spectral_freeze.h"
#include "ambient/dsp/stereo_effects.h"
#include "ambient/dsp/tape_limiter.h"
#include "ambient/random.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ambient;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Gain in dB of a processor for a sine of `hz`, measured after it settled.
template <typename Process>
double sineGainDb(double hz, float amplitude, Process&& process, int channel = 0) {
    const int settle = 24000, measure = 48000;
    double in = 0.0, out = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const float x = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate));
        float l = x, r = x;
        process(l, r);
        if (i >= settle) {
            in += double(x) * x;
            const float y = channel == 0 ? l : r;
            out += double(y) * y;
        }
    }
    return 10.0 * std::log10(out / in);
}

TEST(ReverbSend, PreDelaysReadBackAndDcIsRemoved) {
    struct Case {
        float ms;
        int delay;
    };
    for (const Case c : {Case{0.0f, 0}, Case{30.0f, 1439}, Case{200.0f, 9599}}) {
        ReverbSend send;
        send.prepare(kRate);
        send.setParams(c.ms, 0.0f);  // a low cut at 0 Hz passes everything
        int first = -1;
        float value = 0.0f;
        for (int i = 0; i < 12000 && first < 0; ++i) {
            float l = 0, r = 0;
            send.process(i == 0 ? 1.0f : 0.0f, i == 0 ? -1.0f : 0.0f, l, r);
            if (l != 0.0f) {
                first = i;
                value = l;
                EXPECT_EQ(r, -l);
            }
        }
        EXPECT_EQ(first, c.delay) << c.ms << " ms";
        EXPECT_FLOAT_EQ(value, 1.0f);
    }
    ReverbSend send;
    send.prepare(kRate);
    // Longer than the quarter-second ring: held at its far end instead of wrapping to a wrong age.
    send.setParams(400.0f, 150.0f);
    EXPECT_EQ(send.delaySamples(), 16382.0f);
    send.setParams(30.0f, 150.0f);
    float l = 0, r = 0;
    for (int i = 0; i < 48000; ++i) send.process(1.0f, 0.5f, l, r);
    EXPECT_NEAR(l, 0.0f, 1e-4f);
    EXPECT_NEAR(r, 0.0f, 1e-4f);
}

TEST(StereoWidener, KeepsDcAndLevelsWhileDecorrelatingAboveTheCrossover) {
    StereoWidener widener;
    widener.prepare(kRate);
    float l = 0, r = 0;
    for (int i = 0; i < 48000; ++i) {
        if (i % 32 == 0) widener.updateModulation();
        l = 0.5f;
        r = 0.5f;
        widener.process(l, r);
    }
    EXPECT_NEAR(l, 0.5f, 1e-4f);
    EXPECT_NEAR(r, 0.5f, 1e-4f);

    // Each channel's level for a mono sine: flat far from the 120 Hz crossover; around it the
    // phase-shifted high band and the mono low band add up to within 1 dB.
    struct Band {
        double hz, tolerance;
    };
    for (const Band band : {Band{20.0, 0.1}, Band{120.0, 1.0}, Band{500.0, 1.0}, Band{5000.0, 1.0}, Band{12000.0, 0.1}}) {
        for (int channel : {0, 1}) {
            StereoWidener w;
            w.prepare(kRate);
            const double db = sineGainDb(band.hz, 0.5f, [&](float& a, float& b) { w.process(a, b); }, channel);
            EXPECT_NEAR(db, 0.0, band.tolerance) << band.hz << " Hz, channel " << channel;
        }
    }
    // A mono input stays mono in the low band and comes apart above it.
    auto correlation = [](double hz) {
        StereoWidener w;
        w.prepare(kRate);
        double lr = 0, ll = 0, rr = 0;
        for (int i = 0; i < 96000; ++i) {
            if (i % 32 == 0) w.updateModulation();
            float a = static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate)), b = a;
            w.process(a, b);
            if (i > 24000) {
                lr += double(a) * b;
                ll += double(a) * a;
                rr += double(b) * b;
            }
        }
        return lr / std::sqrt(ll * rr);
    };
    EXPECT_GT(correlation(30.0), 0.999);
    EXPECT_LT(correlation(3000.0), 0.95);
}

TEST(Chorus, DepthZeroAveragesTheInputAndItsNineMillisecondTap) {
    Chorus chorus;
    chorus.prepare(kRate);
    std::vector<float> left, right;
    for (int i = 0; i < 1000; ++i) {
        float l = 0, r = 0;
        chorus.process(0.0f, i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, l, r);
        left.push_back(l);
        right.push_back(r);
    }
    for (int i = 0; i < 1000; ++i) {
        const float want = (i == 0 || i == 431) ? 0.5f : 0.0f;
        ASSERT_NEAR(left[static_cast<size_t>(i)], want, 1e-4f) << i;
        ASSERT_NEAR(right[static_cast<size_t>(i)], want, 1e-4f) << i;
    }
}

TEST(TapeStage, ZeroDriveAndWowPassTheSignalUntouched) {
    TapeStage tape;
    tape.prepare(kRate);
    tape.setParams(0.0f, 0.0f);
    std::uint32_t seed = 1;
    for (int i = 0; i < 4800; ++i) {
        const float x = static_cast<float>(2.0 * nextUnit(seed) - 1.0), y = x * -0.5f;
        float l = x, r = y;
        tape.process(l, r);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, y);
    }
}

TEST(TapeStage, ToneFilterCutsNearFifteenKilohertzAtTheDefaultDrive) {
    auto gainAt = [](double hz) {
        TapeStage tape;
        tape.prepare(kRate);
        return sineGainDb(hz, 0.01f, [&](float& a, float& b) { tape.process(a, b); });
    };
    const double reference = gainAt(200.0);
    double previousHz = 200.0, previousDb = 0.0, cutoff = -1.0;
    for (double hz = 1000.0; hz <= 22000.0; hz += 500.0) {
        const double db = gainAt(hz) - reference;
        if (db <= -3.0) {
            cutoff = previousHz + (hz - previousHz) * (-3.0 - previousDb) / (db - previousDb);
            break;
        }
        previousHz = hz;
        previousDb = db;
    }
    EXPECT_NEAR(cutoff, 15100.0, 1500.0);
}

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qm_ambient_" + std::to_string(::getpid()) + "_" + name)).string();
}

// 10 s of sox pink noise raised by 12 dB through the tape stage and the limiter, written with
// libsndfile and measured by sox: never beyond the limiter's ceiling, never NaN.
TEST(OutputLimiter, LoudPinkNoiseStaysUnderTheCeiling) {
    const std::string noisePath = tempPath("pink.wav"), outPath = tempPath("limited.wav");
    const std::string make = "sox -q -n -r 48000 -c 2 -b 32 -e floating-point '" + noisePath + "' synth 10 pinknoise";
    ASSERT_EQ(std::system(make.c_str()), 0);
    SF_INFO info{};
    SNDFILE* in = sf_open(noisePath.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(in, samples.data(), info.frames);
    sf_close(in);
    ASSERT_EQ(info.channels, 2);

    TapeStage tape;
    tape.prepare(kRate);
    tape.setParams(0.15f, 0.05f);
    OutputLimiter limiter;
    limiter.prepare(kRate);
    const float gain = std::pow(10.0f, 12.0f / 20.0f);
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        float l = samples[i] * gain, r = samples[i + 1] * gain;
        tape.process(l, r);
        limiter.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        samples[i] = l;
        samples[i + 1] = r;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = 48000;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(outPath.c_str(), SFM_WRITE, &outInfo);
    ASSERT_NE(out, nullptr);
    sf_writef_float(out, samples.data(), info.frames);
    sf_close(out);

    const std::string stat = "sox '" + outPath + "' -n stat 2>&1";
    FILE* pipe = popen(stat.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    double maximum = 99, minimum = -99;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::sscanf(line, "Maximum amplitude: %lf", &maximum);
        std::sscanf(line, "Minimum amplitude: %lf", &minimum);
    }
    pclose(pipe);
    std::filesystem::remove(noisePath);
    std::filesystem::remove(outPath);
    EXPECT_LE(maximum, 0.69183);
    EXPECT_GE(minimum, -0.69183);
    EXPECT_GT(maximum, 0.3);  // the noise really was loud
}

TEST(OutputLimiter, FullScaleSineSettlesToGainPointSix) {
    OutputLimiter limiter;
    limiter.prepare(kRate);
    EXPECT_EQ(limiter.gain(), 1.0f);
    // Peaks of 1.0 all the time (a full-scale square wave): exactly the target.
    for (int i = 0; i < 48000; ++i) {
        float l = (i / 50) % 2 ? 1.0f : -1.0f, r = l;
        limiter.process(l, r);
    }
    EXPECT_NEAR(limiter.gain(), 0.6f, 1e-3f);
    // A full-scale sine: the peak follower sags a little between crests, so the gain sits just above.
    limiter.prepare(kRate);
    float peak = 0.0f;
    for (int i = 0; i < 48000; ++i) {
        float l = static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / kRate)), r = l;
        limiter.process(l, r);
        if (i > 40000) peak = std::max(peak, std::fabs(l));
    }
    EXPECT_NEAR(limiter.gain(), 0.6f, 0.03f);
    EXPECT_NEAR(peak, softShape(0.6f * 1.4454418f) * 0.69183f, 0.02f);  // about 0.49
}

struct FreezeRun {
    std::vector<float> left, right;
};

// Noise in; the switch turns on at `onAt` and off at `offAt`.
FreezeRun runFreeze(SpectralFreeze& freeze, int frames, int onAt, int offAt, float scale) {
    FreezeRun run;
    std::uint32_t seed = 11;
    for (int i = 0; i < frames; ++i) {
        if (i == onAt) freeze.setFreeze(true, 0.5f);
        if (i == offAt) freeze.setFreeze(false, 0.5f);
        const float x = static_cast<float>((2.0 * nextUnit(seed) - 1.0) * scale);
        float l = 0, r = 0;
        freeze.process(x, -x, l, r);
        run.left.push_back(l);
        run.right.push_back(r);
    }
    return run;
}

TEST(SpectralFreeze, GrainsStartAndStopOnHopsAndRepeatAfterClear) {
    SpectralFreeze freeze;
    freeze.prepare(kRate);
    const FreezeRun silent = runFreeze(freeze, 8192, 100, 100000, 0.0f);
    for (float x : silent.left) ASSERT_EQ(x, 0.0f);

    freeze.clear();
    const FreezeRun first = runFreeze(freeze, 8192, 2500, 6000, 0.5f);
    auto heard = [&](int from, int to) {
        double e = 0.0;
        for (int i = from; i < to; ++i) e += std::fabs(first.left[static_cast<size_t>(i)]) + std::fabs(first.right[static_cast<size_t>(i)]);
        return e;
    };
    EXPECT_EQ(heard(0, 3072), 0.0);      // on at 2500: silent until the hop boundary at 3072
    EXPECT_GT(heard(3072, 3080), 0.0);   // the first grain starts there
    EXPECT_GT(heard(6100, 6144), 0.0);   // off at 6000: still playing until 6144
    EXPECT_EQ(heard(6144, 8192), 0.0);
    EXPECT_NE(first.left, first.right);  // each channel has its own phases

    freeze.clear();
    const FreezeRun second = runFreeze(freeze, 8192, 2500, 6000, 0.5f);
    EXPECT_EQ(second.left, first.left);
    EXPECT_EQ(second.right, first.right);
}

}  // namespace
