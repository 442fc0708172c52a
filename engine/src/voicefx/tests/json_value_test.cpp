#include "voicefx/engine/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using qm::voicefx::engine::JsonValue;

namespace {

std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(JsonValue, DumpGivesBackWhatWasRead) {
    const std::string text = R"({"a":[true,null,"x\n"],"b":1.5})";
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse(text, v));
    EXPECT_EQ(v.dump(), text);
    EXPECT_TRUE(v.copy() == v);
}

TEST(JsonValue, WholeDocumentsAndNestingDepth) {
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse("  {\"k\": 1}  ", v));
    EXPECT_FALSE(JsonValue::parse("{\"k\": 1} x", v));
    EXPECT_TRUE(JsonValue::parse(nested(33, ""), v));
    EXPECT_FALSE(JsonValue::parse(nested(33, "1"), v));
    EXPECT_FALSE(JsonValue::parse(nested(34, ""), v));
    for (const char* bad : {"[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "\"open", "\"x\\", "nul", "nullx", "nan", "", "[", "-"})
        EXPECT_FALSE(JsonValue::parse(bad, v)) << bad;
}

TEST(JsonValue, LenientStringsAndNumbers) {
    const struct {
        const char* text;
        std::string bytes;
    } strings[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xED\xA0\xBD\xED\xB8\x80"},
        {R"("\q\/\"")", "q/\""},
        {R"("\u00zz")", std::string(1, '\0')},
    };
    for (const auto& c : strings) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(c.text, v)) << c.text;
        EXPECT_EQ(v.text, c.bytes) << c.text;
    }
    const struct {
        const char* text;
        double number;
    } numbers[] = {{"+5", 5}, {".5", 0.5}, {"0x1F", 31}, {"-2e3", -2000}, {"inf", INFINITY}, {"-Infinity", -INFINITY},
                   {"1e999", INFINITY}, {"1e-999", 0}, {"\v7", 7}};
    for (const auto& c : numbers) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(c.text, v)) << c.text;
        EXPECT_EQ(v.kind, JsonValue::Number);
        EXPECT_EQ(v.number, c.number) << c.text;
    }
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse("[01]", v));
    ASSERT_EQ(v.items.size(), 1u);
    EXPECT_EQ(v.items[0].number, 1.0);
    EXPECT_FALSE(JsonValue::parse("0x", v)) << "the x is left behind the 0";
}

TEST(JsonValue, LookupsTakeTheFirstMemberAndOnlyFiniteNumbers) {
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse(R"({"k":1,"k":2,"s":"3","i":inf,"n":4})", v));
    EXPECT_EQ(v.members.size(), 5u);
    ASSERT_NE(v.find("k"), nullptr);
    EXPECT_EQ(v.find("k")->number, 1.0);
    EXPECT_EQ(v.find("K"), nullptr);
    EXPECT_EQ(v.numberOr("s", 9), 9);
    EXPECT_EQ(v.numberOr("i", 9), 9);
    EXPECT_EQ(v.numberOr("n", 9), 4);
    EXPECT_EQ(v.numberOr("missing", 9), 9);
    EXPECT_EQ(v.find("k")->find("k"), nullptr);
    EXPECT_EQ(v.extraMembersText({"k", "n"}), R"("s":"3","i":0)");
    EXPECT_EQ(v.extraMembersText({"k", "s", "i", "n"}), "");
}

TEST(JsonValue, WritesNumbersAndControlBytes) {
    const struct {
        double number;
        const char* text;
    } numbers[] = {{NAN, "0"}, {INFINITY, "0"}, {0.5, "0.5"}, {0.00001, "1e-05"}, {static_cast<double>(0.1f), "0.100000001"},
                   {1234567890.0, "1.23456789e+09"}, {-3, "-3"}};
    for (const auto& c : numbers) {
        JsonValue n;
        n.kind = JsonValue::Number;
        n.number = c.number;
        EXPECT_EQ(n.dump(), c.text);
    }
    std::string out;
    JsonValue::writeEscaped(out, "\x01\b\t\"\\/\x7f\xc3\xa9");
    std::string expected = R"("\u0001\u0008\t\"\\/)";
    expected += "\x7f\xc3\xa9\"";
    EXPECT_EQ(out, expected);
}
