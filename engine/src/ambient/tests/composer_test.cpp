#include "ambient/composer.h"
#include "ambient/json_value.h"
#include "ambient/random.h"
#include "ambient/track_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace ambient;
using ambient::test::TempFolder;

PlanRequest request(const std::string& style, std::uint32_t seed = 1, double duration = 120.0) {
    PlanRequest r;
    r.seed = seed;
    r.style = style;
    r.duration = duration;
    r.stylesDir = ambient::test::shippedStyles();
    return r;
}

std::string plan(const PlanRequest& r) {
    std::string text, error;
    EXPECT_TRUE(Composer::planPiece(r, text, error)) << error;
    return text;
}

JsonValue parsed(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(parseJson(text, v, error)) << error;
    return v;
}

std::vector<std::string> keysOf(const JsonValue& v) { return v.keys; }

TEST(AmbientComposer, SameRequestSameTextAndMemberOrder) {
    const PlanRequest r = request("deep-space", 77);
    const std::string a = plan(r);
    EXPECT_EQ(a, plan(r));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), '\n');
    EXPECT_EQ(a.find('\n'), a.size() - 1) << "one line";
    EXPECT_EQ(a.find(' '), std::string::npos) << "no blanks";
    const JsonValue root = parsed(a);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"version", "seed", "style", "duration", "tempo", "key", "ending", "form",
                                                      "loudness", "sections", "notes", "macros", "tail", "keys", "chords"}));
    EXPECT_EQ(keysOf(root.find("notes")->items.at(0)),
              (std::vector<std::string>{"t", "bar", "beat", "dur", "note", "vel", "layer", "gen", "atk", "chord"}));
    EXPECT_EQ(keysOf(*root.find("macros")), (std::vector<std::string>{"energy", "brightness", "space", "density", "motion", "tension"}));
    EXPECT_EQ(root.find("loudness")->number, -20);
    EXPECT_EQ(root.find("duration")->number, 120);

    PlanRequest looping = r;
    looping.loop = true;
    const JsonValue withLoop = parsed(plan(looping));
    EXPECT_EQ(withLoop.keys.back(), "loop");
    EXPECT_EQ(withLoop.find("loop")->find("end")->number, 120);
}

TEST(AmbientComposer, LockedStreamsKeepTheirDecisions) {
    PlanRequest first = request("warm-dawn", 1000, 180.0);
    const JsonValue a = parsed(plan(first));

    PlanRequest second = first;
    second.seed = 2000;
    // Lock the key, chord and form streams to the first plan's seeds.
    second.lockMask = (1u << KeyStream) | (1u << ChordStream) | (1u << FormStream);
    for (int i : {KeyStream, ChordStream, FormStream}) second.lockedSeeds[static_cast<size_t>(i)] = mixSeed(1000, static_cast<std::uint32_t>(i + 1));
    const std::string bText = plan(second);
    const JsonValue b = parsed(bText);

    const auto text = [](const JsonValue& v, const char* key) {
        std::string out;
        for (const auto& item : v.find(key)->items) {
            for (size_t i = 0; i < item.keys.size(); ++i) out += item.keys[i] + "=" + (item.items[i].isString() ? item.items[i].text : std::to_string(item.items[i].number)) + ";";
        }
        return out;
    };
    EXPECT_EQ(text(a, "chords"), text(b, "chords"));
    EXPECT_EQ(text(a, "keys"), text(b, "keys"));
    EXPECT_EQ(a.find("form")->text, b.find("form")->text);
    EXPECT_NE(text(a, "notes"), text(b, "notes")) << "humanize and parts changed";

    PlanRequest unlocked = second;
    unlocked.lockMask = 0;
    EXPECT_NE(text(a, "notes"), text(parsed(plan(unlocked)), "notes"));
}

