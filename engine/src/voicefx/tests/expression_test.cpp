#include "voicefx/engine/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using qm::voicefx::engine::Expression;
using qm::voicefx::engine::ExpressionProgram;

namespace {

std::string nestedSum(int parentheses) {
    std::string s;
    for (int i = 0; i < parentheses; ++i) s += "1+(";
    s += "1+1";
    s += std::string(static_cast<std::size_t>(parentheses), ')');
    return s;
}

std::string sumOfX(int terms) {
    std::string s = "x";
    for (int i = 1; i < terms; ++i) s += "+x";
    return s;
}

}  // namespace

TEST(Expression, CompilesAndEvaluates) {
    const struct {
        std::string text;
        float x;
        int steps;
        float value;
    } cases[] = {
        {"x", 0.25f, 1, 0.25f},
        {"2*x+1", 3, 5, 7},
        {"2^3^2 / 16", 0, 7, 32},
        {"-2^2", 0, 4, -4},
        {"2^-1", 0, 4, 0.5f},
        {"SIN(X) + PI", 0, 4, 3.1415927f},
        {"1/0", 0, 3, 0},
        {"mod(1, 0)", 0, 3, 0},
        {"7 % 3", 0, 3, 1},
        {"exp(100)", 0, 2, 64},
        {"log(0)", 0, 2, std::log(1e-9f)},
        {"clamp(x, 1, 0)", 1.5f, 4, 1},
        {"clamp(x, 0, 1)", -0.5f, 4, 0},
        {"smoothstep(0, 1, x)", 0.5f, 4, 0.5f},
        {"mix(0, 10, x) - step(x, 0.5) + sign(-x) + round(-2.5) + fract(1.25)", 0.25f, 19, 2.5f - 1 - 1 - 3 + 0.25f},
        {"min(x, 3) * max(x, 1) + sqrt(-4) + abs(-1) + floor(1.5) + ceil(1.5)", 2, 21, 4 + 2 + 1 + 1 + 2},
        {"e", 0, 1, 2.7182817f},
        {"0x10 + .5", 0, 3, 16.5f},
        {nestedSum(14), 0, 31, 16},
        {sumOfX(24), 1, 47, 24},
        {std::string(79, ' ') + "x" + std::string(80, ' '), 2, 1, 2},
    };
    for (const auto& c : cases) {
        ExpressionProgram p;
        std::string error;
        ASSERT_TRUE(Expression::parse(c.text, p, &error)) << c.text << ": " << error;
        EXPECT_EQ(p.count(), c.steps) << c.text;
        EXPECT_FLOAT_EQ(Expression::evaluate(p, c.x), c.value) << c.text;
    }
}

TEST(Expression, RefusesWithTheFirstMessage) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "empty or too long"},
        {std::string(161, '1'), "empty or too long"},
        {"x+", "unexpected end"},
        {"x)", "unexpected character"},
        {"x $", "unexpected character"},
        {"(x", "missing )"},
        {"min(x, 1", "missing )"},
        {"min(x; 1)", "missing )"},
        {"foo", "unknown name"},
        {"foo(x)", "unknown function"},
        {"sin()", "function needs arguments"},
        {"min(x)", "wrong number of arguments"},
        {".", "bad number"},
        {nestedSum(15), "expression too deep"},
        {sumOfX(25), "expression too long"},
    };
    for (const auto& c : cases) {
        ExpressionProgram p;
        ASSERT_TRUE(Expression::parse("x+1", p));
        std::string error;
        EXPECT_FALSE(Expression::parse(c.text, p, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
        EXPECT_TRUE(p == ExpressionProgram{}) << "a failed compile leaves no partial program: " << c.text;
    }
}

TEST(Expression, EvaluationStaysFiniteAndBounded) {
    ExpressionProgram p;
    ASSERT_TRUE(Expression::parse("x*x*x", p));
    EXPECT_EQ(Expression::evaluate(p, 1e30f), 0.0f) << "infinity becomes 0";
    EXPECT_EQ(Expression::evaluate(p, -10.0f), -64.0f);
    EXPECT_EQ(Expression::evaluate(p, NAN), 0.0f);
    ExpressionProgram empty;
    EXPECT_EQ(Expression::evaluate(empty, 5.0f), 0.0f);
}
