// The spoken-word search and the controller that steps through its matches.

#include "projects/find_spoken.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::projects;
namespace proto = qm::protocol;

proto::ClipDto clipAt(std::uint64_t id, double start) {
    proto::ClipDto c;
    c.id = id;
    c.timelineStart = start;
    return c;
}

SpokenTranscripts transcripts(std::map<std::int64_t, std::vector<std::string>> words) {
    SpokenTranscripts out;
    for (auto& [id, list] : words)
        for (auto& w : list) {
            proto::ClipTranscriptWordDto d;
            d.text = w;
            out[id].push_back(d);
        }
    return out;
}

std::vector<std::uint64_t> ids(const std::vector<proto::ClipDto>& clips) {
    std::vector<std::uint64_t> out;
    for (const auto& c : clips) out.push_back(c.id);
    return out;
}

TEST(FindClipsBySpokenWords, Matches) {
    const std::vector<proto::ClipDto> clips{clipAt(1, 9.0), clipAt(2, 3.0), clipAt(3, 1.0), clipAt(4, 0.0), clipAt(5, 2.0)};
    const auto t = transcripts({{1, {"Hello,", "World"}}, {2, {"hello"}}, {3, {"Café"}}, {4, {}}, {5, {"a"}}});
    const struct {
        const char* query;
        bool exact;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {"hello world", false, {1, 2}},     // two words beat one, then timeline order
        {"  ", false, {}},                  // blank
        {"café", false, {3, 5}},            // é is a separator: caf matches caf (and the token a)
        {"cat", false, {5}},                // the one-letter token a sits in cat
        {"?!", false, {}},                  // no query words
        {"hello world", true, {1}},         // a whole-word phrase
        {"HELLO", true, {2, 1}},            // exact ties step in timeline order
        {"lo, wor", true, {1}},             // the plain joined text
    };
    for (const auto& c : cases) EXPECT_EQ(ids(findClipsBySpokenWords(clips, t, c.query, c.exact)), c.expected) << c.query << " exact " << c.exact;
}

TEST(FindSpokenController, StepsAndRemembers) {
    std::vector<std::int64_t> selected;
    std::vector<proto::ClipDto> found{clipAt(4, 1.0), clipAt(8, 2.0)};
    int searches = 0;
    FindSpokenController c([&](const std::string&, bool) {
        ++searches;
        return found;
    }, [&](std::int64_t id) { selected.push_back(id); });
    EXPECT_EQ(c.status(), kFindSpokenPrompt);
    c.find("  ", false);
    EXPECT_EQ(c.status(), "Please enter search words.");
    c.next("", false);
    EXPECT_EQ(searches, 0);
    c.find(" hi ", false);
    EXPECT_EQ(c.status(), "Match 1 of 2");
    EXPECT_TRUE(c.navigable());
    c.next("something else", false);
    c.next("x", false);
    c.previous("x", false);
    EXPECT_EQ(selected, (std::vector<std::int64_t>{4, 8, 4, 8}));
    EXPECT_EQ(searches, 1) << "stepping does not search again";

    FindSpokenMemory memory;
    c.saveTo(memory);
    FindSpokenController reopened([&](const std::string&, bool) { return std::vector<proto::ClipDto>{}; }, [&](std::int64_t id) { selected.push_back(id); });
    reopened.restore(memory);
    EXPECT_EQ(reopened.status(), "Match 2 of 2");
    reopened.next("x", false);
    EXPECT_EQ(selected.back(), 4) << "next continues from the last match";

    found = {clipAt(6, 0.0)};
    c.find("one", false);
    EXPECT_EQ(c.status(), "Match 1 of 1");
    EXPECT_FALSE(c.navigable());
    found = {};
    c.find("none", false);
    EXPECT_EQ(c.status(), "No matching spoken words found.");
    EXPECT_EQ(c.index(), -1);
}

}  // namespace
