#include "ambient/curves.h"
#include "ambient/form.h"
#include "ambient/random.h"
#include "ambient/style.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ambient;
using ambient::test::TempFolder;

constexpr const char* kDefaults = R"({"fallback":{"density":0.9,"forms":{"f":1}}})";
constexpr const char* kTemplates = R"({"f":[{"name":"intro","letter":"A","frac":1,"chordBars":[2]}]})";

struct StyleCase {
    std::string name;
    std::string styleText;  // written as <name>.json unless empty
    const char* defaults;   // nullptr: no _defaults.json
    const char* templates;  // nullptr: no _templates.json
    const char* error;      // nullptr: loads
};

TEST(AmbientStyle, LoadErrors) {
    const StyleCase cases[] = {
        {"bad name", "{}", kDefaults, kTemplates, "bad style name"},
        {"bad.name", "{}", kDefaults, kTemplates, "bad style name"},
        {"missing", "", kDefaults, kTemplates, "style not found: missing"},
        {"broken", "{\"a\":", kDefaults, kTemplates, "unexpected end"},
        {"nodefaults", "{}", nullptr, kTemplates, "_defaults.json: "},
        {"nofallback", "{}", "{\"tail\":{}}", kTemplates, "_defaults.json: no fallback"},
        {"badfallbackjson", "{}", "{", kTemplates, "_defaults.json: expected key"},
        {"notemplates", "{}", kDefaults, nullptr, "templates: "},
        {"badtemplates", "{}", kDefaults, "[1,]", "templates: unexpected character"},
        {"own-templates_1", R"({"sectionTemplates":{"x":[]}})", kDefaults, nullptr, nullptr},
        {"ok", "{}", kDefaults, kTemplates, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        if (!c.styleText.empty()) folder.write(c.name + ".json", c.styleText);
        if (c.defaults) folder.write("_defaults.json", c.defaults);
        if (c.templates) folder.write("_templates.json", c.templates);
        Style style;
        std::string error;
        const bool ok = Style::fromJson(folder.path(), c.name, style, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name << ": " << error;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(AmbientStyle, MergesOverDefaults) {
    TempFolder folder;
    folder.write("_defaults.json", R"({"fallback":{"density":0.9,"forms":{"f":1},
        "modulation":{"depth":{"default":0.2},"periods":[10],"walkPeriods":[20],"step":4}},
        "hold":{"default":0.5,"resolve":0.8},"endingShape":{"fade":{"bars":"x","macros":{"energy":["mul",1],"space":["x"]}}}})");
    folder.write("_templates.json", kTemplates);
    folder.write("s.json", R"({"density":"high","forms":{},"roots":[2.9,7],"loudness":"loud",
        "modulation":{"step":0,"depth":{"default":0.1,"motion":0.3}},"jitter":0.2})");
    Style style;
    std::string error;
    ASSERT_TRUE(Style::fromJson(folder.path(), "s", style, error)) << error;
    EXPECT_EQ(style.name, "s");
    EXPECT_TRUE(style.hasDensity);
    EXPECT_EQ(style.effectiveDensity(), 1.0);
    EXPECT_TRUE(style.effectiveForms().empty());
    EXPECT_EQ(style.roots, (std::vector<int>{2, 7}));
    EXPECT_TRUE(style.hasLoudness);
    EXPECT_EQ(style.loudness, -18.0);
    EXPECT_EQ(style.effectiveStep(), 0);
    EXPECT_EQ(style.effectiveModulationDepth(), 0.1);
    EXPECT_EQ(lookupNamed(style.depthByMacro, "motion", 0), 0.3);
    EXPECT_EQ(style.effectivePeriods(), (std::vector<int>{10}));  // the style's list is empty
    EXPECT_EQ(style.effectiveJitter(), 0.2);
    EXPECT_EQ(holdFor(style, "resolve"), 0.8);
    EXPECT_EQ(holdFor(style, "fade"), 0.5);
    ASSERT_EQ(style.endingShapes.size(), 1u);
    EXPECT_TRUE(style.endingShapes[0].barsAsText);
    EXPECT_EQ(style.endingShapes[0].rules.size(), 1u);  // the one-element rule is skipped
}

TEST(AmbientStyle, ShippedStylesAllLoad) {
    for (const char* name : {"deep-space", "warm-dawn", "ethereal-bloom", "deep-trance", "sensual-intimate"}) {
        Style style;
        std::string error;
        EXPECT_TRUE(Style::fromJson(ambient::test::shippedStyles(), name, style, error)) << name << ": " << error;
        EXPECT_FALSE(style.formTemplates.empty()) << name;
    }
}

Style styleWithForm(std::vector<double> fractions, double jitter) {
    Style style;
    style.hasJitter = true;
    style.jitter = jitter;
    FormTemplate form{"f", {}};
    const char* letters = "ABCDEFGH";
    for (size_t i = 0; i < fractions.size(); ++i) {
        form.sections.push_back({"plateau", std::string(1, letters[i % 8]), fractions[i], 0.5, {2}, 1.0, 0.1, 0.2});
    }
    style.formTemplates.push_back(form);
    return style;
}

TEST(AmbientForm, LaysOutSections) {
    std::uint32_t state = 5;
    const auto sections = layoutSections(state, styleWithForm({0.25, 0.5, 0.25}, 0.0), "f", 40);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].startBar, 0);
    EXPECT_EQ(sections[1].startBar, 10);
    EXPECT_EQ(sections[2].startBar, 30);
    EXPECT_EQ(sections[2].barCount, 10);
    EXPECT_TRUE(sections[2].last);
    for (const auto& s : sections) {
        EXPECT_GE(s.energy, 0.45);
        EXPECT_LE(s.energy, 0.55);
    }

    // A zero-fraction template still gets the minimum length; 48+ bars snap to even bars.
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        std::uint32_t s = seed;
        const auto laid = layoutSections(s, styleWithForm({0.4, 0.0, 0.6}, 0.3), "f", 64);
        ASSERT_EQ(laid.size(), 3u);
        EXPECT_EQ(laid[1].barCount, 4);
        for (const auto& section : laid) EXPECT_EQ(section.startBar % 2, 0);
    }

    // More templates than bars: sections stay ordered and inside the piece.
    std::uint32_t s = 3;
    const auto crowded = layoutSections(s, styleWithForm({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.5), "f", 8);
    int end = 0;
    for (const auto& section : crowded) {
        EXPECT_EQ(section.startBar, end);
        end = section.endBar();
    }
    EXPECT_EQ(end, 8);
}

