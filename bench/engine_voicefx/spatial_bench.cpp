// The spatial path per 128-sample block at 48 kHz (5 layer and 16 grain objects, binaural and
// stereo) and the voice effects node's block with the spatial stage off and on. Baselines of the
// same run: the same table panned only (objectCount 0) and a memcpy of the block. The node's own
// load meter at quality 0 with the spatial stage on is printed as a share of the block period
// (budget 0.5).

#include "voicefx/engine/engine_params.h"
#include "voicefx/host/voice_fx_node.h"
#include "voicefx/spatial/spatial_stage.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace sp = qm::voicefx::spatial;
namespace host = qm::voicefx::host;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// A stage with 5 layer and 16 grain objects fed with a saw each, every object moving.
std::unique_ptr<sp::SpatialStage> stage() {
    auto s = std::make_unique<sp::SpatialStage>();
    s->prepare(kRate, kBlock);
    sp::SpatialScene scene = sp::SpatialScene::defaults();
    scene.doppler = true;
    for (auto& o : scene.objects) sp::StageMotion::fromJson(R"({"type":"orbit","rate":0.5})", o.motion);
    s->publishScene(scene);
    for (std::size_t k = 0; k < s->objectBuffers.size(); ++k)
        for (int i = 0; i < kBlock; ++i)
            s->objectBuffers[k][static_cast<std::size_t>(i)] = 0.2f * std::sin(0.01f * static_cast<float>((k + 1) * static_cast<std::size_t>(i)));
    return s;
}

void spatialRun(benchmark::State& state, bool binaural, bool panOnly) {
    auto s = stage();
    s->renderer.binauralOn = binaural;
    s->renderer.stereo.decorrelation = 0.5f;
    s->renderer.stereo.bassMono = true;
    sp::SpatialStepInputs in;
    in.frames = kBlock;
    in.grainObjects = 16.0f;
    for (auto _ : state) {
        s->step(in);
        if (panOnly) s->render.objectCount = 0;
        s->renderer.process(s->render, kBlock, s->mixL.data(), s->mixR.data());
        benchmark::DoNotOptimize(s->mixL.data());
    }
}
void BM_SpatialBinaural(benchmark::State& state) { spatialRun(state, true, false); }
void BM_SpatialStereo(benchmark::State& state) { spatialRun(state, false, false); }
void BM_SpatialPanOnly(benchmark::State& state) { spatialRun(state, false, true); }
BENCHMARK(BM_SpatialBinaural);
BENCHMARK(BM_SpatialStereo);
BENCHMARK(BM_SpatialPanOnly);

float lastLoad = 0.0f;

void nodeRun(benchmark::State& state, bool spatialOn) {
    auto node = std::make_unique<host::VoiceFxNode>();
    node->prepare(kRate, kBlock);
    node->adaptiveQuality.store(0);
    node->setQualityMode(0);
    if (spatialOn) {
        node->setParam(qm::voicefx::engine::EngineParams::findExact("spatialOn"), 1.0f);
        node->setParam(qm::voicefx::engine::EngineParams::findExact("spatialHeadphones"), 1.0f);
        node->setParam(qm::voicefx::engine::EngineParams::findExact("grainObjects"), 16.0f);
        node->setParam(qm::voicefx::engine::EngineParams::findExact("grainLevel"), 1.0f);
    }
    node->enabled.store(1);
    std::vector<float> l(kBlock), r(kBlock);
    float* channels[2] = {l.data(), r.data()};
    const daw::ChannelView view{channels, 2};
    int block = 0;
    auto fill = [&] {
        for (int i = 0; i < kBlock; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                0.3f * std::sin(0.05f * static_cast<float>(block * kBlock + i));
        ++block;
    };
    for (int warm = 0; warm < 100; ++warm) {
        fill();
        node->process(view, view, kBlock);
    }
    for (auto _ : state) {
        fill();
        node->process(view, view, kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    if (spatialOn) lastLoad = node->loadShown.load();
}
void BM_NodeSpatialOff(benchmark::State& state) { nodeRun(state, false); }
void BM_NodeSpatialOn(benchmark::State& state) { nodeRun(state, true); }
BENCHMARK(BM_NodeSpatialOff);
BENCHMARK(BM_NodeSpatialOn);

void BM_BlockMemcpy(benchmark::State& state) {
    std::vector<float> x(kBlock, 0.25f), l(kBlock), r(kBlock);
    for (auto _ : state) {
        std::memcpy(l.data(), x.data(), kBlock * sizeof(float));
        std::memcpy(r.data(), x.data(), kBlock * sizeof(float));
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_BlockMemcpy);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("voicefx_spatial_binaural_vs_pan_only", "BM_SpatialBinaural", "BM_SpatialPanOnly");
    reporter.printRatio("voicefx_spatial_stereo_vs_pan_only", "BM_SpatialStereo", "BM_SpatialPanOnly");
    reporter.printRatio("voicefx_spatial_binaural_vs_memcpy", "BM_SpatialBinaural", "BM_BlockMemcpy");
    reporter.printRatio("voicefx_node_spatial_on_vs_off", "BM_NodeSpatialOn", "BM_NodeSpatialOff");
    reporter.printRatio("voicefx_node_spatial_off_vs_memcpy", "BM_NodeSpatialOff", "BM_BlockMemcpy");
    if (reporter.perIteration.count("BM_NodeSpatialOn")) {
        std::printf("node load at quality 0, spatial on: %.4f of the block (budget 0.5)%s\n", lastLoad, lastLoad < 0.5f ? "" : "  OVER");
        std::printf("ratio voicefx_node_spatial_load_q0 %.4f\n", lastLoad);
    }
    return 0;
}
