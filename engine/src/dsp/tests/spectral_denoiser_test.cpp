#include "dsp/spectral_denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

std::unique_ptr<qm::SpectralDenoiser> makeDenoiser() {
    auto d = std::make_unique<qm::SpectralDenoiser>();
    d->setup(256, 48000.0);
    return d;
}

TEST(SpectralDenoiser, OffDelaysAnImpulseByExactly256AndIsOtherwiseSilent) {
    auto d = makeDenoiser();
    const qm::SpectralDenoiserSettings off{false, 0.5, 4.0, nullptr};
    for (int i = 0; i < 1024; ++i) {
        double frame[2] = {i == 10 ? 1.0 : 0.0, i == 20 ? -0.5 : 0.0};
        d->processFrame(frame, 2, off);
        EXPECT_EQ(frame[0], i == 266 ? 1.0 : 0.0) << i;
        EXPECT_EQ(frame[1], i == 276 ? -0.5 : 0.0) << i;
    }
}

TEST(SpectralDenoiser, TransformRoundTripsAndFindsASinusoidsBin) {
    auto d = makeDenoiser();
    std::vector<double> re(256), im(256, 0.0), original(256);
    for (int i = 0; i < 256; ++i)
        re[i] = original[i] = std::cos(2.0 * M_PI * 8 * i / 256.0);
    d->fft(re.data(), im.data(), false);
    EXPECT_NEAR(re[8], 128.0, 1e-9);
    EXPECT_NEAR(re[248], 128.0, 1e-9);
    EXPECT_NEAR(std::hypot(re[7], im[7]), 0.0, 1e-9);
    d->fft(re.data(), im.data(), true);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(re[i], original[i], 1e-12);
}

// With an empty print every bin gain stays 1, so the wet path must reproduce each channel's
// delayed input on its own: the square-root Hann pair at four analyses per frame sums to 1.
TEST(SpectralDenoiser, OnWithEmptyPrintReconstructsEachDelayedChannel) {
    auto d = makeDenoiser();
    std::vector<float> print(257, 0.0f);
    const qm::SpectralDenoiserSettings on{true, 1.0, 4.0, print.data()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> left(30000), right(30000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = dist(rng);
        right[i] = 0.3 * std::sin(0.01 * double(i));
    }
    for (int i = 0; i < int(left.size()); ++i) {
        double frame[2] = {left[i], right[i]};
        d->processFrame(frame, 2, on);
        ASSERT_NEAR(frame[0], i >= 256 ? left[i - 256] : 0.0, 1e-9) << i;
        ASSERT_NEAR(frame[1], i >= 256 ? right[i - 256] : 0.0, 1e-9) << i;
        if (i < 256) {
            ASSERT_EQ(d->mix, 0.0) << "warm-up keeps the stage dry at " << i;
        }
    }
    EXPECT_NEAR(d->mix, 1.0, 1e-6);
    for (int k = 0; k <= 128; ++k)
        EXPECT_DOUBLE_EQ(d->binGain[k], 1.0);
}

// A print equal to the steady noise: the wet output of noise alone falls clearly. A range of
// 12 dB is deep: per-bin gains stop at -6 dB and the pause gain adds -12 dB.
TEST(SpectralDenoiser, PrintOfTheNoiseAttenuatesThatNoise) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.05);
    auto measure = [&](bool on, std::vector<float>& print, bool learn) {
        auto d = makeDenoiser();
        std::vector<double> spectrum(129, 0.0);
        const qm::SpectralDenoiserSettings s{on, 1.0, 12.0, print.data()};
        double energy = 0.0;
        int analyses = 0;
        for (int i = 0; i < 96000; ++i) {
            double frame[2] = {noise(rng), 0.0};
            d->processFrame(frame, 1, s);
            if (learn && d->hopCounter == 0 && i > 2000) {
                for (int k = 0; k <= 128; ++k)
                    spectrum[k] += d->framePower[k];
                ++analyses;
            }
            if (i > 48000)
                energy += frame[0] * frame[0];
        }
        if (learn)
            for (int k = 0; k <= 128; ++k)
                print[k] = float(spectrum[k] / analyses);
        return energy;
    };
    std::vector<float> print(257, 0.0f);
    // Learn the print through the stage's own analysis (on, with an empty print).
    measure(true, print, true);
    const double dry = measure(false, print, false);
    const double wet = measure(true, print, false);
    const double reductionDb = 10.0 * std::log10(dry / wet);
    EXPECT_GT(reductionDb, 15.0);
    EXPECT_LT(reductionDb, 19.0);
}

} // namespace
