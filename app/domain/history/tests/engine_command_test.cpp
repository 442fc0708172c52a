#include "history/engine_command.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using namespace qm::history;

TEST(EngineCommand, EqualityIgnoresOrderAndHashesAlike) {
    const EngineCommand a("C2S_DeleteClip", {{"trackIndex", std::int64_t{2}}, {"clipId", std::int64_t{17}}});
    const EngineCommand b("C2S_DeleteClip", {{"clipId", std::int64_t{17}}, {"trackIndex", std::int64_t{2}}});
    const EngineCommand c("C2S_DeleteClip", {{"clipId", std::int64_t{17}}, {"trackIndex", std::int64_t{2}}, {"x", true}});
    const EngineCommand d("C2S_DeleteClip", {{"trackIndex", 2.0}, {"clipId", std::int64_t{17}}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(c == a);
    EXPECT_EQ(a, d) << "a whole number equals the same real";
    EXPECT_EQ(a.hash(), d.hash());
    std::unordered_set<EngineCommand, EngineCommandHash> set{a, b, d};
    EXPECT_EQ(set.size(), 1u);

    EXPECT_TRUE(std::holds_alternative<std::monostate>(a["missing"]));
    EXPECT_EQ(a.text(), "C2S_DeleteClip({trackIndex: 2, clipId: 17})");
    EXPECT_EQ(Cmd::moveClip(1, 3, 2.0).text(), "C2S_MoveClip({trackIndex: 1, clipId: 3, newTimelineStart: 2.0})");
    EXPECT_EQ(Cmd::setTrackName(0, "Vox").text(), "C2S_SetTrackName({trackIndex: 0, name: Vox})");
}

TEST(EngineCommand, BuildersUseTheWireOrder) {
    const auto x = Cmd::crossfadeClips(1, 5, 6, 0.25);
    ASSERT_EQ(x.fields().size(), 5u);
    EXPECT_EQ(x.fields()[4].first, "fadeType");
    EXPECT_EQ(std::get<std::string>(x["fadeType"]), "equal_power");
    EXPECT_EQ(Cmd::armTrack(3), Cmd::armTrack(3));
    const auto range = Cmd::deleteTimeRange(2, 1.0, 2.5, true);
    std::vector<std::string> keys;
    for (const auto& f : range.fields()) keys.push_back(f.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"trackIndex", "startSeconds", "endSeconds", "rippleEnabled"}));
    EXPECT_EQ(std::get<std::int64_t>(Cmd::setClipVolumeEnvelopePoint(0, 1, Cmd::kAddPoint, 0, 0)["pointIndex"]), 4294967295LL);
}

}  // namespace
