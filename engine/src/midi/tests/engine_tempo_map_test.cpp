#include "midi/click_bank.h"
#include "midi/engine_tempo_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(EngineTempoMap, TempoPointsAreClampedSortedAndCompleted) {
    struct Case {
        std::vector<MidiTempoPoint> in;
        std::vector<std::pair<int64_t, double>> out;
    };
    const Case cases[] = {
        {{{480, 100, false}}, {{0, 100}, {480, 100}}},
        {{}, {{0, 120}}},
        {{{0, 0.5, false}, {0, 2000, false}}, {{0, 999}}},
        {{{0, std::numeric_limits<double>::infinity(), false}}, {{0, 120}}},
        {{{-10, 90, false}, {960, 60, false}, {480, 70, false}}, {{0, 90}, {480, 70}, {960, 60}}},
    };
    for (const auto& c : cases) {
        EngineTempoMap map;
        map.setTempoPoints(c.in);
        ASSERT_EQ(map.tempoPoints.size(), c.out.size());
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(map.tempoPoints[i].tick, c.out[i].first);
            EXPECT_EQ(map.tempoPoints[i].bpm, c.out[i].second);
        }
        EXPECT_EQ(map.tempoSeconds.size(), map.tempoPoints.size());
    }
}

TEST(EngineTempoMap, MeterPointsAreClampedSortedAndCompleted) {
    struct Case {
        std::vector<MidiMeterPoint> in;
        std::vector<MidiMeterPoint> out;
    };
    const Case cases[] = {
        {{{4, 3, 4}}, {{0, 3, 4}, {4, 3, 4}}},
        {{{0, 0, 6}}, {{0, 1, 4}}},
        {{{0, 99, 32}}, {{0, 64, 32}}},
        {{{-1, 5, 8}, {0, 6, 8}}, {{0, 6, 8}}},
    };
    for (const auto& c : cases) {
        EngineTempoMap map;
        map.setMeterPoints(c.in);
        ASSERT_EQ(map.meterPoints.size(), c.out.size());
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(map.meterPoints[i].bar, c.out[i].bar);
            EXPECT_EQ(map.meterPoints[i].numerator, c.out[i].numerator);
            EXPECT_EQ(map.meterPoints[i].denominator, c.out[i].denominator);
        }
    }
}

TEST(EngineTempoMap, ConstantTempoConversions) {
    EngineTempoMap map;
    map.reset();
    EXPECT_DOUBLE_EQ(map.secondsAtTick(960), 0.5);
    EXPECT_EQ(map.tickAtSeconds(0.5), 960);
    EXPECT_EQ(map.sampleAtTick(960), 24000);
    EXPECT_DOUBLE_EQ(map.secondsAtTick(-960), -0.5);
    EXPECT_EQ(map.tickAtSeconds(-0.25), -480);
    EXPECT_EQ(map.tickAtSeconds(std::nan("")), 0);
}

TEST(EngineTempoMap, RampIntegratesTempoOverTicks) {
    EngineTempoMap map;
    map.setTempoPoints({{0, 60, true}, {3840, 120, false}});
    EXPECT_NEAR(map.secondsAtTick(3840), 2.772588722239781, 1e-9);
    EXPECT_NEAR(map.tempoSeconds[1], 2.772588722239781, 1e-9);
    EXPECT_DOUBLE_EQ(map.bpmAtTick(1920), 90.0);
    EXPECT_EQ(map.tickAtSeconds(map.secondsAtTick(3840)), 3840);
    for (int64_t t : {0, 1, 959, 1920, 3000, 3839, 5000})
        EXPECT_EQ(map.tickAtSeconds(map.secondsAtTick(t)), t) << t;
    // After the ramp the tempo holds at 120 bpm.
    EXPECT_NEAR(map.secondsAtTick(3840 + 960), 2.772588722239781 + 0.5, 1e-9);
}

TEST(EngineTempoMap, MeterBarBeatTickConversions) {
    EngineTempoMap map;
    map.setMeterPoints({{0, 3, 4}, {2, 6, 8}});
    EXPECT_EQ(map.meterBarTicks, (std::vector<int64_t>{0, 5760}));
    struct Case {
        int64_t tick;
        int32_t bar, beat;
        int64_t inBeat;
    };
    const Case cases[] = {
        {-5, 0, 0, 0}, {0, 0, 0, 0}, {959, 0, 0, 959}, {2880, 1, 0, 0}, {5760, 2, 0, 0},
        {5760 + 480 * 7, 3, 1, 0}, {5760 + 480 * 6 - 1, 2, 5, 479},
    };
    for (const auto& c : cases) {
        const BarBeatTick b = map.barBeatTickAt(c.tick);
        EXPECT_EQ(b.bar, c.bar) << c.tick;
        EXPECT_EQ(b.beat, c.beat) << c.tick;
        EXPECT_EQ(b.tick, c.inBeat) << c.tick;
        if (c.tick >= 0) {
            EXPECT_EQ(map.tickAtBarBeat(c.bar, c.beat, c.inBeat), c.tick);
        }
    }
    EXPECT_EQ(map.tickAtBarBeat(3, 1, 0), 9120);
    EXPECT_EQ(map.meterPointForBar(1).numerator, 3);
    EXPECT_EQ(map.meterPointForBar(9).numerator, 6);
}

struct Grid {
    std::vector<BeatTick> entries;
    bool overflow = false;
};

