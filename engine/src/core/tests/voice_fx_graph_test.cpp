// The engine's graph holds a real voice effects node on every track strip, and the graph thread
// of the null device renders one that the test switched on.
#include "core/daw_engine.h"
#include "core/engine_graph.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <set>

namespace daw {

TEST(VoiceFxGraph, EveryTrackStripHoldsANodeThatTheGraphThreadRenders) {
    DawEngine engine{true};
    ASSERT_TRUE(test::startHeadless(engine, 256, 48000.0));
    EngineGraph& g = engine.engineGraph();
    std::set<const VoiceFxNode*> nodes;
    for (const auto& strip : g.strips) {
        ASSERT_NE(strip.voiceFx, nullptr);
        EXPECT_EQ(strip.voiceFx->maxBlock(), 256) << "prepared with the graph";
        EXPECT_TRUE(strip.voiceFx->isHeavy());
        nodes.insert(strip.voiceFx);
    }
    EXPECT_EQ(nodes.size(), g.strips.size());

    VoiceFxNode& node = *g.strips[0].voiceFx;
    EXPECT_EQ(node.fade(), 0.0f);
    node.enabled.store(1);
    // 20 ms of fade at 48 kHz is under four blocks of 256; the graph thread runs them.
    const std::uint64_t from = engine.renderSequence() / 2;
    ASSERT_TRUE(test::waitForBlocks(engine, from + 8));
    EXPECT_EQ(node.fade(), 1.0f);
    EXPECT_GT(node.loadShown.load(), 0.0f);
    engine.stop();
}

}  // namespace daw