TEST(AmbientForm, KeysRepeatLettersAndOutrosReturnHome) {
    Style style = styleWithForm({0.3, 0.4, 0.3}, 0.0);
    style.formTemplates[0].sections[2].letter = "A";
    style.modulationChance = 1.0;
    style.pedalEdge = 0.9;
    style.pedal = 0.0;
    std::uint32_t formState = 1;
    auto sections = layoutSections(formState, style, "f", 30);
    std::uint32_t keyState = 11;
    planKeys(sections, {2, "dorian"}, style, keyState);
    EXPECT_FALSE(sections[0].modulated);
    EXPECT_TRUE(sections[1].modulated);  // chance 1 always modulates
    EXPECT_EQ(sections[1].previousTonic, 2);
    EXPECT_EQ(sections[2].key(), (Key{2, "dorian"}));  // same letter as the first section
    EXPECT_TRUE(sections[2].modulated);
    for (const auto& s : sections) EXPECT_FALSE(s.pedal);  // "plateau" uses the style's pedal 0

    sections[2].kind = "outro";
    sections[2].letter = "Z";
    std::uint32_t again = 11;
    planKeys(sections, {2, "dorian"}, style, again);
    EXPECT_EQ(sections[2].key(), (Key{2, "dorian"}));
}

TEST(AmbientForm, TransitionEnding) {
    EXPECT_EQ(transitionBars(8), 4);
    EXPECT_EQ(transitionBars(250), 10);
    EXPECT_EQ(transitionBars(400), 12);
    const auto notes = transitionNotes({0, "major"}, 100.0, 4.0, 1.0, 4, 7);
    ASSERT_EQ(notes.size(), 10u);
    const int rising[8] = {48, 50, 52, 53, 55, 57, 59, 60};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(notes[static_cast<size_t>(i)].note, rising[i]);
        EXPECT_EQ(notes[static_cast<size_t>(i)].layer, 5);
        EXPECT_DOUBLE_EQ(notes[static_cast<size_t>(i)].start, 84.0 + 2.0 * i);
    }
    EXPECT_DOUBLE_EQ(notes[7].velocity, 0.7);
    EXPECT_EQ(notes[8].note, 55);
    EXPECT_EQ(notes[9].note, 67);
    EXPECT_DOUBLE_EQ(notes[8].duration, 20.0);
    EXPECT_EQ(notes[9].chord, 7);
}

