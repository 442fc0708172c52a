#include "dsp/compensation_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

std::vector<float> ramp(std::size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(CompensationDelay, PassThroughLinesAndCapacityLimit) {
    qm::CompensationDelay never;
    std::vector<float> in = ramp(100), out(100);
    never.process(in.data(), out.data(), 100);
    EXPECT_EQ(out, in);

    qm::CompensationDelay zero;
    zero.reset(0);
    zero.setDelay(5);
    zero.process(in.data(), out.data(), 100);
    EXPECT_EQ(out, in);

    qm::CompensationDelay limited;
    limited.reset(100);
    limited.setDelay(250);
    EXPECT_EQ(limited.targetDelay(), 100u);
}

TEST(CompensationDelay, ChangeCrossfadesOver64SamplesThenDelaysExactly) {
    qm::CompensationDelay line;
    line.reset(48);
    line.setDelay(10);
    std::vector<float> in = ramp(200), out(200);
    line.process(in.data(), out.data(), 200);
    EXPECT_EQ(out[0], in[0]);
    for (int i = 1; i < 64; ++i) {
        const float r = float(64 - i) / 64.0f;
        const float delayed = i >= 10 ? in[i - 10] : 0.0f;
        EXPECT_FLOAT_EQ(out[i], (1.0f - r) * delayed + r * in[i]) << i;
    }
    for (int i = 64; i < 200; ++i)
        ASSERT_EQ(out[i], in[i - 10]) << i;
    EXPECT_EQ(line.currentDelay(), 10u);

    // In place, and a change during a crossfade finishes towards the newest target.
    std::vector<float> buffer = ramp(300, 1000.0f);
    const std::vector<float> original = buffer;
    line.setDelay(20);
    line.process(buffer.data(), buffer.data(), 10);
    line.setDelay(30);
    line.process(buffer.data() + 10, buffer.data() + 10, 290);
    for (int i = 64; i < 300; ++i)
        ASSERT_EQ(buffer[i], original[i - 30]) << i;
}

TEST(CompensationDelay, ReserveKeepsASufficientLineAndClearsAGrownOne) {
    qm::CompensationDelay line;
    line.reset(50);
    line.setDelay(5);
    std::vector<float> in = ramp(100), out(100);
    line.process(in.data(), out.data(), 100);
    line.reserve(50);
    line.reserve(20);
    std::vector<float> next = ramp(100, 500.0f);
    line.process(next.data(), out.data(), 100);
    EXPECT_EQ(out[0], in[95]) << "audio and delay kept";

    line.reserve(51);
    EXPECT_EQ(line.capacity(), 51u);
    EXPECT_EQ(line.targetDelay(), 0u);
    line.process(next.data(), out.data(), 100);
    EXPECT_EQ(out, next) << "delay and audio cleared";
}

TEST(CompensationDelay, NonFiniteSamplesComeOutAsSilence) {
    qm::CompensationDelay line;
    line.reset(16);
    line.setDelay(4);
    std::vector<float> in(200, 0.25f), out(200);
    in[100] = std::nanf("");
    in[101] = INFINITY;
    line.process(in.data(), out.data(), 200);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(out[104], 0.0f);
}

} // namespace