// Checks what every plan must hold, whatever the ending.
void checkEnding(const std::string& style, const std::string& ending, std::uint32_t seed) {
    PlanRequest r = request(style, seed, 150.0);
    r.ending = ending;
    const JsonValue root = parsed(plan(r));
    const double w = 150.0;
    const double tail = root.find("tail")->number;
    const double bar = 240.0 / root.find("tempo")->number;
    const int lastChord = static_cast<int>(root.find("chords")->items.size()) - 1;
    const bool holding = ending == "resolve" || ending == "freeze";
    double previousStart = -1;
    for (const auto& n : root.find("notes")->items) {
        const double t = n.find("t")->number;
        const double end = t + n.find("dur")->number;
        const std::string layer = n.find("layer")->text;
        EXPECT_GE(t, previousStart);
        previousStart = t;
        EXPECT_LT(t, w);
        EXPECT_GE(n.find("dur")->number, 0.1);
        EXPECT_GE(n.find("vel")->number, 0.05);
        EXPECT_LE(n.find("vel")->number, 1.0);
        EXPECT_LE(end, (holding ? w + tail : w + 4.0) + 0.002) << layer;
        if (ending == "fade") {
            const std::vector<std::string> order = {"bass", "pad", "melody", "arp", "choir", "texture"};
            const int k = static_cast<int>(std::find(order.begin(), order.end(), layer) - order.begin());
            const double fade = w - k * 1.5 * bar;
            EXPECT_LT(t, fade + 0.001) << layer;
            EXPECT_LE(end, fade + 4.0 + 0.002) << layer;
        }
        if (holding && n.find("chord")->number == lastChord) {
            EXPECT_NE(layer, "arp");
            EXPECT_NE(layer, "melody");
        }
    }
}

TEST(AmbientComposer, EndingsBoundTheNotes) {
    for (std::uint32_t seed : {3u, 4u}) {
        checkEnding("deep-space", "fade", seed);
        checkEnding("warm-dawn", "resolve", seed);
        checkEnding("ethereal-bloom", "freeze", seed);
        checkEnding("deep-trance", "transition", seed);
        checkEnding("sensual-intimate", "none", seed);
    }
}

TEST(AmbientComposer, ResolveEndsOnTheTonic) {
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        PlanRequest r = request("warm-dawn", seed, 90.0);
        r.ending = "resolve";
        const JsonValue root = parsed(plan(r));
        EXPECT_EQ(root.find("chords")->items.back().find("deg")->number, 0) << seed;
    }
}

TEST(AmbientComposer, DurationDefaultsAndRefusals) {
    PlanRequest r = request("tiny", 9, 0.0);
    r.stylesDir = ambient::test::fixtureStyles();
    EXPECT_EQ(parsed(plan(r)).find("duration")->number, 600);

    std::string text, error;
    r.duration = std::nan("");
    EXPECT_FALSE(Composer::planPiece(r, text, error));
    EXPECT_EQ(error, "duration must be a finite number of seconds");

    struct Case {
        const char* style;
        const char* error;
    };
    const Case cases[] = {
        {R"({"roots":[],"modes":["major"]})", "style has no roots"},
        {R"({"roots":[0],"modes":[]})", "style has no modes"},
        {R"({"roots":[0],"modes":["major"],"tempo":0})", "style tempo must be a positive number"},
        {R"({"roots":[0],"modes":["major"],"sectionTemplates":{}})", "style has no forms"},
        {R"({"roots":[0],"modes":["major"],"modulation":{"periods":[0]}})", "modulation periods must be positive"},
        {R"({"roots":[0],"modes":["major"],"modulation":{"step":-1}})", "modulation step must not be negative"},
        {R"({"roots":[0],"modes":["major"],"sectionTemplates":{"f":[{"name":"intro","chordBars":[0]}]}})", "chord lengths must be positive"},
        {R"({"roots":[0],"modes":["locrian"]})", "no chord vocab for mode: locrian"},
        {R"({"roots":[0],"modes":["majorPent"]})", "no chord vocab for mode: majorPent"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        std::ifstream defaults(ambient::test::fixtureStyles() + "/_defaults.json");
        std::stringstream d;
        d << defaults.rdbuf();
        folder.write("_defaults.json", d.str());
        folder.write("_templates.json", R"({"short":[{"name":"intro","frac":1,"chordBars":[2]}]})");
        folder.write("s.json", c.style);
        PlanRequest bad;
        bad.style = "s";
        bad.duration = 30;
        bad.stylesDir = folder.path();
        EXPECT_FALSE(Composer::planPiece(bad, text, error)) << c.style;
        EXPECT_EQ(error, c.error) << c.style;
    }

    PlanRequest missing = request("nope");
    EXPECT_FALSE(Composer::planPiece(missing, text, error));
    EXPECT_EQ(error, "style not found: nope");
}

TEST(AmbientComposer, GoldenPieceForTheFixtureStyle) {
    PlanRequest r;
    r.seed = 12345;
    r.style = "tiny";
    r.duration = 32.0;
    r.stylesDir = ambient::test::fixtureStyles();
    const std::string text = plan(r);
    const std::string goldenPath = ambient::test::fixtureStyles() + "/../golden_tiny.json";
    std::ifstream golden(goldenPath, std::ios::binary);
    if (!golden) {
        std::ofstream(goldenPath + ".new", std::ios::binary) << text;
        FAIL() << "no golden file; wrote " << goldenPath << ".new for review";
    }
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text, expected.str());
}

