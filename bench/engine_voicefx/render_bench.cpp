// The whole voice effects engine per 128-sample block at 48 kHz, as a share of the block's
// 2.667 ms: the default preset, every layer at level 1 at quality 0 (budget 0.5) and at quality 2
// (budget 0.15). Baselines of the same run: a memcpy of the block, four biquads over it, and
// sox's reverb per sample; and the modulation tick with 128 routes against the same program
// without routes.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/voice_fx_engine.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr double kBlockNs = kBlock / kRate * 1e9;

// One second of a sawtooth voice gliding around 180 Hz with a breath of noise, looped by the runs.
const std::vector<float>& voice() {
    static const std::vector<float> x = [] {
        std::vector<float> v(48000);
        vfx::NoiseGen g{3};
        double phase = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            phase += (180.0 + 30.0 * std::sin(2.0 * 3.14159265 * 0.5 * static_cast<double>(i) / kRate)) / kRate;
            phase -= std::floor(phase);
            v[i] = static_cast<float>(0.4 * (2.0 * phase - 1.0)) + 0.02f * g.bipolar();
        }
        return v;
    }();
    return x;
}

std::unique_ptr<vfx::VoiceFxEngine> engine(bool allLayers, int quality) {
    auto e = std::make_unique<vfx::VoiceFxEngine>();
    e->qualityLevel.store(quality);
    e->prepare(kRate, kBlock, 8.0f, 1);
    if (allLayers)
        for (const char* level : {"grainLevel", "harmLevel", "dlyLevel", "spcLevel", "texLevel", "freezeLevel", "spectralLevel", "shimLevel",
                                  "formLevel", "vocLevel", "mdlLevel", "strgLevel", "satLevel", "vsLevel", "psLevel", "freezeHold",
                                  "spectralFreeze", "harmVoices"})
            e->queueParam(vfx::EngineParams::findExact(level), std::strcmp(level, "harmVoices") == 0 ? 5.0f : 1.0f);
    return e;
}

void renderRun(benchmark::State& state, bool allLayers, int quality) {
    auto e = engine(allLayers, quality);
    const auto& x = voice();
    std::array<float, kBlock> l{}, r{};
    std::size_t at = 0;
    for (int warm = 0; warm < 400; ++warm, at = (at + kBlock) % x.size()) e->renderBlock(x.data() + at, l.data(), r.data(), kBlock);
    for (auto _ : state) {
        e->renderBlock(x.data() + at, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
        at = (at + kBlock) % x.size();
    }
}

void BM_RenderDefaults(benchmark::State& state) { renderRun(state, false, 0); }
void BM_RenderAllLayersQuality0(benchmark::State& state) { renderRun(state, true, 0); }
void BM_RenderAllLayersQuality2(benchmark::State& state) { renderRun(state, true, 2); }
BENCHMARK(BM_RenderDefaults);
BENCHMARK(BM_RenderAllLayersQuality0);
BENCHMARK(BM_RenderAllLayersQuality2);

void BM_BlockMemcpy(benchmark::State& state) {
    const auto& x = voice();
    std::array<float, kBlock> l{}, r{};
    for (auto _ : state) {
        std::memcpy(l.data(), x.data(), sizeof l);
        std::memcpy(r.data(), x.data(), sizeof r);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_BlockMemcpy);

void BM_FourBiquads(benchmark::State& state) {
    const auto& x = voice();
    std::array<vfx::BiquadSection, 4> chain{};
    for (auto& q : chain) q = {0.2f, 0.4f, 0.2f, -0.5f, 0.3f, 0.0f, 0.0f};
    std::array<float, kBlock> out{};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            float y = x[static_cast<std::size_t>(i)];
            for (auto& q : chain) y = vfx::runBiquad(q, y);
            out[static_cast<std::size_t>(i)] = y;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FourBiquads);

// A program of 128 destinations with `routes` routes from the 17 voice features and the LFOs.
std::unique_ptr<vfx::ModulationMatrix> program(int routes) {
    auto m = std::make_unique<vfx::ModulationMatrix>();
    auto& s = m->state;
    s.nExt = 17;
    s.destinationCount = 128;
    for (auto& d : s.destinations) d = {"grainDensity", 0.25f, 0.0f, 1.0f, 20.0f, {}};
    s.routeCount = routes;
    for (int i = 0; i < routes; ++i) {
        auto& r = s.routes[static_cast<std::size_t>(i)];
        r.source = i % 25;
        r.destination = i;
        r.amount = 0.5f;
        r.curve = static_cast<vfx::RouteCurve>(i % 7);
        r.riseMs = 5.0f;
        r.fallMs = 40.0f;
    }
    s.lfos[0].enabled = s.lfos[1].enabled = true;
    m->controlStepSec = 32.0f / static_cast<float>(kRate);
    m->resetRuntime(s.seed);
    if (m->compile().code != 0) std::fprintf(stderr, "modulation program refused\n");
    return m;
}

void modulationRun(benchmark::State& state, int routes) {
    auto m = program(routes);
    std::array<float, 17> features{};
    std::array<float, 128> out{};
    int tick = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < features.size(); ++i) features[i] = 0.5f + 0.4f * std::sin(0.01f * static_cast<float>(tick) + static_cast<float>(i));
        m->process({features.data(), 17}, out.data());
        benchmark::DoNotOptimize(out.data());
        ++tick;
    }
}
void BM_ModulationTick128Routes(benchmark::State& state) { modulationRun(state, 128); }
void BM_ModulationTick0Routes(benchmark::State& state) { modulationRun(state, 0); }
BENCHMARK(BM_ModulationTick128Routes);
BENCHMARK(BM_ModulationTick0Routes);

