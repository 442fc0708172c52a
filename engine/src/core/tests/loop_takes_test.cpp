// Cutting a pass's clips to the punch range and into loop cycles.

#include "core/daw_engine.h"

#include <gtest/gtest.h>

namespace daw {
namespace {

EngineClip clipAt(double start, double duration) {
    EngineClip c;
    c.timelineStart = start;
    c.duration = duration;
    return c;
}

TEST(LoopTakes, PunchKeepsPiecesOfAtLeast50msWithShortFadesOnCutEnds) {
    TakeSplitSettings punch;
    punch.punchIn = 1.0;
    punch.punchOut = 2.0;
    struct Case {
        double start, duration;
        bool kept;
        double fadeIn, fadeOut;
    } cases[] = {
        {0.0, 1.04, false, 0, 0},      // 40 ms inside: dropped
        {0.0, 1.06, true, 0.005, 0},   // 60 ms inside: cut at its start
        {1.94, 1.0, true, 0, 0.005},   // cut at its end
        {1.2, 0.5, true, 0, 0},        // inside: untouched
    };
    for (const auto& c : cases) {
        TakeList takes;
        DawEngine::splitLoopTakes(takes, {clipAt(c.start, c.duration)}, punch);
        ASSERT_EQ(takes.entries.size(), c.kept ? 1u : 0u) << c.start;
        if (!c.kept) continue;
        const EngineClip& piece = takes.entries[0].clip;
        EXPECT_GE(piece.timelineStart, 1.0);
        EXPECT_LE(piece.timelineStart + piece.duration, 2.0 + 1e-12);
        EXPECT_DOUBLE_EQ(piece.fadeIn.length, c.fadeIn) << c.start;
        EXPECT_DOUBLE_EQ(piece.fadeOut.length, c.fadeOut) << c.start;
        EXPECT_DOUBLE_EQ(piece.sourceOffset, piece.timelineStart - c.start);
        EXPECT_EQ(takes.entries[0].cycle, -1);
    }
}

TEST(LoopTakes, ALoopPassBecomesOneTakePerCycleAndTheLastFullOneIsChosen) {
    TakeSplitSettings loop;
    loop.loop = true;
    loop.loopStart = 2.0;
    loop.loopEnd = 4.0;
    // Starts half a second before the loop (cycle 0) and runs 3.4 loop lengths.
    const EngineClip pass = clipAt(1.5, 0.5 + 3.4 * 2.0);
    TakeList takes;
    DawEngine::splitLoopTakes(takes, {pass}, loop);
    EXPECT_EQ(takes.cycles, 4);
    ASSERT_EQ(takes.entries.size(), 4u);
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(takes.entries[static_cast<std::size_t>(i)].cycle, i);
        // Every cycle lies over the first one; the part before the loop start is not a take.
        EXPECT_DOUBLE_EQ(takes.entries[static_cast<std::size_t>(i)].clip.timelineStart, 2.0);
    }
    EXPECT_NEAR(takes.entries[3].clip.duration, 0.8, 1e-9);
    EXPECT_DOUBLE_EQ(takes.spanStart, 2.0);
    EXPECT_DOUBLE_EQ(takes.spanEnd, 4.0);

    loop.keepAllCycles = true;
    DawEngine::splitLoopTakes(takes, {pass}, loop);
    std::vector<float> weights;
    for (const auto& e : takes.entries) weights.push_back(e.weight);
    EXPECT_EQ(weights, (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f})) << "cycle 3 covers 0.4 of the loop";

    loop.keepAllCycles = false;
    loop.keepUnchosenCycles = false;
    DawEngine::splitLoopTakes(takes, {pass}, loop);
    ASSERT_EQ(takes.entries.size(), 1u);
    EXPECT_EQ(takes.entries[0].cycle, 2);
}

TEST(LoopTakes, EnvelopesAreRebuiltOverTheKeptStretchWithoutDuplicatePoints) {
    EngineClip clip = clipAt(0.0, 4.0);
    clip.volumeEnvelope = {{0.0, -10.0f}, {1.0, 0.0f}, {2.0, -20.0f}, {3.0, -20.0f}};
    EngineClip piece;
    ASSERT_TRUE(clip.sliceTo(1.0, 2.5, piece));
    ASSERT_EQ(piece.volumeEnvelope.size(), 3u) << "the points at the cuts are replaced by the end points";
    EXPECT_DOUBLE_EQ(piece.volumeEnvelope[0].seconds, 0.0);
    EXPECT_FLOAT_EQ(piece.volumeEnvelope[0].value, 0.0f);
    EXPECT_DOUBLE_EQ(piece.volumeEnvelope[1].seconds, 1.0);
    EXPECT_FLOAT_EQ(piece.volumeEnvelope[1].value, -20.0f);
    EXPECT_DOUBLE_EQ(piece.volumeEnvelope[2].seconds, 1.5);
    EXPECT_FLOAT_EQ(piece.volumeEnvelope[2].value, -20.0f);
    EXPECT_TRUE(piece.panEnvelope.empty());
}

}  // namespace
}  // namespace daw
