#include "timeline/grid.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

TEST(Grid, StepsAndAdaptiveResolution) {
    const MeterPoint common{1, 4, 4}, sixEight{1, 6, 8};
    EXPECT_EQ(GridDivision::fraction(8, GridFlavor::triplet).ticksFor(common), 320);
    EXPECT_EQ(GridDivision::fraction(8, GridFlavor::dotted).ticksFor(common), 720);
    EXPECT_EQ(GridDivision::barDivision().ticksFor(sixEight), 2880);
    EXPECT_EQ(GridDivision::beatDivision().ticksFor(sixEight), 480);
    const auto adaptive = GridDivision::adaptiveDivision();
    EXPECT_EQ(adaptive.resolve(4, 100), GridDivision::fraction(16));
    EXPECT_EQ(adaptive.resolve(4, 50), GridDivision::fraction(8));
    EXPECT_EQ(adaptive.resolve(4, 14), GridDivision::beatDivision());
    EXPECT_EQ(adaptive.resolve(4, 3), GridDivision::barDivision());
    EXPECT_EQ(GridDivision::fraction(4, GridFlavor::dotted).label(), "1/4 D");
    EXPECT_EQ(gridChoices().size(), 12u);
}

TEST(Grid, SnapsWithinTheBar) {
    const MeterMap m;
    const auto eighth = GridDivision::fraction(8);
    EXPECT_EQ(snapToGrid(1000, eighth, m), 960);
    EXPECT_EQ(snapToGrid(3700, eighth, m), 3840);
    EXPECT_EQ(snapToGrid(1500, eighth, m, false, 0, 0.5), 1520);
    EXPECT_EQ(snapToGrid(1000, eighth, m, false, 0, 0.5), 960);
    EXPECT_EQ(snapToGrid(1500, eighth, m, false, 0, 7.0), snapToGrid(1500, eighth, m, false, 0, 1.0));
    EXPECT_EQ(snapToGrid(1000, GridDivision::beatDivision(), m, false, 0, 1.0), 960) << "swing has no effect on beats";
    EXPECT_EQ(snapToGrid(1001, eighth, m, true), 1001);
    EXPECT_EQ(snapToGrid(1000, GridDivision::adaptiveDivision(), m), 960) << "unresolved adaptive snaps to beats";
}

TEST(Grid, SettingsRoundTripTheirCompactJson) {
    EXPECT_EQ(GridTimeSettings{}.toJson().dump(), "{}");
    GridTimeSettings s;
    s.snap = true;
    s.grid = GridDivision::fraction(16, GridFlavor::triplet);
    s.snapToMarkers = false;
    EXPECT_EQ(s.toJson().dump(), R"({"s":1,"g":"16t","x":2})");
    EXPECT_EQ(GridTimeSettings::fromJson(nlohmann::json::parse(s.toJson().dump())), s);

    const char* adaptiveCodes[] = {R"({"g":"12"})", R"({"g":"8x"})", R"({"g":16})"};
    for (const char* text : adaptiveCodes) EXPECT_EQ(GridTimeSettings::fromJson(nlohmann::json::parse(text)).grid, GridDivision::adaptiveDivision());
    EXPECT_EQ(GridTimeSettings::fromJson(nlohmann::json::parse(R"({"r":true})")).rulerMode, RulerMode::minutesSeconds);
    EXPECT_EQ(GridTimeSettings::fromJson(nlohmann::json::parse("[1]")), GridTimeSettings{});
    EXPECT_TRUE(GridTimeSettings::fromJson(nlohmann::json::parse(R"({"s":true,"ch":1})")).showChordTrack);
}

TEST(Grid, RulerMarksThinOutWithZoom) {
    const MeterMap m;
    EXPECT_TRUE(rulerMarks(m, 100, 100, 500).empty());
    EXPECT_TRUE(rulerMarks(m, 0, 3840, 0).empty());

    // 0.005 px per tick: 19.2 px bars, stride 4, no beats.
    const auto far = rulerMarks(m, 0, 3840 * 12, 3840 * 12 * 0.005);
    std::vector<std::string> labels;
    for (const auto& mark : far) labels.push_back(mark.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"1", "5", "9", "13"})) << "bar 13 starts exactly at the range end";

    // 0.1 px per tick: beats of 96 px labelled, sub step 120 ticks -> seven sub marks per beat.
    const auto near = rulerMarks(m, 0, 3839, 383.9);
    int beats = 0, subs = 0;
    for (const auto& mark : near) {
        beats += mark.level == RulerLevel::beat;
        subs += mark.level == RulerLevel::sub;
    }
    EXPECT_EQ(beats, 3);
    EXPECT_EQ(subs, 28);
    EXPECT_EQ(near[0].level, RulerLevel::bar);
    EXPECT_EQ(near[8].label, "1.2");
}

}  // namespace
