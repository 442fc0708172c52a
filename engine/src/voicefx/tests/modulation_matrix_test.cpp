#include "voicefx/engine/modulation_matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qm::voicefx::engine;

namespace {

std::string manyObjects(const char* key, int n) {
    std::string s = std::string("{\"") + key + "\":[";
    for (int i = 0; i < n; ++i) s += i ? ",{}" : "{}";
    return s + "]}";
}

std::unique_ptr<ModulationState> read(const std::string& text) {
    auto s = std::make_unique<ModulationState>();
    std::string error;
    EXPECT_TRUE(ModulationMatrix::fromJson(text, *s, &error)) << text << ": " << error;
    return s;
}

}  // namespace

TEST(ModulationMatrix, EmptyDocumentGivesAFreshState) {
    const auto fresh = std::make_unique<ModulationState>();
    EXPECT_TRUE(*read("{}") == *fresh);
    EXPECT_TRUE(*read(R"({"dest":{"name":"dryLevel"},"nExt":"7"})") == *fresh) << "wrong kinds count as missing";
}

TEST(ModulationMatrix, SeedsKeepTheirLow32Bits) {
    const struct {
        const char* text;
        std::int32_t seed;
    } cases[] = {{R"({"seed":4294967297})", 1}, {R"({"seed":-1})", -1}, {R"({"seed":3000000000.7})", -1294967296},
                 {R"({"seed":1e300})", 0}, {R"({"seed":"7"})", 1}};
    for (const auto& c : cases) EXPECT_EQ(read(c.text)->seed, c.seed) << c.text;
}

TEST(ModulationMatrix, RefusalsLeaveTheStateUntouched) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"[1", "malformed JSON"},
        {"[]", "malformed JSON"},
        {"{} x", "malformed JSON"},
        {manyObjects("dest", 129), "too many destinations or routes"},
        {manyObjects("routes", 129), "too many destinations or routes"},
        {R"({"nExt":96.5})", "bad nExt"},
        {R"({"nExt":-1})", "bad nExt"},
    };
    for (const auto& c : cases) {
        auto state = std::make_unique<ModulationState>();
        state->seed = 42;
        std::string error;
        EXPECT_FALSE(ModulationMatrix::fromJson(c.text, *state, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(state->seed, 42);
    }
    EXPECT_EQ(read(manyObjects("dest", 128))->destinationCount, 128);
    EXPECT_EQ(read(R"({"nExt":96})")->nExt, 96);
}

TEST(ModulationMatrix, RoutesCurvesAndExtras) {
    const auto s = read(R"({"seed":7,"nExt":3.9,"extBipolar":[1,0,true,"x"],"top":[1],
        "dest":[{"name":"grain.size","base":0.5,"tauMs":5,"hint":"a"},3],
        "routes":[{"src":2,"curve":"expr","expr":"x*x","k":[1,2],"note":"n"},
                  {"curve":"expr","expr":"x*"},
                  {"curve":"cubic","enabled":1,"gate":"phrase","custom":[0.5,"x"],"steps":1e20},
                  {"enabled":false,"src":-3e10}]})");
    EXPECT_EQ(s->seed, 7);
    EXPECT_EQ(s->nExt, 3);
    EXPECT_TRUE(s->externalBipolar[0] && !s->externalBipolar[1] && s->externalBipolar[2] && !s->externalBipolar[3]);
    EXPECT_EQ(s->extras, R"("top":[1])");
    ASSERT_EQ(s->destinationCount, 2);
    EXPECT_EQ(s->destinations[0].name, "grain.size");
    EXPECT_EQ(s->destinations[0].base, 0.5f);
    EXPECT_EQ(s->destinations[0].tauMs, 5.0f);
    EXPECT_EQ(s->destinations[0].extras, R"("hint":"a")");
    EXPECT_TRUE(s->destinations[1] == MatrixDestination{});
    ASSERT_EQ(s->routeCount, 4);
    EXPECT_EQ(s->routes[0].curve, RouteCurve::Expr);
    EXPECT_EQ(s->routes[0].expression.count(), 3);
    EXPECT_EQ(s->routes[0].source, 2);
    EXPECT_EQ(s->routes[0].extras, R"("k":[1,2],"note":"n")");
    EXPECT_EQ(s->routes[1].curve, RouteCurve::Linear);
    EXPECT_EQ(s->routes[1].expressionText, "");
    EXPECT_EQ(s->routes[1].expression.count(), 0);
    EXPECT_EQ(s->routes[2].curve, RouteCurve::Linear);
    EXPECT_TRUE(s->routes[2].enabled);
    EXPECT_EQ(s->routes[2].gate, RouteGate::Phrase);
    EXPECT_EQ(s->routes[2].custom[0], 0.5f);
    EXPECT_EQ(s->routes[2].custom[1], 0.0f);
    EXPECT_EQ(s->routes[2].custom[7], 1.0f);
    EXPECT_EQ(s->routes[2].steps, 2147483647) << "an out-of-range number is limited to the field's range";
    EXPECT_FALSE(s->routes[3].enabled);
    EXPECT_EQ(s->routes[3].source, -2147483647 - 1);
}

TEST(ModulationMatrix, ModulatorsAndTheirLimits) {
    const auto s = read(R"({"lfo":[{"enabled":true,"shape":"sh","rateHz":2},{},{},{},{},{},{},{},{"enabled":true}],
        "lfo":[{"shape":"saw"}],
        "env":[{"mode":"adsr"},{"mode":"odd","x":1}],
        "seq":[{"steps":0},{"steps":40,"values":[0.5,"a"],"probs":[0.25]},{},{},{"enabled":true}],
        "lane":[{"keys":[{"t":1,"v":0.5,"ease":5},7,{"ease":-1}]}],
        "macros":[{"name":"m","value":1.5},{},{},{},{},{},{},{},{"name":"ninth"}]})");
    EXPECT_TRUE(s->lfos[0].enabled);
    EXPECT_EQ(s->lfos[0].shape, LfoShape::SampleHold);
    EXPECT_EQ(s->lfos[0].rateHz, 2.0f);
    EXPECT_EQ(s->envelopes[0].mode, EnvelopeMode::Adsr);
    EXPECT_EQ(s->envelopes[1].mode, EnvelopeMode::Follower);
    EXPECT_EQ(s->envelopes[1].extras, R"("x":1)");
    EXPECT_EQ(s->sequencers[0].steps, 1);
    EXPECT_EQ(s->sequencers[1].steps, 32);
    EXPECT_EQ(s->sequencers[1].values[0], 0.5f);
    EXPECT_EQ(s->sequencers[1].values[1], 0.0f);
    EXPECT_EQ(s->sequencers[1].probabilities[0], 0.25f);
    EXPECT_EQ(s->sequencers[1].probabilities[1], 1.0f);
    EXPECT_FALSE(s->sequencers[3].enabled);
    EXPECT_EQ(s->lanes[0].keyCount, 3);
    EXPECT_EQ(s->lanes[0].keys[0].ease, 2);
    EXPECT_EQ(s->lanes[0].keys[0].v, 0.5f);
    EXPECT_EQ(s->lanes[0].keys[2].ease, 0);
    EXPECT_EQ(s->macros[0].name, "m");
    EXPECT_EQ(s->macros[0].value, 1.5f) << "kept as read; limited only when installed";
    EXPECT_EQ(s->macros[7].name, "");

    const auto copy = std::make_unique<ModulationState>();
    ModulationState::assign(*copy, *s);
    EXPECT_TRUE(*copy == *s);
}
