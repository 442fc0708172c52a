#include "timeline/time_maps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qm::timeline;

TEST(TempoMap, NormalisesItsPoints) {
    EXPECT_EQ(TempoMap(std::vector<TempoPoint>{}).points(), (std::vector<TempoPoint>{{0, 120, TempoCurve::step}}));
    EXPECT_EQ(TempoMap({{480, 90, TempoCurve::step}}).points(), (std::vector<TempoPoint>{{0, 90, TempoCurve::step}, {480, 90, TempoCurve::step}}));
    const TempoMap clamped({{0, 0}, {10, 1500}, {20, std::nan("")}, {-5, 60}});
    EXPECT_EQ(clamped.points()[0].bpm, 1);  // bpm 0 -> 1; the tick -5 point sorts first, then the later tick-0 point wins
    EXPECT_EQ(clamped.points()[1].bpm, 999);
    EXPECT_EQ(clamped.points()[2].bpm, 999);
    EXPECT_EQ(TempoMap({{960, 100}, {960, 140}}).points().back().bpm, 140);

    const TempoMap map({{0, 120}, {960, 100}});
    EXPECT_EQ(map.withPoint({960, 80}).points().back().bpm, 80);
    EXPECT_EQ(map.withoutPointAt(0), map);
    EXPECT_EQ(map.withoutPointAt(123), map);
    EXPECT_EQ(map.withoutPointAt(960).points().size(), 1u);
}

TEST(TempoMap, ConvertsConstantAndRampedTempo) {
    const TempoMap constant;
    EXPECT_DOUBLE_EQ(constant.tickToSeconds(960), 0.5);
    EXPECT_DOUBLE_EQ(constant.tickToSeconds(-960), -0.5);
    EXPECT_DOUBLE_EQ(constant.secondsToTickD(-1.0), -1920);
    EXPECT_EQ(constant.secondsToTick(0.25), 480);

    const TempoMap ramp({{0, 120, TempoCurve::linear}, {3840, 240, TempoCurve::step}});
    EXPECT_NEAR(ramp.pointSeconds()[1], 2 * std::log(2.0), 1e-12);
    EXPECT_NEAR(ramp.tickToSeconds(1920), 0.8109, 1e-4);
    EXPECT_DOUBLE_EQ(ramp.bpmAtTick(1920), 180);
    EXPECT_NEAR(ramp.secondsToTickD(1.0), 2491.09, 0.01);
    for (double tick : {1.0, 700.5, 1920.0, 3839.0, 5000.0}) EXPECT_NEAR(ramp.secondsToTickD(ramp.tickToSecondsD(tick)), tick, 1e-6);

    const TempoMap flatRamp({{0, 120, TempoCurve::linear}, {3840, 120}});
    EXPECT_DOUBLE_EQ(flatRamp.tickToSeconds(1920), constant.tickToSeconds(1920));
}

TEST(MeterMap, BarsBeatsAndTicks) {
    EXPECT_EQ(MeterMap(std::vector<MeterPoint>{}).points(), (std::vector<MeterPoint>{{1, 4, 4}}));
    EXPECT_EQ(MeterMap({{0, 0, 3}}).points(), (std::vector<MeterPoint>{{1, 1, 4}}));

    const MeterMap map({{1, 4, 4}, {3, 3, 4}});
    EXPECT_EQ(map.pointTicks(), (std::vector<std::int64_t>{0, 7680}));
    EXPECT_EQ(map.barStartTick(5), 13440);
    EXPECT_EQ(map.barAtTick(10559), 3);
    EXPECT_EQ(map.barAtTick(10560), 4);
    EXPECT_EQ(map.tickToBarBeat(8680), (BarBeat{3, 2, 40}));
    EXPECT_EQ(map.tickToBarBeat(8680).text(), "3.2.40");

    const MeterMap common;
    EXPECT_EQ(common.barAtTick(-1), 0);
    EXPECT_EQ(common.barAtTick(-3840), 0);
    EXPECT_EQ(common.barAtTick(-3841), -1);
    EXPECT_EQ(common.barStartTick(0), -3840);
    EXPECT_EQ(common.formatBarBeatTick(0), "1.1.000");
    EXPECT_EQ(common.formatBarBeatTick(1000), "1.2.040");
    EXPECT_EQ(TempoMap({{0, 120, TempoCurve::linear}}).toJson().dump(), R"([{"bpm":120.0,"curve":"linear","tick":0}])");
}

}  // namespace
