#include "timeline/instrument_track.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

TEST(InstrumentTrack, DecodesTolerantlyAndWritesBack) {
    EXPECT_FALSE(InstrumentTrack::decode(""));
    EXPECT_FALSE(InstrumentTrack::decode("[]"));
    const auto empty = InstrumentTrack::decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->encode(), R"({"version":1,"style":"","seed":0,"noteClips":[],"automationClips":[],"lanes":[]})");

    const auto t = InstrumentTrack::decode(R"({"custom":{"a":1},"version":7,"seed":12.9,"noteClips":[
        {"id":2,"muteGenerated":"yes","notes":[{"t":2,"note":200},{"t":1,"note":-3,"vel":1.7},{"t":0,"note":"x"}]}],
        "lanes":[{"param":5},{"param":"bend"}]})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->seed, 12);
    ASSERT_EQ(t->noteClips.size(), 1u);
    const auto& notes = t->noteClips[0].notes;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, 0);
    EXPECT_EQ(notes[0].velocity, 1.0);
    EXPECT_EQ(notes[1].note, 127);
    EXPECT_EQ(notes[1].velocity, 0.8);
    EXPECT_EQ(notes[1].layer, NoteLayer::pad);
    EXPECT_FALSE(t->noteClips[0].muteGenerated);
    ASSERT_EQ(t->lanes.size(), 1u);
    EXPECT_TRUE(t->lanes[0].points.empty());
    const std::string encoded = t->encode();
    EXPECT_EQ(encoded.rfind(R"({"custom":{"a":1},"version":1,)", 0), 0u) << encoded;

    EXPECT_FALSE(InstrumentTrack::decode(R"({"seed":"1"})"));
    EXPECT_FALSE(InstrumentTrack::decode(R"({"noteClips":[{"notes":[{"note":1,"layer":3}]}]})"));
    EXPECT_FALSE(InstrumentTrack::decode(R"({"lanes":[{"param":"bend","points":[{"t":"x"}]}]})"));
}

TEST(InstrumentTrack, TakeFormRoundTrip) {
    NoteClip clip;
    clip.duration = 8;
    clip.notes = {{0, 1, 60, 0.5, NoteLayer::bass, true}, {1, 1, 62, 0.5, NoteLayer::melody, false}};
    AutomationClip automation;
    automation.lanes = {{"macro.energy", {{0, 0.5, AutoShape::linear}}}, {"bend", {{0, 0, AutoShape::step}}}, {"bend", {{1, 1, AutoShape::curve}}}};
    clip.muteGenerated = true;
    const std::string take = clip.toEventJson(&automation);
    const auto back = NoteClip::fromEventJson(take);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->notes.size(), 1u) << "generated notes are left out while muted";
    const auto lanes = AutomationClip::fromEventJson(take);
    ASSERT_TRUE(lanes);
    ASSERT_EQ(lanes->lanes.size(), 2u);
    EXPECT_EQ(lanes->lanes[1].points.size(), 2u) << "two bend lanes write one list";
    clip.muteGenerated = false;
    EXPECT_EQ(NoteClip::fromEventJson(clip.toEventJson(nullptr))->notes.size(), 2u);

    const auto sparse = AutomationClip::fromEventJson(R"({"macros":{"space":[]},"cc":{"1":[]},"bend":[]})");
    ASSERT_EQ(sparse->lanes.size(), 1u);
    EXPECT_EQ(sparse->lanes[0].param, "macro.space");
}

TEST(InstrumentTrack, EvaluatesAutomation) {
    EXPECT_EQ(evaluateParamAutomation({}, 1, 0.7), 0.7);
    EXPECT_EQ(evaluateParamAutomation({{2, 0.3}}, 9, 0), 0.3);
    const std::vector<ParamAutomationPoint> curve{{0, 0, AutoShape::curve}, {2, 1, AutoShape::linear}};
    EXPECT_DOUBLE_EQ(evaluateParamAutomation(curve, 1, 0), 0.5);
    const std::vector<ParamAutomationPoint> same{{1, 0.2}, {1, 0.9}};
    EXPECT_DOUBLE_EQ(evaluateParamAutomation(same, 1, 0), 0.2);
    EXPECT_DOUBLE_EQ(evaluateParamAutomation(same, 1.5, 0), 0.9);
    const std::vector<ParamAutomationPoint> step{{0, 0.1, AutoShape::step}, {2, 1}};
    EXPECT_DOUBLE_EQ(evaluateParamAutomation(step, 1.9, 0), 0.1);
}

}  // namespace