TEST(AmbientCurves, SectionCurvesShapesAndTail) {
    PlannedSection intro;
    intro.kind = "intro";
    intro.startBar = 0;
    intro.barCount = 8;
    intro.energy = 0.5;
    PlannedSection plateau;
    plateau.kind = "plateau";
    plateau.startBar = 8;
    plateau.barCount = 16;
    plateau.energy = 0.8;
    const Curve energy = energyCurve({intro, plateau}, 2.0);
    ASSERT_EQ(energy.size(), 4u);
    const double expected[4][2] = {{0, 0.2}, {16, 0.5}, {22.4, 0.8}, {48, 0.8}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(energy[i].time, expected[i][0]);
        EXPECT_DOUBLE_EQ(energy[i].value, expected[i][1]);
    }
    plateau.kind = "outro";
    EXPECT_DOUBLE_EQ(energyCurve({intro, plateau}, 2.0).back().value, 0.05);

    Style style;  // built-in defaults: tail 10.4 s
    EXPECT_DOUBLE_EQ(styleTailSeconds(style, "fade"), 10.4);

    style.endingShapes = {{"fade", 2, false, {{"energy", "mul", 1.0}, {"space", "toward", 0.2}}},
                          {"cut", 0, false, {{"energy", "toward", 0.0}}}};
    // span = 2 bars of 4 s = 8 s before the end at 100 s.
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "fade", 0, 0.6, 92.0, 100.0, 4.0, 16.0), 0.6);
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "fade", 0, 0.6, 96.0, 100.0, 4.0, 16.0), 0.3);
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "fade", 2, 0.6, 100.0, 100.0, 4.0, 16.0), 0.2);
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "fade", 1, 0.6, 100.0, 100.0, 4.0, 16.0), 0.6);
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "cut", 0, 0.6, 100.0, 100.0, 4.0, 16.0), 0.6);
    EXPECT_DOUBLE_EQ(applyEndingShape(style, "cut", 0, 0.6, 100.5, 100.0, 4.0, 16.0), 0.0);
}

}  // namespace

namespace {

TEST(AmbientStyle, StylesFolderSearchClimbsEightFolders) {
    ambient::test::TempFolder root;
    std::filesystem::create_directories(root.path() + "/brain/styles");
    std::string deep = root.path();
    for (int i = 0; i < 8; ++i) deep += "/d" + std::to_string(i);
    std::filesystem::create_directories(deep);
    const auto previous = std::filesystem::current_path();
    // Seven levels below: found; eight levels below: not.
    std::filesystem::current_path(std::filesystem::path(deep).parent_path());
    EXPECT_EQ(ambient::StyleLibrary::resolveStylesDir("brain/styles", ""), root.path() + "/brain/styles");
    std::filesystem::current_path(deep);
    EXPECT_EQ(ambient::StyleLibrary::resolveStylesDir("brain/styles", ""), "");
    EXPECT_EQ(ambient::StyleLibrary::resolveStylesDir("brain/styles", root.path()), root.path() + "/brain/styles");
    EXPECT_EQ(ambient::StyleLibrary::resolveStylesDir(root.path(), ""), root.path());
    std::filesystem::current_path(previous);
}

}  // namespace
