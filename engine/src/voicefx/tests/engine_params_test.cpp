#include "voicefx/engine/engine_params.h"

#include <gtest/gtest.h>

#include <string>

using qm::voicefx::engine::EngineParams;

TEST(EngineParams, EveryNameFindsItsOwnIndex) {
    for (int i = 0; i < EngineParams::kCount; ++i) {
        const auto name = EngineParams::at(i).name;
        EXPECT_EQ(EngineParams::findExact(name), i) << name;
        EXPECT_EQ(EngineParams::indexOf(name), i) << name;
    }
    EXPECT_EQ(EngineParams::at(0).name, "dryLevel");
    EXPECT_EQ(EngineParams::at(176).name, "grainScaleAmount");
}

TEST(EngineParams, AliasesAndDottedNames) {
    const struct {
        const char* text;
        int index;
    } cases[] = {
        {"grain.density", 6},      {"grain.Density", 6},      {"grain.size", 7},        {"grain.pitch", 11},
        {"harm.level", 15},        {"harmonizer.voices", 18}, {"echo.time", 34},        {"space.preDelay", 45},
        {"pitchShift.formant", 144}, {"voiceSynth.detune", 132}, {"shimmer.feedback", 78}, {"halo.tail", 79},
        {"space.mix", 39},         {"grain.spread", 13},      {"level", 14},            {"tone", 52},
        {"", -1},                  {"dryLevelX", -1},         {"grain.", -1},           {"Grain.density", -1},
        {"grain.density.x", -1},   {".level", -1},            {"dlytime", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineParams::indexOf(c.text), c.index) << '"' << c.text << '"';
}

TEST(EngineParams, TableRangesHoldTheirDefaults) {
    for (int i = 0; i < EngineParams::kCount; ++i) {
        const auto& p = EngineParams::at(i);
        EXPECT_LE(p.minimum, p.defaultValue) << p.name;
        EXPECT_LE(p.defaultValue, p.maximum) << p.name;
        EXPECT_GE(p.smoothingSec, 0.0f) << p.name;
    }
    EXPECT_EQ(EngineParams::at(30).defaultValue, 2741.0f);
    EXPECT_EQ(EngineParams::at(146).maximum, 3.1415927f);
}