// sox's reverb over ten seconds of the voice, nanoseconds per sample; negative when sox failed.
double soxReverbPerSample() {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_voicefx_render_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    double ns = -1.0;
    if (std::system(("sox -n -r 48000 -c 1 -b 16 " + in + " synth 10 saw 180 vol 0.4 >/dev/null 2>&1").c_str()) == 0) {
        double best = 1e300;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const int rc = std::system(("sox " + in + " " + out + " reverb 50 50 100 >/dev/null 2>&1").c_str());
            const double t = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (rc == 0) best = std::min(best, t);
        }
        if (best < 1e300) ns = best / (10.0 * kRate);
    }
    std::filesystem::remove_all(dir);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.perIteration;
    for (const auto& [name, run, budget] : {std::tuple{"defaults", "BM_RenderDefaults", 1.0},
                                             std::tuple{"all_layers_q0", "BM_RenderAllLayersQuality0", 0.5},
                                             std::tuple{"all_layers_q2", "BM_RenderAllLayersQuality2", 0.15}}) {
        if (!t.count(run)) continue;
        const double share = t.at(run) / kBlockNs;
        std::printf("render %s: %.4f of the 128-sample block (budget %.2f)%s\n", name, share, budget, share <= budget ? "" : "  OVER");
        std::printf("ratio voicefx_render_%s_block_share %.4f\n", name, share);
        reporter.printRatio((std::string("voicefx_render_") + name + "_vs_memcpy").c_str(), run, "BM_BlockMemcpy");
        reporter.printRatio((std::string("voicefx_render_") + name + "_vs_four_biquads").c_str(), run, "BM_FourBiquads");
    }
    reporter.printRatio("voicefx_modulation_tick_128_vs_0_routes", "BM_ModulationTick128Routes", "BM_ModulationTick0Routes");
    if (const double sox = soxReverbPerSample(); sox > 0.0 && t.count("BM_RenderAllLayersQuality0")) {
        std::printf("sox reverb 50 50 100: %.1f ns per sample\n", sox);
        std::printf("ratio voicefx_render_all_layers_q0_vs_sox_reverb %.3f\n", t.at("BM_RenderAllLayersQuality0") / kBlock / sox);
        std::printf("ratio voicefx_render_defaults_vs_sox_reverb %.3f\n", t.at("BM_RenderDefaults") / kBlock / sox);
    } else {
        std::printf("sox did not run: no reverb baseline\n");
    }
    return 0;
}
