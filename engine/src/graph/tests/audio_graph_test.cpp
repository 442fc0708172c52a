#include "graph/audio_graph.h"
#include "graph/tests/test_nodes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace daw {
namespace {

using test::ConstantNode;
using test::ProbeNode;

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(AudioGraph, RejectsBadStructureWithItsTextsAndStaysUnchanged) {
    AudioGraph g;
    for (int i = 0; i < AudioGraph::kMaxNodes; ++i) g.addNode(std::make_unique<ConstantNode>(0.0f), 2);
    EXPECT_EQ(errorText([&] { g.addNode(std::make_unique<ConstantNode>(0.0f), 2); }), "AudioGraph node limit exceeded");
    EXPECT_EQ(g.nodeCount(), 4096);

    AudioGraph small;
    EXPECT_EQ(errorText([&] { small.addNode(nullptr, 2); }), "AudioGraph node limit exceeded");
    for (int i = 0; i < 3; ++i) small.addNode(std::make_unique<ProbeNode>(), 2);
    small.connect(0, 1);
    small.connect(1, 2);
    small.connect(0, 1);  // the same pair again keeps one edge
    EXPECT_EQ(small.inputsOf(1), std::vector<std::int32_t>{0});

    struct Case {
        int src, dst;
        const char* text;
    };
    const Case cases[] = {
        {-1, 0, "AudioGraph::connect node id"}, {0, 3, "AudioGraph::connect node id"},
        {3, 0, "AudioGraph::connect node id"},  {1, 1, "AudioGraph::connect introduced a cycle"},
        {2, 0, "AudioGraph::connect introduced a cycle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { small.connect(c.src, c.dst); }), c.text) << c.src << "->" << c.dst;
        EXPECT_EQ(small.order(), (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_TRUE(small.inputsOf(0).empty());
        EXPECT_EQ(small.inputsOf(2), std::vector<std::int32_t>{1});
    }
    EXPECT_THROW(small.connect(-1, 0), std::out_of_range);
}

TEST(AudioGraph, SumsSourcesAndMapsChannelsByLevel) {
    AudioGraph g;
    const auto a = g.addNode(std::make_unique<ConstantNode>(1.0f), 2);    // 1, 2
    const auto b = g.addNode(std::make_unique<ConstantNode>(10.0f), 2);   // 10, 11
    const auto sum = g.addNode(std::make_unique<ProbeNode>(), 2);
    const auto mono = g.addNode(std::make_unique<ConstantNode>(5.0f), 1);  // 5
    const auto widen = g.addNode(std::make_unique<ProbeNode>(), 2);
    const auto narrow = g.addNode(std::make_unique<ProbeNode>(), 1);
    g.connect(a, sum);
    g.connect(b, sum);
    g.connect(mono, widen);
    g.connect(sum, narrow);
    g.prepare(48000, 64);
    EXPECT_EQ(g.levels().size(), 3u);
    EXPECT_EQ(g.levels()[0], (std::vector<std::int32_t>{a, b, mono}));
    EXPECT_EQ(g.levels()[1], (std::vector<std::int32_t>{sum, widen}));
    g.process(16);

    EXPECT_FLOAT_EQ(g.inputView(sum).channels[0][15], 11.0f);
    EXPECT_FLOAT_EQ(g.inputView(sum).channels[1][15], 13.0f);
    EXPECT_FLOAT_EQ(g.outputView(sum).channels[1][0], 26.0f);
    EXPECT_FLOAT_EQ(g.inputView(widen).channels[0][3], 5.0f);
    EXPECT_FLOAT_EQ(g.inputView(widen).channels[1][3], 0.0f);
    EXPECT_FLOAT_EQ(g.inputView(narrow).channels[0][7], 22.0f);
}

TEST(AudioGraph, CompensatesARouteAgainstTheSlowerPath) {
    AudioGraph g;
    const auto src = g.addNode(std::make_unique<ConstantNode>(1.0f), 2);
    auto slow = std::make_unique<ProbeNode>();
    slow->latency = 64;
    const auto fx = g.addNode(std::move(slow), 2);
    auto routeNode = std::make_unique<ProbeNode>();
    routeNode->compensates = true;
    ProbeNode* route = routeNode.get();
    const auto r = g.addNode(std::move(routeNode), 2);
    const auto dst = g.addNode(std::make_unique<ProbeNode>(), 2);
    g.connect(src, fx);
    g.connect(src, r);
    g.connect(fx, dst);
    g.connect(r, dst);
    g.prepare(48000, 128);
    g.process(128);
    EXPECT_EQ(route->compensationDelay, 64);
    EXPECT_EQ(g.latencyAt(r), 64);
    EXPECT_EQ(g.latencyAt(dst), 64);
}

// Answers that change between blocks must be asked every block, next to nodes that keep the defaults.
class SwitchingNode : public ConstantNode {
public:
    SwitchingNode() : ConstantNode(1.0f) {}
    bool on = true;
    std::int32_t latency = 0;
    bool carries = true;
    bool isActive(bool anyInputActive, std::int32_t) override { return anyInputActive && on; }
    std::int32_t latencySamples() const override { return latency; }
    bool carriesLatency() const override { return carries; }
};

TEST(AudioGraph, AsksChangingActivityAndLatencyEveryBlock) {
    AudioGraph g;
    auto switching = std::make_unique<SwitchingNode>();
    SwitchingNode* node = switching.get();
    const auto sw = g.addNode(std::move(switching), 2);
    const auto plain = g.addNode(std::make_unique<ProbeNode>(), 2);
    g.connect(sw, plain);
    g.prepare(48000, 16);

    g.process(16);
    EXPECT_TRUE(g.isActiveThisBlock(plain));
    EXPECT_FLOAT_EQ(g.outputView(plain).channels[0][3], 2.0f);
    EXPECT_EQ(g.latencyAt(plain), 0);

    node->on = false;
    node->latency = 32;
    g.process(16);
    EXPECT_FALSE(g.isActiveThisBlock(sw));
    EXPECT_FALSE(g.isActiveThisBlock(plain));
    EXPECT_FLOAT_EQ(g.outputView(plain).channels[0][3], 0.0f);
    EXPECT_EQ(g.latencyAt(plain), 32);

    node->carries = false;
    g.process(16);
    EXPECT_EQ(g.latencyAt(sw), 0);
    EXPECT_EQ(g.latencyAt(plain), 0);
}

TEST(AudioGraph, ThrowingNodePassesItsInputUntilPrepareOrRethrowsOnce) {
    for (bool rethrow : {false, true}) {
        AudioGraph g;
        g.setRethrowNodeErrors(rethrow);
        const auto src = g.addNode(std::make_unique<ConstantNode>(3.0f), 2);
        auto faulty = std::make_unique<ProbeNode>();
        faulty->throwOn = [](int block) { return block == 1; };
        ProbeNode* node = faulty.get();
        const auto f = g.addNode(std::move(faulty), 2);
        g.connect(src, f);
        g.prepare(48000, 32);

        if (rethrow)
            EXPECT_THROW(g.process(32), std::runtime_error);
        else
            g.process(32);
        EXPECT_FLOAT_EQ(g.outputView(f).channels[0][31], 3.0f) << rethrow;
        EXPECT_FLOAT_EQ(g.outputView(f).channels[1][0], 4.0f) << rethrow;
        EXPECT_EQ(g.nodeFailureCount(), 1u);

        g.process(32);  // bypassed from now on, or processed normally again with rethrow
        EXPECT_EQ(node->processed, rethrow ? 2 : 1);
        EXPECT_FLOAT_EQ(g.outputView(f).channels[0][0], rethrow ? 6.0f : 3.0f);
        EXPECT_EQ(g.hasFailed(f), !rethrow);

        g.prepare(48000, 32);
        g.process(32);
        EXPECT_EQ(node->processed, rethrow ? 3 : 2);
        EXPECT_FLOAT_EQ(g.outputView(f).channels[0][0], 6.0f);
    }
}

TEST(AudioGraph, OverlongBlockIsSilencedAndCounted) {
    AudioGraph g;
    auto probe = std::make_unique<ProbeNode>();
    ProbeNode* p = probe.get();
    const auto src = g.addNode(std::make_unique<ConstantNode>(1.0f), 2);
    const auto id = g.addNode(std::move(probe), 2);
    g.connect(src, id);
    g.process(16);  // before prepare every non-empty block is overlong
    EXPECT_EQ(g.overlongBlockCount(), 1u);
    g.prepare(48000, 64);
    g.process(64);
    ASSERT_EQ(p->processed, 1);
    for (int frames : {65, -1}) g.process(frames);
    g.process(0);
    EXPECT_EQ(g.overlongBlockCount(), 3u);
    EXPECT_EQ(p->processed, 1);
    for (auto node : {src, id})
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i) ASSERT_EQ(g.outputView(node).channels[c][i], 0.0f);
}

TEST(AudioGraph, WorkerCountFollowsHeavyNodesAndHardwareThreads) {
    struct Case {
        int heaviest, threads, expected;
    };
    const Case cases[] = {{0, 8, 0}, {1, 8, 0}, {3, 8, 2}, {10, 16, 4}, {10, 2, 1}, {10, 1, 0}, {6, 3, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(AudioGraph::workerTarget(c.heaviest, c.threads), c.expected) << c.heaviest << " " << c.threads;

    for (int threads : {1, 2, 16}) {
        AudioGraph g;
        g.setHardwareThreadsForTesting(threads);
        const auto src = g.addNode(std::make_unique<ConstantNode>(1.0f), 2);
        const auto dst = g.addNode(std::make_unique<ProbeNode>(), 2);
        for (int i = 0; i < 8; ++i) {
            auto heavy = std::make_unique<ProbeNode>();
            heavy->heavy = true;
            const auto id = g.addNode(std::move(heavy), 2);
            g.connect(src, id);
            g.connect(id, dst);
        }
        g.prepare(48000, 64);
        EXPECT_EQ(g.workerCount(), std::min(4, std::max(0, threads - 1)));
        // The parallel level must be complete before the sum reads it, block after block.
        for (int block = 0; block < 200; ++block) {
            g.process(64);
            ASSERT_FLOAT_EQ(g.outputView(dst).channels[0][63], 8 * 2.0f * 2.0f);
            ASSERT_FLOAT_EQ(g.outputView(dst).channels[1][0], 8 * 4.0f * 2.0f);
        }
    }
}

}  // namespace
}  // namespace daw
