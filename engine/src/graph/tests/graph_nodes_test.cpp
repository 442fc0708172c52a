#include "graph/engine_limits.h"
#include "graph/graph_nodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace daw {
namespace {

// Planar buffers for driving one node directly.
struct Planes {
    Planes(int channels, int frames, float value = 0.0f)
        : data(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), value)) {
        for (auto& ch : data) pointers.push_back(ch.data());
    }
    ChannelView view() { return {pointers.data(), static_cast<std::int32_t>(pointers.size())}; }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST(GraphNodes, GainPanLawsAndSweep) {
    struct Case {
        bool linear;
        float from, to, gain;
        float firstL, firstR, lastL, lastR;
    };
    const Case cases[] = {
        {false, 0, 0, 1, 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f},
        {true, 0, 0, 1, 1, 1, 1, 1},
        {false, 1, 1, 0.5f, 0, 0.5f, 0, 0.5f},
        {true, 1, 1, 1, 0, 1, 0, 1},
        {true, -1, -1, 1, 1, 0, 1, 0},
        {false, -1, 1, 1, 1, 0, 0, 1},
        {true, -3, 3, 2, 2, 0, 0, 2},  // pans beyond the ends are clamped
    };
    for (const auto& c : cases) {
        GainPanNode node(c.linear);
        node.gain = c.gain;
        node.panFrom = c.from;
        node.panTo = c.to;
        Planes in(2, 8, 1.0f), out(2, 8);
        node.process(in.view(), out.view(), 8);
        EXPECT_NEAR(out.data[0][0], c.firstL, 1e-6) << c.linear << " " << c.from << ".." << c.to;
        EXPECT_NEAR(out.data[1][0], c.firstR, 1e-6) << c.linear << " " << c.from << ".." << c.to;
        EXPECT_NEAR(out.data[0][7], c.lastL, 1e-6) << c.linear << " " << c.from << ".." << c.to;
        EXPECT_NEAR(out.data[1][7], c.lastR, 1e-6) << c.linear << " " << c.from << ".." << c.to;
    }
    GainPanNode centre(false);
    Planes in(2, 4, 1.0f), out(2, 4);
    centre.process(in.view(), out.view(), 4);
    EXPECT_EQ(out.data[0][2], 0.70710677f);

    // A long constant-power sweep stays on the law at every sample.
    GainPanNode sweep(false);
    sweep.gain = 0.8f;
    sweep.panFrom = -0.8f;
    sweep.panTo = 0.6f;
    Planes longIn(2, 4096, 1.0f), longOut(2, 4096);
    sweep.process(longIn.view(), longOut.view(), 4096);
    for (int i = 0; i < 4096; i += 7) {
        const double p = -0.8 + 1.4 * i / 4095.0;
        ASSERT_NEAR(longOut.data[0][static_cast<std::size_t>(i)], 0.8 * std::cos((p + 1) * M_PI / 4), 1e-6) << i;
        ASSERT_NEAR(longOut.data[1][static_cast<std::size_t>(i)], 0.8 * std::sin((p + 1) * M_PI / 4), 1e-6) << i;
    }
}

TEST(GraphNodes, AutomationLanesClampAndStayNeutralOutsideTheirRange) {
    struct Case {
        std::vector<VolumePoint> volume;
        double start;
        float expected;
    };
    const Case cases[] = {
        {{{0.0, -80.0}, {10.0, -80.0}}, 1.0, 0.0f},
        {{{0.0, 20.0}, {10.0, 20.0}}, 1.0, std::pow(10.0f, 12.0f / 20.0f) * 0.70710677f},
        {{{0.0, 0.0}, {10.0, -6.0}}, 5.0, std::pow(10.0f, -3.0f / 20.0f) * 0.70710677f},
        {{{0.0, -80.0}, {1.0, -80.0}}, 5.0, 0.70710677f},  // after the last point: 0 dB
    };
    for (const auto& c : cases) {
        GainPanNode node(false);
        node.bindVolumeLane(VolumeLane{&c.volume}, c.start, 48000.0);
        Planes in(2, 4, 1.0f), out(2, 4);
        node.process(in.view(), out.view(), 4);
        EXPECT_NEAR(out.data[0][0], c.expected, 1e-4) << c.start;
    }

    const float trackPan = 1.0f;
    const std::vector<PanPoint> none;
    const std::vector<PanPoint> late{{5.0, 1.0f}, {6.0, 1.0f}};
    struct PanCase {
        const std::vector<PanPoint>* points;
        float left;
    };
    for (const PanCase& c : {PanCase{&none, 0.0f}, PanCase{&late, 1.0f}}) {
        GainPanNode node(true);
        node.bindPanLane(PanLane{c.points, &trackPan}, 0.0, 48000.0);
        Planes in(2, 4, 1.0f), out(2, 4);
        node.process(in.view(), out.view(), 4);
        EXPECT_FLOAT_EQ(out.data[0][3], c.left);  // outside the lane the pan is centre
    }
}

