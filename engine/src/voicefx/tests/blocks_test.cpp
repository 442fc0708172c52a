// The processing blocks rendered alone in pieces of 32 samples at 48 kHz.

#include "voicefx/engine/block_settings.h"
#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> left, right;
};

// Feeds the input through render in pieces of at most 32 samples.
Stereo renderPieces(const std::vector<float>& input, const std::function<void(const float*, float*, float*, int)>& render) {
    Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
    for (std::size_t i = 0; i < input.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, input.size() - i));
        render(input.data() + i, out.left.data() + i, out.right.data() + i, n);
    }
    return out;
}

std::vector<float> sine(double hz, std::size_t length, float amplitude = 0.5f) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    return x;
}

std::vector<float> noise(std::size_t length, std::uint32_t seed, float amplitude = 1.0f) {
    vfx::NoiseGen g{seed};
    std::vector<float> x(length);
    for (auto& v : x) v = amplitude * g.bipolar();
    return x;
}

// The frequency of the largest bin of a Hann-windowed transform of the signal.
double peakHz(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<float> in(x.size());
    for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    std::vector<fftwf_complex> out(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    int best = 1;
    double bestMagnitude = 0.0;
    for (int k = 1; k <= n / 2; ++k) {
        const double m = std::hypot(out[static_cast<std::size_t>(k)][0], out[static_cast<std::size_t>(k)][1]);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = k;
        }
    }
    return best * kRate / n;
}

// --- harmonizer ---

struct HarmonizerRun {
    vfx::Harmonizer h;
    HarmonizerRun() {
        h.prepare(kRate, 32);
        h.reset(101);
    }
    Stereo run(const std::vector<float>& input, const vfx::HarmonySettings& s) {
        return renderPieces(input, [&](const float* in, float* l, float* r, int n) { h.process(in, l, r, n, s); });
    }
};

vfx::HarmonySettings plainHarmony(int voices, float interval) {
    vfx::HarmonySettings s;
    s.voices = voices;
    s.intervals.fill(interval);
    s.detuneCents = 0.0f;
    s.humanizeCents = 0.0f;
    s.spread = 0.0f;
    return s;
}

TEST(Harmonizer, OctaveUpMovesThePeakTo880Hz) {
    HarmonizerRun run;
    const auto out = run.run(sine(440.0, 48000 + 32768), plainHarmony(1, 12.0f));
    const std::vector<float> tail(out.left.end() - 32768, out.left.end());
    EXPECT_NEAR(peakHz(tail), 880.0, 8.8);
}

TEST(Harmonizer, VoiceCountIsClampedToOneToFive) {
    const auto input = noise(4096, 3, 0.3f);
    struct Case {
        int asked, meant;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{7, 5}}) {
        auto s = plainHarmony(c.asked, 3.0f);
        s.detuneCents = 20.0f;
        s.spread = 0.8f;
        auto m = s;
        m.voices = c.meant;
        HarmonizerRun a, b;
        const auto got = a.run(input, s), want = b.run(input, m);
        EXPECT_EQ(got.left, want.left) << c.asked;
        EXPECT_EQ(got.right, want.right) << c.asked;
    }
}

TEST(Harmonizer, SpreadZeroCentresEveryVoiceAtGCosQuarterPi) {
    for (const int voices : {1, 3, 5}) {
        HarmonizerRun run;
        const std::vector<float> dc(8192, 0.1f);
        const auto out = run.run(dc, plainHarmony(voices, 0.0f));
        const float want = 0.1f * static_cast<float>(voices) / std::sqrt(static_cast<float>(voices)) * std::cos(std::numbers::pi_v<float> / 4);
        EXPECT_NEAR(out.left.back(), want, 1e-5f) << voices;
        EXPECT_NEAR(out.right.back(), want, 1e-5f) << voices;
    }
}

TEST(Harmonizer, FullScaleNoiseThroughFiveVoicesStaysBelowOne) {
    HarmonizerRun run;
    vfx::HarmonySettings s;
    s.voices = 5;
    s.intervals = {0, 4, 7, -12, 12};
    s.detuneCents = 12;
    s.humanizeCents = 6;
    s.spread = 0.0f;
    const auto out = run.run(noise(48000, 9), s);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_LT(std::fabs(out.left[i]), 1.0f);
        ASSERT_LT(std::fabs(out.right[i]), 1.0f);
    }
}

TEST(BlockSettings, HarmonyVoicesRoundedAndCappedByQuality) {
    std::vector<float> values(vfx::EngineParams::kCount);
    for (int i = 0; i < vfx::EngineParams::kCount; ++i) values[static_cast<std::size_t>(i)] = vfx::EngineParams::at(i).defaultValue;
    const vfx::ParamValues p(values.data(), vfx::EngineParams::kCount);
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("harmVoices"))] = 4.6f;
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("harmScaleMask"))] = 4095.6f + 4096.0f;
    EXPECT_EQ(vfx::harmonySettings(p, 5, -1.0f).voices, 5);
    EXPECT_EQ(vfx::harmonySettings(p, 2, -1.0f).voices, 2);
    EXPECT_EQ(vfx::harmonySettings(p, 5, -1.0f).scaleMask, 0);
    EXPECT_EQ(vfx::harmonySettings(p, 5, 0.0f).sungNote, -1.0f);
    EXPECT_EQ(vfx::harmonySettings(p, 5, 64.0f).intervals[1], 4.0f);
}

}  // namespace
