// The room audio's drift correction against an engine whose clock runs 100 ppm fast: the room
// buffer settles at 30 ms. Simulated on the hand clock, five minutes in a fraction of a second.

#include "call_bridge_fixture.h"

#include <algorithm>

namespace daw::calltest {
namespace {

class RoomDrift : public CallBridgeTest, public ::testing::WithParamInterface<double> {};

TEST_P(RoomDrift, TheRoomBufferSettlesAt30Milliseconds) {
    const double rate = GetParam();
    double fill = 0.0;  // device-rate frames waiting in the engine's room buffer
    std::string error;
    ASSERT_TRUE(bridge.start(
        table, [&](const float*, std::size_t n) { fill += static_cast<double>(n); }, error, rate,
        [&] { return static_cast<std::int64_t>(fill); }));
    const double consumedPerRound = rate * (1.0 + 100e-6) * 0.005;
    double lowest = 1e9, highest = 0.0;
    const int rounds = 60000;  // 300 s
    for (int i = 0; i < rounds; ++i) {
        fill = std::max(0.0, fill - consumedPerRound);
        if (i >= rounds - 6000) {  // the last 30 s
            lowest = std::min(lowest, fill);
            highest = std::max(highest, fill);
        }
        pump();
    }
    EXPECT_GE(lowest / rate * 1000.0, 28.0);
    EXPECT_LE(highest / rate * 1000.0, 32.0);
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, RoomDrift, ::testing::Values(48000.0, 44100.0));

TEST_F(CallBridgeTest, AStoppedEngineResetsTheControllerAndKeepsTheBaseStep) {
    ASSERT_TRUE(bridge.start(
        table, [&](const float* s, std::size_t n) { room.insert(room.end(), s, s + n); }, lastError, 48000.0,
        [] { return std::int64_t{-1}; }));
    pump(10);
    ASSERT_EQ(room.size(), fake.renderedFrames);
    for (std::size_t i = 0; i < room.size(); ++i) ASSERT_EQ(room[i], static_cast<float>(i) / 32768.0f);
}

}  // namespace
}  // namespace daw::calltest