TEST(GraphNodes, MicInputAndDbConversion) {
    MicInputNode mic;
    mic.gain = 0.5f;
    Planes device(1, 4, 0.8f), out(2, 4, 9.0f), unused(0, 4);
    mic.process(unused.view(), out.view(), 4);
    EXPECT_EQ(out.data[0][0], 0.0f);
    EXPECT_EQ(out.data[1][3], 0.0f);
    mic.setInput(device.pointers.data(), 1);
    mic.process(unused.view(), out.view(), 4);
    EXPECT_FLOAT_EQ(out.data[0][0], 0.4f);
    EXPECT_FLOAT_EQ(out.data[1][3], 0.4f);
    EXPECT_TRUE(mic.isActive(false, 4));
    mic.disabled = true;
    EXPECT_FALSE(mic.isActive(true, 4));

    mic.setProvider([](float* const* ch, std::int32_t n, std::int32_t frames) {
        for (int c = 0; c < n; ++c) std::fill_n(ch[c], frames, 0.25f);
    });
    mic.process(unused.view(), out.view(), 4);
    EXPECT_EQ(out.data[1][1], 0.25f);
    mic.requestDropProvider();
    mic.process(unused.view(), out.view(), 4);
    EXPECT_FALSE(mic.hasProvider());
    EXPECT_FLOAT_EQ(out.data[1][1], 0.4f);

    const std::array<std::pair<float, float>, 5> db{{{-70, 0}, {-100, 0}, {0, 1}, {-6, 0.501187f}, {6, 1.995262f}}};
    for (auto [in, gain] : db) EXPECT_NEAR(dbToGain(in), gain, 1e-5) << in;
}

class FakeChain : public AudioEffectChain {
public:
    std::uint64_t tail = kInfiniteTail;
    float ring = 0.0f;  // added to every sample, standing in for a reverb that keeps sounding
    bool bypass = false;
    int slots = 1;
    void prepare(std::int32_t, std::int32_t) override {}
    void process(float* const* ch, std::int32_t n, std::int32_t frames) override {
        if (bypass) return;
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < frames; ++i) ch[c][i] += ring;
    }
    std::int32_t latencySamples() const override { return bypass ? 0 : 32; }
    std::uint64_t tailSamples() const override { return bypass ? 0 : tail; }
    bool bypassed() const override { return bypass; }
    std::int32_t slotCount() const override { return slots; }
    bool hasActiveLoadedSlot() const override { return slots > 0; }
};

// Blocks the node stays active after one active block, and the last output block.
std::pair<int, std::vector<float>> runTail(FxChainNode& node, int frames) {
    Planes in(2, frames, 0.5f), out(2, frames);
    node.prepare(48000, frames);
    EXPECT_TRUE(node.isActive(true, frames));
    node.process(in.view(), out.view(), frames);
    Planes silent(2, frames);
    int blocks = 0;
    std::vector<float> last;
    while (node.isActive(false, frames) && blocks < 10000) {
        node.process(silent.view(), out.view(), frames);
        last = out.data[0];
        ++blocks;
    }
    return {blocks, last};
}

TEST(GraphNodes, EffectTailEndsAfterSilenceOrAtTheTailLimit) {
    FakeChain quiet;  // infinite tail, silent output: ends after 100 ms (4800 samples) of silence
    FxChainNode quietNode(&quiet);
    EXPECT_EQ(runTail(quietNode, 480).first, 10);
    EXPECT_EQ(quietNode.latencySamples(), 32);

    FakeChain ringing;
    ringing.ring = 0.1f;  // never falls silent: the maximum effect tail ends it, fading out its last 10 ms
    FxChainNode ringingNode(&ringing);
    setMaxEffectTailMilliseconds(200);
    auto [blocks, last] = runTail(ringingNode, 480);
    setMaxEffectTailMilliseconds(5000);
    EXPECT_EQ(blocks, 20);
    EXPECT_NEAR(last[0], 0.1f, 1e-6);       // 480 samples before the limit: full level
    EXPECT_NEAR(last[240], 0.05f, 1e-3);    // halfway through the fade
    EXPECT_NEAR(last[479], 0.1f / 480, 1e-5);

    for (bool bypassByChain : {true, false}) {
        FakeChain chain;
        chain.ring = 0.1f;
        chain.bypass = bypassByChain;
        std::atomic<std::uint8_t> bypassFlag{static_cast<std::uint8_t>(bypassByChain ? 0 : 1)};
        FxChainNode node(&chain, &bypassFlag);
        Planes in(2, 16, 0.5f), out(2, 16);
        node.prepare(48000, 16);
        EXPECT_FALSE(node.isActive(false, 16));
        EXPECT_TRUE(node.isActive(true, 16));
        node.process(in.view(), out.view(), 16);
        EXPECT_EQ(out.data[1][15], 0.5f);
        EXPECT_FALSE(node.runInParallel(0));
        EXPECT_EQ(node.latencySamples(), 0);
    }
}

}  // namespace
}  // namespace daw
