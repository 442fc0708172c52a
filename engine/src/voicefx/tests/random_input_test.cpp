// Random and mutated input through the readers that take preset text, built with the address and
// undefined-behaviour sanitizers: nothing may read out of bounds or convert out of range, and
// whatever reads must write back stably.

#include "voicefx/engine/expression.h"
#include "voicefx/engine/json_value.h"
#include "voicefx/engine/modulation_matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using namespace qm::voicefx::engine;

namespace {

const char* const kSeeds[] = {
    R"j({"version":1,"seed":3,"nExt":4,"extBipolar":[1,0,true],"dest":[{"name":"grain.size","base":0.5,"min":0,"max":1,"tauMs":20}],
        "routes":[{"src":1,"dst":0,"amount":0.5,"curve":"expr","expr":"clamp(x*2-1, -1, 1)","custom":[0,0.5,1],"gate":"voiced"}],
        "lfo":[{"enabled":true,"shape":"tri","rateHz":2}],"env":[{"mode":"adsr"}],"seq":[{"steps":16,"values":[1,0.5]}],
        "lane":[{"keys":[{"t":0,"v":1,"ease":1}]}],"macros":[{"name":"m","value":0.5}],"x":"\u00e9\n"})j",
    R"([1e308, -1e-308, 0x1p4, "\ud83d\ude00", [[[{}]]], true, false, null, +.5e+2])",
};

std::string mutate(std::string s, std::mt19937& rng) {
    static const std::string kAlphabet = "{}[]\",:\\u0123456789.eE+-xnatrufl \t\n";
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        const char c = rng() % 4 ? kAlphabet[rng() % kAlphabet.size()] : static_cast<char>(rng() % 256);
        switch (rng() % 4) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2: s.erase(at, 1 + rng() % 4); break;
        default: s.resize(at); break;
        }
    }
    return s;
}

}  // namespace

TEST(RandomInput, JsonAndMatrixReadersStayInBoundsAndWriteBackStably) {
    std::mt19937 rng(20261218);
    auto state = std::make_unique<ModulationState>();
    int read = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string text = mutate(kSeeds[i % 2], rng);
        JsonValue v;
        if (JsonValue::parse(text, v)) {
            ++read;
            const std::string once = v.dump();
            JsonValue again;
            ASSERT_TRUE(JsonValue::parse(once, again)) << once;
            EXPECT_EQ(again.dump(), once);
        }
        std::string error;
        ModulationMatrix::fromJson(text, *state, &error);
    }
    EXPECT_GT(read, 100);
}

TEST(RandomInput, ExpressionsCompileOrRefuseAndEvaluateBounded) {
    static const std::string kTokens[] = {"x", "1", "2.5", ".", "e", "pi", "+", "-", "*", "/", "%", "^", "(", ")", ",",
                                          " ", "sin(", "pow(", "clamp(", "smoothstep(", "mod(", "1e30", "0x1F", "foo"};
    std::mt19937 rng(7);
    int compiled = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int t = 0; t < n; ++t) text += kTokens[rng() % std::size(kTokens)];
        ExpressionProgram p;
        std::string error;
        if (Expression::parse(text, p, &error)) {
            ++compiled;
            for (const float x : {-1e30f, -1.0f, 0.0f, 0.5f, 3.0f}) {
                const float y = Expression::evaluate(p, x);
                ASSERT_TRUE(y >= -64.0f && y <= 64.0f) << text << " at " << x;
            }
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(p.count(), 0);
        }
    }
    EXPECT_GT(compiled, 200);
}
