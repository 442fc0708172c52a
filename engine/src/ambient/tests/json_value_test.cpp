#include "ambient/json_value.h"

#include <gtest/gtest.h>

#include <string>

using ambient::JsonValue;

namespace {

struct ParseCase {
    std::string text;
    const char* error;  // nullptr: parses
};

TEST(AmbientJson, ReportsTheFirstProblem) {
    const std::string deep65 = std::string(65, '[') + std::string(65, ']');
    const std::string deep66 = std::string(66, '[') + std::string(66, ']');
    const ParseCase cases[] = {
        {"", "unexpected end"},
        {" \t\r\n", "unexpected end"},
        {"[1,]", "unexpected character"},
        {"{\"a\":1,}", "expected key"},
        {"{\"a\" 1}", "expected ':'"},
        {"{\"a\":1 \"b\"}", "expected ',' or '}'"},
        {"[1 2]", "expected ',' or ']'"},
        {deep65, nullptr},
        {deep66, "too deep"},
        {"truex", "trailing characters"},
        {"[truex]", "expected ',' or ']'"},
        {"01", nullptr},
        {"-", "bad number"},
        {"1e", "trailing characters"},
        {"\"abc", "unterminated string"},
        {"\"abc\\", "unterminated string"},
        {"\"\\u12g4\"", "bad \\u escape"},
        {"\"\\u12\"", "bad \\u escape"},
        {"\xEF\xBB\xBF{}", "unexpected character"},
        {"// c\n{}", "unexpected character"},
        {"'a'", "unexpected character"},
        {" {\"a\": [true, false, null, -1.5e2, \"x\"]} ", nullptr},
    };
    for (const auto& c : cases) {
        JsonValue v;
        std::string error;
        const bool ok = ambient::parseJson(c.text, v, error);
        if (c.error) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text << ": " << error;
        }
    }
}

TEST(AmbientJson, ReadsValuesNumbersAndEscapes) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(ambient::parseJson("01", v, error));
    EXPECT_EQ(v.number, 1.0);

    ASSERT_TRUE(ambient::parseJson(R"("\ud83d\ude00|\u00e9|\u0000|\q\/")", v, error));
    EXPECT_EQ(v.text, std::string("\xF0\x9F\x98\x80|\xC3\xA9|") + std::string(1, '\0') + "|q/");

    // A number is converted from at most 40 bytes; the rest fails at the next step.
    const std::string longNumber = "1" + std::string(44, '0');
    EXPECT_FALSE(ambient::parseJson(longNumber, v, error));
    EXPECT_EQ(error, "trailing characters");
    ASSERT_TRUE(ambient::parseJson("[" + longNumber.substr(0, 40) + "]", v, error));
    EXPECT_EQ(v.items[0].number, 1e39);

    ASSERT_TRUE(ambient::parseJson(R"({"a":1,"b":{"c":2},"a":3})", v, error));
    ASSERT_EQ(v.keys.size(), 3u);
    EXPECT_EQ(v.find("a")->number, 1.0);
    EXPECT_EQ(v.find("b")->find("c")->number, 2.0);
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(v.find("b")->find("c")->find("x"), nullptr);
}

TEST(AmbientJson, EscapesTextForOutput) {
    EXPECT_EQ(ambient::jsonEscape("a\"b\\c\td\ne\rf\x01g\xC3\xA9"), "\"a\\\"b\\\\c\\td\\ne\\rf\\u0001g\xC3\xA9\"");
    EXPECT_EQ(ambient::jsonEscape(""), "\"\"");
}

}  // namespace
