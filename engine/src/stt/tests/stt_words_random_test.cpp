// Random token lists through the word assembly and the stabiliser, built with the address and
// undefined-behaviour sanitizers; the loop runs for about three seconds.

#include "stt/stt_words.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace daw {
namespace {

constexpr float kNoTime = std::numeric_limits<float>::quiet_NaN();

// Hostile token lists (null-like empty texts, NaN, huge and negative times) never break the
// ordering the callers rely on. Run under the sanitizers in the sanitized build.
TEST(SttWords, RandomTokenListsKeepOrderedFiniteWords) {
    std::mt19937 rng(7);
    const float specials[] = {kNoTime, std::numeric_limits<float>::infinity(), -1e30f, 1e30f, -0.0f, 3.0f};
    const char* texts[] = {"", " ", " a", "b", " .", "(", " \xc3\xa9", "\t", ")", " word"};
    SttWordStabilizer s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 2000 || std::chrono::steady_clock::now() < end; ++round) {
        std::vector<SttToken> tokens(rng() % 12);
        for (auto& t : tokens) {
            t.text = texts[rng() % 10];
            t.timestamp = rng() % 4 == 0 ? specials[rng() % 6] : static_cast<float>(rng() % 1000) / 100.0f;
            t.duration = rng() % 4 == 0 ? specials[rng() % 6] : static_cast<float>(rng() % 100) / 100.0f;
        }
        const double b = 0.5 + rng() % 10;
        const auto words = buildSttWords(tokens, 1.0, b, 0.75f);
        for (std::size_t i = 0; i < words.size(); ++i) {
            ASSERT_TRUE(std::isfinite(words[i].start) && std::isfinite(words[i].end));
            ASSERT_LT(words[i].start, words[i].end);
            ASSERT_GE(words[i].start, 1.0);
            if (i > 0) {
                ASSERT_GT(words[i].start, words[i - 1].start);
            }
        }
        s.update(1.0, 1.0 + b, words, rng() % 5 == 0);
        if (round % 50 == 0) s.reset();
    }
}

}  // namespace
}  // namespace daw