Grid grid(const EngineTempoMap& map, int64_t start, int64_t end, BeatGridOptions options, int capacity = 256) {
    Grid g;
    g.entries.resize(std::size_t(capacity));
    const int n = map.beatsInBlock(48000, start, end, options, g.entries.data(), capacity, &g.overflow);
    g.entries.resize(std::size_t(n));
    return g;
}

TEST(EngineTempoMap, BeatGridAcrossBlocks) {
    EngineTempoMap map;
    map.reset();
    auto sub = grid(map, 0, 24000, {2, 0, 0});
    ASSERT_EQ(sub.entries.size(), 2u);
    EXPECT_EQ(sub.entries[0].samplePosition, 0);
    EXPECT_EQ(sub.entries[0].kind, 0);
    EXPECT_EQ(sub.entries[1].samplePosition, 12000);
    EXPECT_EQ(sub.entries[1].tick, 480);
    EXPECT_EQ(sub.entries[1].kind, 2);

    // Consecutive blocks give every beat exactly once, wherever the block edges fall.
    std::vector<int64_t> ticks;
    for (int64_t s = 0; s < 200000; s += 1000)
        for (const auto& e : grid(map, s, s + 1000, {1, 0, 0}).entries) ticks.push_back(e.tick);
    ASSERT_EQ(ticks.size(), 9u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], int64_t(i) * 960);

    for (int s : {0, -3, 40}) {
        const auto g = grid(map, 0, 24000, {s, 0, 0});
        EXPECT_EQ(g.entries.size(), s == 40 ? 16u : 1u) << s;
    }
}

TEST(EngineTempoMap, CountInGridAndOverflow) {
    EngineTempoMap map;
    map.reset();
    const auto g = grid(map, 0, 120000, {1, 1, 3840});
    ASSERT_EQ(g.entries.size(), 5u);
    const int64_t ticks[] = {0, 960, 1920, 2880, 3840};
    const uint8_t kinds[] = {0, 1, 1, 1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g.entries[i].tick, ticks[i]);
        EXPECT_EQ(g.entries[i].samplePosition, ticks[i] * 25);
        EXPECT_EQ(g.entries[i].kind, kinds[i]);
        EXPECT_EQ(g.entries[i].countIn, i < 4);
    }
    const auto one = grid(map, 0, 24001, {1, 0, 0}, 1);
    EXPECT_EQ(one.entries.size(), 1u);
    EXPECT_TRUE(one.overflow);
    BeatTick out[4];
    bool overflow = true;
    EXPECT_EQ(map.beatsInBlock(0.0, 0, 1000, {}, out, 4, &overflow), 0);
    EXPECT_FALSE(overflow);
}

TEST(ClickBank, SoundsHaveTheirLengthsAndSilentEnds) {
    const std::pair<double, std::array<std::size_t, 3>> cases[] = {
        {48000, {1680, 1440, 960}}, {44100, {1543, 1323, 882}}, {100, {8, 8, 8}}};
    for (const auto& [rate, lengths] : cases) {
        ClickBank bank;
        bank.synthesise(rate);
        for (int s = 0; s < 3; ++s) {
            ASSERT_EQ(bank.sound(s).size(), lengths[s]) << rate;
            EXPECT_EQ(bank.sound(s).front(), 0.0f);
            EXPECT_EQ(bank.sound(s).back(), 0.0f);
        }
    }
}

TEST(ClickBank, ClicksSpanBlocksAndDropBeyondEightVoices) {
    ClickBank bank;
    bank.synthesise(48000);
    std::vector<float> left(1024), right(1024);
    float* ch[2] = {left.data(), right.data()};
    const BeatTick click{900, 0, 1, false};
    bank.mixBlock(&click, 1, 0, ch, 2, 1024, 1.0f);
    const auto& s = bank.sound(1);
    for (int j = 0; j < 124; ++j) ASSERT_EQ(left[900 + j], s[j]);
    EXPECT_EQ(left[899], 0.0f);
    EXPECT_EQ(right, left);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    bank.mixBlock(nullptr, 0, 1024, ch, 2, 1024, 0.5f);
    EXPECT_EQ(left[0], 0.5f * s[124]);
    EXPECT_EQ(left[1023], 0.5f * s[124 + 1023]);
    EXPECT_EQ(bank.activeVoices(), 1);
    std::fill(left.begin(), left.end(), 0.0f);
    bank.mixBlock(nullptr, 0, 2048, ch, 2, 1024, 1.0f);
    EXPECT_EQ(left[1440 - 124 - 1024 - 1], s[1439]);
    EXPECT_EQ(bank.activeVoices(), 0);

    // Nine clicks, ignored entries, and a silent sound that still takes voices.
    bank.soundGains = {0.0f, 1.0f, 1.0f};
    std::vector<BeatTick> many;
    for (int i = 0; i < 9; ++i) many.push_back({10 + i, 0, 0, false});
    many.push_back({-1, 0, 1, false});
    many.push_back({1024, 0, 1, false});
    many.push_back({5, 0, 3, false});
    std::fill(left.begin(), left.end(), 0.0f);
    bank.mixBlock(many.data(), int(many.size()), 0, ch, 1, 1024, 1.0f);
    EXPECT_EQ(bank.activeVoices(), 8);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    bank.stopAll();
    EXPECT_EQ(bank.activeVoices(), 0);
}

}  // namespace
