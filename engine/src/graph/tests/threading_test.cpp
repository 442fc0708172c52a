// Races between the audio side and the control side, built with ThreadSanitizer.

#include "graph/audio_graph.h"
#include "base/block_queue.h"
#include "graph/float_audio_io.h"
#include "graph/graph_nodes.h"
#include "graph/metronome_node.h"
#include "graph/rt_event_queue.h"
#include "graph/tests/metronome_fakes.h"
#include "graph/tests/test_nodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace daw {
namespace {

using namespace std::chrono_literals;

TEST(Threading, HeadlessClockRendersAParallelGraphWhileTheControlSideWorks) {
    AudioGraph g;
    g.setHardwareThreadsForTesting(16);
    const auto src = g.addNode(std::make_unique<test::ConstantNode>(1.0f), 2);
    const auto sum = g.addNode(std::make_unique<test::ProbeNode>(), 2);
    for (int i = 0; i < 6; ++i) {
        auto heavy = std::make_unique<test::ProbeNode>();
        heavy->heavy = true;
        const auto id = g.addNode(std::move(heavy), 2);
        g.connect(src, id);
        g.connect(id, sum);
    }
    auto strip = std::make_unique<GainPanNode>(false);
    GainPanNode* stripNode = strip.get();
    const auto out = g.addNode(std::move(strip), 2);
    g.connect(sum, out);
    auto metronome = std::make_unique<MetronomeNode>(std::make_unique<test::ConstantGrid>(120, 4, 4),
                                                     std::make_unique<test::ImpulseClicks>());
    MetronomeNode* click = metronome.get();
    g.addNode(std::move(metronome), 2);
    g.prepare(48000, 64);
    ASSERT_EQ(g.workerCount(), 4);

    std::atomic<int> blocks{0};
    std::atomic<float> seen{0.0f};
    FloatAudioIO io(true);
    io.setHeadless(true);
    ASSERT_TRUE(io.start(0, 0, 1, 2, 48000, 64, [&](const float* const*, float* const* outputs, std::int32_t frames) {
        g.process(frames);
        std::copy_n(g.outputView(out).channels[0], frames, outputs[0]);
        seen.store(outputs[0][0], std::memory_order_relaxed);
        ++blocks;
    }, 0, 0, "", ""));

    MetronomeSettings s;
    s.enabled = true;
    s.countInBars = 1;
    // The control side keeps changing things until the audio side has run 100 blocks, however
    // slowly a loaded machine schedules it (a generous deadline ends a stuck run).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; blocks < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
        stripNode->gain = (i % 2) ? 1.0f : 0.5f;
        click->applySettings(s);
        click->setTransport(i * 0.01, true, false);
        click->setTempoMap(test::ConstantGrid(100 + i % 50, 4, 4));
        if (i % 10 == 0) click->startCountIn(5.0);
        (void)io.isRunning();
        (void)io.problemCount();
        std::this_thread::sleep_for(1ms);
    }
    io.stop();
    EXPECT_GE(blocks, 100);
    EXPECT_EQ(g.nodeFailureCount(), 0u);
    const float last = seen.load();
    EXPECT_TRUE(last == 6 * 2.0f * 2.0f * 0.70710677f || last == 6 * 2.0f * 2.0f * 0.5f * 0.70710677f) << last;
}

TEST(Threading, EventRingAndBlockQueueAcrossThreads) {
    auto& ring = RtEventQueue::instance();
    std::atomic<bool> done{false};
    std::thread a([&] {
        for (int i = 0; i < 20000; ++i) ring.post(1, i, 0);
    });
    std::thread b([&] {
        for (int i = 0; i < 20000; ++i) ring.post(2, i, 1);
    });
    std::uint64_t taken = 0;
    std::thread reader([&] {
        RtEventQueue::Event e;
        while (!done.load()) {
            while (ring.pop(e)) ++taken;
        }
        while (ring.pop(e)) ++taken;
    });
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_GT(taken, 0u);

    BlockQueue<std::uint64_t> q(1500);
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < 50000;)
            if (q.tryEnqueueNoAlloc(std::uint64_t{i})) ++i;
    });
    std::uint64_t next = 0, v = 0;
    while (next < 50000) {
        if (q.tryDequeue(v)) {
            ASSERT_EQ(v, next++);
        }
    }
    producer.join();
}

}  // namespace
}  // namespace daw
