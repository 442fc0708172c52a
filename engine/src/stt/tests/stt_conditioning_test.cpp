#include "stt/stt_conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace daw {
namespace {

TEST(SttConditioning, SupportedRates) {
    const std::pair<double, bool> cases[] = {{8000, false},   {16000, true},  {22050, true},  {44100, true},
                                             {48000, true},   {88200, false}, {96000, true},  {176400, false},
                                             {192000, true},  {384000, false}, {NAN, false},   {64000, false}};
    for (const auto& [rate, ok] : cases) EXPECT_EQ(isSupportedSttRate(rate), ok) << rate;
    CubicResampler::State state;
    state.step = 7;
    EXPECT_FALSE(configureSttResampler(state, 88200));
    EXPECT_EQ(state.step, 7) << "a refused rate leaves the state alone";
}

TEST(SttConditioning, ResamplerAveragesPairsAt96kAndTriplesAt16k) {
    CubicResampler::State s;
    ASSERT_TRUE(configureSttResampler(s, 96000));
    const float in[] = {1, 3, 5, 7, 9, 11, 13, 15};
    float out[32];
    ASSERT_EQ(CubicResampler::process(s, in, 8, out), 4u) << "one output per pair";
    const float want[] = {0, 0, 2, 6};  // pair means, behind the zero history
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;

    ASSERT_TRUE(configureSttResampler(s, 16000));
    std::vector<float> ramp(100);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    std::vector<float> many(3 * 100 + 4);
    const auto n = CubicResampler::process(s, ramp.data(), ramp.size(), many.data());
    EXPECT_NEAR(static_cast<double>(n), 300.0, 1.0);
    // A ramp interpolates exactly: steady-state outputs step by a third.
    EXPECT_NEAR(many[150] - many[149], 1.0 / 3.0, 1e-3);
}

TEST(SttConditioning, DecimatorHasUnitDcGainAndClampsHighPassRemovesDc) {
    double sum = 0;
    for (float h : SttDecimator::coefficients()) sum += h;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    SttDecimator d;
    float y = 0;
    for (int i = 0; i < 300; ++i) d.process(0.5f, y);
    EXPECT_NEAR(y, 0.5f, 1e-5);
    d.reset();
    float lo = 1, hi = -1;
    for (int i = 0; i < 600; ++i) {
        const float x = (i / 7) % 2 ? 5.0f : -5.0f;
        if (d.process(i == 300 ? NAN : x, y)) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 1.0f);

    SttHighPass hp;
    float last = 1;
    for (int i = 0; i < 48000; ++i) last = hp.process(0.5f);
    EXPECT_NEAR(last, 0.0f, 1e-4);

    const std::vector<float> block(4800, 0.25f);
    const auto out = convertTo16k(block.data(), block.size());
    EXPECT_EQ(out.size(), 1600u);
    EXPECT_EQ(out.capacity(), (block.size() + 2) / 3);
}

}  // namespace
}  // namespace daw
