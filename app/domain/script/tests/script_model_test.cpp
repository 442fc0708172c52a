#include "script/script_model.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::script;

TEST(ScriptModel, SegmentsAndCues) {
    const ScriptSegment a{1, "Hello there", 2};
    EXPECT_FALSE(a == (ScriptSegment{1, "Hello there", 3}));
    const auto longer = a.copyWith("Hello there, friend", 4);
    EXPECT_EQ(longer.wordCount, 2);
    EXPECT_EQ(longer.id, 4);
    EXPECT_EQ(a.toString(), "ScriptSegment(1, \"Hello there\", 2)");

    const auto pause = ScriptCue::make(ScriptCueType::pause, "[pause 2s]", "pause 2s");
    EXPECT_EQ(pause.icon, "\xE2\x8F\xB1\xEF\xB8\x8F") << "stopwatch and the variation selector";
    auto bare = pause;
    bare.icon = "\xE2\x8F\xB1";
    EXPECT_FALSE(pause == bare);
}

TEST(ScriptModel, IdentifiersAndTexts) {
    EXPECT_EQ(identifier(FormatType::streamOfConsciousness), "stream-of-consciousness");
    EXPECT_EQ(identifier(IntensityTier::darkHorror), "dark-horror");
    EXPECT_EQ(enumText(ScriptCueType::pause), "ScriptCueType.pause");
    EXPECT_EQ(enumText(POVType::thirdPersonLimited), "POVType.thirdPersonLimited");
    EXPECT_EQ(fromOrientationTypeIdentifier("gay-mlm"), OrientationType::gayMlm);
    EXPECT_FALSE(fromGenderTypeIdentifier("other"));
}

}  // namespace