TEST(AmbientTrackReader, DefaultsClampsAndOrder) {
    GeneratedTrack track;
    std::string error;
    EXPECT_FALSE(GeneratedTrack::fromJson(parsed("[]"), track, error));
    EXPECT_EQ(error, "track JSON must be an object");

    ASSERT_TRUE(GeneratedTrack::fromJson(parsed("{}"), track, error));
    EXPECT_EQ(track.seed, 123456789u);
    EXPECT_EQ(track.tempo, 60);
    EXPECT_EQ(track.loudness, -18);
    EXPECT_EQ(track.tail, -1);
    EXPECT_EQ(track.tonic, 0);
    EXPECT_FALSE(track.looping);
    EXPECT_TRUE(track.events.empty());

    const std::string doc = R"({"seed":4294967295,"key":{"root":-1},"loop":{},
        "sections":[{"t":4,"name":"coda","energy":0.5}],
        "notes":[{"t":4,"note":200,"vel":3,"layer":"lead","gen":false},{"t":-3,"note":40},{"t":1}],
        "macros":{"warmth":[{"t":0,"v":1}],"energy":[{"t":4,"v":0.5,"shape":"step"},{"t":2,"v":0.1,"shape":"curve"}]}})";
    ASSERT_TRUE(GeneratedTrack::fromJson(parsed(doc), track, error));
    EXPECT_EQ(track.seed, 4294967295u);
    EXPECT_EQ(track.tonic, 11);
    EXPECT_TRUE(track.looping);
    EXPECT_EQ(track.xfade, 0);
    ASSERT_EQ(track.events.size(), 5u);
    EXPECT_EQ(track.events[0].type, Event::NoteOn);  // t -3 raised to 0
    EXPECT_EQ(track.events[0].time, 0.0);
    EXPECT_EQ(track.events[0].note, 40);
    EXPECT_EQ(track.events[1].type, Event::Macro);  // t 2
    EXPECT_EQ(track.events[1].flag, 2);
    EXPECT_EQ(track.events[2].type, Event::SectionMarker);  // t 4: section, note, macro
    EXPECT_EQ(track.events[2].index, 255);
    EXPECT_EQ(track.events[3].type, Event::NoteOn);
    EXPECT_EQ(track.events[3].note, 127);
    EXPECT_EQ(track.events[3].velocity, 1.0f);
    EXPECT_EQ(track.events[3].layer, 1);
    EXPECT_EQ(track.events[3].generated, 0);
    EXPECT_EQ(track.events[4].type, Event::Macro);
    EXPECT_EQ(track.events[4].flag, 1);

    ASSERT_TRUE(GeneratedTrack::fromJson(parsed(R"({"key":{"root":14},"loop":true})"), track, error));
    EXPECT_EQ(track.tonic, 2);
    EXPECT_FALSE(track.looping);
}

TEST(AmbientTrackReader, ReadsThePlannersOwnOutput) {
    const std::string text = plan(request("deep-trance", 5, 100.0));
    const JsonValue root = parsed(text);
    GeneratedTrack track;
    std::string error;
    ASSERT_TRUE(GeneratedTrack::fromJson(root, track, error));
    size_t markers = 0, notes = 0, macros = 0;
    for (const auto& e : track.events) {
        markers += e.type == Event::SectionMarker;
        notes += e.type == Event::NoteOn;
        macros += e.type == Event::Macro;
    }
    size_t points = 0;
    for (const auto& m : root.find("macros")->items) points += m.items.size();
    EXPECT_EQ(markers, root.find("sections")->items.size());
    EXPECT_EQ(notes, root.find("notes")->items.size());
    EXPECT_EQ(macros, points);
    EXPECT_EQ(track.seed, 5u);
    EXPECT_TRUE(std::is_sorted(track.events.begin(), track.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; }));
}

}  // namespace
