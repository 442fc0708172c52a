// Audio graph costs, each against a baseline measured in the same run:
//  - 1000 light gain/pan strips through AudioGraph::process against the same nodes in a plain loop;
//  - 4 heavy nodes per level with the render workers against none;
//  - a 64-track graph at 128 frames / 48 kHz as a share of the 2.67 ms block budget.

#include "graph/audio_graph.h"
#include "graph/graph_nodes.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace daw;

constexpr int kFrames = 128;

class ToneNode : public AudioNode {
public:
    void process(const ChannelView&, const ChannelView& out, std::int32_t frames) override {
        for (int c = 0; c < out.count; ++c)
            for (int i = 0; i < frames; ++i) out.channels[c][i] = 0.25f * static_cast<float>((i % 32) - 16) / 16.0f;
    }
};

// Compute-bound work standing in for a plug-in: a cascade of one-pole filters per sample.
class HeavyNode : public AudioNode {
public:
    void process(const ChannelView& in, const ChannelView& out, std::int32_t frames) override {
        for (int c = 0; c < out.count; ++c) {
            float state = state_[c];
            for (int i = 0; i < frames; ++i) {
                float x = c < in.count ? in.channels[c][i] : 0.0f;
                for (int k = 0; k < 400; ++k) {
                    state += 0.01f * (x - state);
                    x = state * 0.999f + 1e-7f;
                }
                out.channels[c][i] = x;
            }
            state_[c] = state;
        }
    }
    bool isHeavy() const override { return true; }

private:
    float state_[2] = {0, 0};
};

void lightStripsGraph(benchmark::State& state) {
    AudioGraph g;
    const auto src = g.addNode(std::make_unique<ToneNode>(), 2);
    const auto master = g.addNode(std::make_unique<OutputGainNode>(), 2);
    for (int i = 0; i < 1000; ++i) {
        auto strip = std::make_unique<GainPanNode>(i % 2 == 0);
        strip->gain = 0.5f;
        strip->panFrom = strip->panTo = static_cast<float>(i % 7) / 7.0f - 0.5f;
        const auto id = g.addNode(std::move(strip), 2);
        g.connect(src, id);
    }
    (void)master;
    g.prepare(48000, kFrames);
    for (auto _ : state) {
        g.process(kFrames);
        benchmark::DoNotOptimize(g.outputView(2).channels[0][0]);
    }
}

void lightStripsLoop(benchmark::State& state) {
    std::vector<std::unique_ptr<GainPanNode>> nodes;
    for (int i = 0; i < 1000; ++i) {
        auto strip = std::make_unique<GainPanNode>(i % 2 == 0);
        strip->gain = 0.5f;
        strip->panFrom = strip->panTo = static_cast<float>(i % 7) / 7.0f - 0.5f;
        nodes.push_back(std::move(strip));
    }
    ToneNode tone;
    std::vector<float> in(2 * kFrames);
    float* inPtr[2] = {in.data(), in.data() + kFrames};
    std::vector<std::vector<float>> out(1000, std::vector<float>(2 * kFrames));
    std::vector<std::vector<float*>> outPtr;
    for (auto& o : out) outPtr.push_back({o.data(), o.data() + kFrames});
    for (auto _ : state) {
        tone.process({}, {inPtr, 2}, kFrames);
        for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->process({inPtr, 2}, {outPtr[i].data(), 2}, kFrames);
        benchmark::DoNotOptimize(out[0][0]);
    }
}

void heavyLevels(benchmark::State& state) {
    const bool withWorkers = state.range(0) != 0;
    AudioGraph g;
    g.setHardwareThreadsForTesting(withWorkers ? 16 : 1);
    auto previous = std::vector<std::int32_t>{g.addNode(std::make_unique<ToneNode>(), 2)};
    for (int level = 0; level < 4; ++level) {
        std::vector<std::int32_t> ids;
        for (int k = 0; k < 4; ++k) {
            const auto id = g.addNode(std::make_unique<HeavyNode>(), 2);
            for (auto p : previous) g.connect(p, id);
            ids.push_back(id);
        }
        previous = ids;
    }
    g.prepare(48000, kFrames);
    state.counters["workers"] = g.workerCount();
    for (auto _ : state) {
        g.process(kFrames);
        benchmark::DoNotOptimize(g.outputView(previous[0]).channels[0][0]);
    }
}

void sixtyFourTracks(benchmark::State& state) {
    AudioGraph g;
    std::vector<float> device(kFrames, 0.1f);
    const float* devicePlanes[1] = {device.data()};
    auto micNode = std::make_unique<MicInputNode>();
    MicInputNode* mic = micNode.get();
    const auto micId = g.addNode(std::move(micNode), 2);
    auto busStrip = std::make_unique<GainPanNode>(true);
    const auto bus = g.addNode(std::move(busStrip), 2);
    const auto master = g.addNode(std::make_unique<OutputGainNode>(), 2);
    g.connect(bus, master);
    for (int t = 0; t < 64; ++t) {
        const auto clip = g.addNode(std::make_unique<ToneNode>(), 2);
        const auto fx = g.addNode(std::make_unique<FxChainNode>(), 2);
        auto stripNode = std::make_unique<GainPanNode>(false);
        stripNode->panFrom = -0.3f;
        stripNode->panTo = 0.3f;  // a pan move: the per-sample path
        const auto strip = g.addNode(std::move(stripNode), 2);
        g.connect(clip, fx);
        g.connect(micId, fx);
        g.connect(fx, strip);
        g.connect(strip, bus);
    }
    g.prepare(48000, kFrames);
    for (auto _ : state) {
        mic->setInput(devicePlanes, 1);
        g.process(kFrames);
        benchmark::DoNotOptimize(g.outputView(master).channels[0][0]);
    }
}

BENCHMARK(lightStripsGraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(lightStripsLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(heavyLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sixtyFourTracks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    std::printf("\n");  // the console table may end in a colour reset without a line break
    auto has = [&](const char* k) { return t.count(k) && t[k] > 0.0; };
    if (has("lightStripsGraph") && has("lightStripsLoop"))
        std::printf("ratio graph_1000_light_nodes_vs_plain_loop: %.3f\n", t["lightStripsGraph"] / t["lightStripsLoop"]);
    if (has("heavyLevels/0/real_time") && has("heavyLevels/1/real_time"))
        std::printf("ratio graph_heavy_levels_speedup_with_workers: %.3f\n",
                    t["heavyLevels/0/real_time"] / t["heavyLevels/1/real_time"]);
    if (has("sixtyFourTracks")) {
        const double budgetNs = kFrames / 48000.0 * 1e9;
        std::printf("ratio graph_64_tracks_percent_of_block_budget: %.2f\n", 100.0 * t["sixtyFourTracks"] / budgetNs);
    }
    benchmark::Shutdown();
    return 0;
}
