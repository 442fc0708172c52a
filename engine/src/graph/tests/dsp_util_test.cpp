#include "base/block_queue.h"
#include "graph/cubic_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace daw {
namespace {

std::vector<float> sine(double frequency, double rate, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return v;
}

TEST(CubicResampler, FollowsASineAcrossRatesAndBlockSplits) {
    struct Case {
        double in, out;
        int decimation;
        double maxError;
    };
    const Case cases[] = {{48000, 48000, 1, 1e-6}, {44100, 48000, 1, 2e-3}, {48000, 16000, 3, 0.02}, {48000, 44100, 1, 2e-3}};
    for (const auto& c : cases) {
        const auto input = sine(440.0, c.in, 9600);
        auto whole = CubicResampler::forRates(c.in, c.out);
        EXPECT_EQ(whole.decimation, c.decimation);
        std::vector<float> out(CubicResampler::maxOutput(whole, input.size()));
        const std::size_t n = CubicResampler::process(whole, input.data(), input.size(), out.data());
        EXPECT_NEAR(static_cast<double>(n), input.size() * c.out / c.in, 3.0) << c.in << "->" << c.out;

        // Output k sits at decimated input position k × step - 2 (the interpolator's history); a box
        // average of d samples is centred (d - 1) / 2 samples after its first.
        const double dt = c.decimation / c.in;
        const double centre = (c.decimation - 1) / 2.0 / c.in;
        const double x = 2.0 * std::numbers::pi * 440.0 / c.in;
        const double boxGain = std::sin(c.decimation * x / 2.0) / (c.decimation * std::sin(x / 2.0));
        double worst = 0.0;
        for (std::size_t k = 100; k < n; ++k) {
            const double t = (k * whole.step - 2.0) * dt + centre;
            const double ideal = std::sin(2.0 * std::numbers::pi * 440.0 * t) * boxGain;
            worst = std::max(worst, std::fabs(out[k] - ideal));
        }
        EXPECT_LT(worst, c.maxError) << c.in << "->" << c.out;

        // The same stream fed in odd-sized blocks gives the same samples.
        auto split = CubicResampler::forRates(c.in, c.out);
        std::vector<float> pieces;
        for (std::size_t at = 0; at < input.size(); at += 77) {
            const std::size_t count = std::min<std::size_t>(77, input.size() - at);
            std::vector<float> part(CubicResampler::maxOutput(split, count));
            part.resize(CubicResampler::process(split, input.data() + at, count, part.data()));
            pieces.insert(pieces.end(), part.begin(), part.end());
        }
        ASSERT_EQ(pieces.size(), n);
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(pieces[k], out[k]) << k;
    }
}

TEST(BlockQueue, RefusesWhenFullAndKeepsOrderAcrossBlocks) {
    BlockQueue<int> q(256);
    int accepted = 0;
    while (q.tryEnqueueNoAlloc(int{accepted})) ++accepted;
    EXPECT_EQ(accepted, 511);
    int v = -1;
    for (int i = 0; i < accepted; ++i) {
        ASSERT_TRUE(q.tryDequeue(v));
        ASSERT_EQ(v, i);
    }
    EXPECT_FALSE(q.tryDequeue(v));

    BlockQueue<int> big(2000);
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount;)
            if (big.tryEnqueueNoAlloc(int{i})) ++i;
            else std::this_thread::yield();
    });
    int expected = 0;
    while (expected < kCount) {
        if (big.tryDequeue(v)) {
            ASSERT_EQ(v, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_FALSE(big.tryDequeue(v));
}

}  // namespace
}  // namespace daw
