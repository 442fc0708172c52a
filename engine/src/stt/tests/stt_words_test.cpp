#include "stt/stt_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daw {
namespace {

constexpr float kNoTime = std::numeric_limits<float>::quiet_NaN();

struct Expected {
    std::string text;
    double start, end;
};

void expectWords(const std::vector<SttWord>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_NEAR(got[i].start, want[i].start, 1e-6) << want[i].text;
        EXPECT_NEAR(got[i].end, want[i].end, 1e-6) << want[i].text;
    }
}

TEST(SttWords, TokensBecomeWordsWithRepairedTimes) {
    struct Case {
        const char* name;
        std::vector<SttToken> tokens;
        double b;
        std::vector<Expected> want;
    };
    const Case cases[] = {
        {"missing ends fall back to the next start and the window length",
         {{" Hello", 0.0f, 0}, {" world", 0.5f, 0}}, 2.0, {{"Hello", 0.0, 0.5}, {"world", 0.5, 2.0}}},
        {"sub-word continuation without duration ends at its own time; punctuation joins",
         {{" Hel", 0.0f, 0}, {"lo", 0.2f, 0}, {" world", 0.5f, 0}, {" .", 0.9f, 0}}, 2.0,
         {{"Hello", 0.0, 0.2}, {"world.", 0.5, 0.9}}},
        {"an opening bracket joins the word after it", {{" (", 0.1f, 0}, {" hi", 0.3f, 0}, {")", 0.6f, 0}}, 2.0,
         {{"(hi)", 0.1, 0.6}}},
        {"no timestamps: starts spread from 0 in steps of m", {{" a", kNoTime, 0}, {" b", kNoTime, 0}, {" c", kNoTime, 0}},
         1.0, {{"a", 0.0, 0.01}, {"b", 0.01, 0.02}, {"c", 0.02, 1.0}}},
        {"a blank token is ignored; durations give ends", {{"   ", 0.1f, 0}, {" x", 0.2f, 0.3f}}, 1.0, {{"x", 0.2, 0.5}}},
        {"non-positive window gives nothing", {{" x", 0.0f, 0}}, 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWords(buildSttWords(c.tokens, 0.0, c.b, 0.75f), c.want);
    }
    const auto shifted = buildSttWords({{" x", 0.5f, 0.25f}}, 10.0, 2.0, 0.5f);
    ASSERT_EQ(shifted.size(), 1u);
    EXPECT_DOUBLE_EQ(shifted[0].start, 10.5);
    EXPECT_FLOAT_EQ(shifted[0].confidence, 0.5f);
    EXPECT_EQ(joinWordTexts(buildSttWords({{" a", 0, 0}, {" b", 1, 0}}, 0, 2, 1)), "a b");
}

TEST(SttWords, StabilizerCommitsSettledWordsAndRestartsMovedOnes) {
    SttWordStabilizer s;
    const std::vector<SttWord> words = {{1.0, 1.5, "hello", 0.75f}};
    auto out = s.update(0, 3.0, words, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].confidence, 0.4f) << "first seen";
    s.update(0, 3.0, words, false);
    out = s.update(0, 2.5, words, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].confidence, 1.0f) << "third hit, 1 s before the end: committed";
    EXPECT_DOUBLE_EQ(s.committedEnd(), 1.5);

    s.reset();
    s.update(0, 4.0, {{2.0, 2.5, "moved", 0.75f}}, false);
    s.update(0, 4.0, {{2.0, 2.5, "moved", 0.75f}}, false);
    out = s.update(0, 4.0, {{2.2, 2.7, "moved", 0.75f}}, false);
    EXPECT_FLOAT_EQ(out.at(0).confidence, 0.4f) << "moved by more than 0.15 s: hits restart";
    EXPECT_DOUBLE_EQ(s.committedEnd(), 0.0);

    out = s.update(0, 4.0, {{2.2, 2.7, "moved", 0.75f}, {3.0, 3.5, "late", 0.75f}}, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].confidence, 0.75f) << "a final update raises confidence";
    EXPECT_FLOAT_EQ(out[1].confidence, 0.75f);
    EXPECT_DOUBLE_EQ(s.committedEnd(), 3.5);
    out = s.update(0, 5.0, {{3.2, 3.4, "before committed end", 0.75f}, {std::nan(""), 4, "nan", 1}}, false);
    EXPECT_EQ(out.size(), 2u) << "nothing new before the committed end, nothing without times";
}

}  // namespace
}  // namespace daw
