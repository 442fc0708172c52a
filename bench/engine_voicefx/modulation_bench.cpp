// Audio-thread costs of the voice modulation and analysis, each against a baseline in the same
// run: one modulation tick with 128 routes and 128 destinations against a plain loop of 128
// multiply-adds; the analysis and formant tracker against real time at 48 kHz; and the
// analysis's 512-point transform against an FFTW real-to-complex plan.

#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/voice_analysis.h"

#include "best_time.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

std::string fullMatrix() {
    std::string s = R"({"seed":9,"nExt":17,"voicedSrc":5,"extBipolar":[0,1],"dest":[)";
    for (int i = 0; i < 128; ++i) s.append(i ? "," : "").append(R"({"name":"grainDensity","base":0.25,"tauMs":20})");
    s += R"(],"routes":[)";
    static const char* kCurves[] = {"linear", "exp", "log", "sqrt", "s", "stepped", "custom8"};
    for (int i = 0; i < 128; ++i)
        s.append(i ? "," : "")
            .append(R"({"src":)").append(std::to_string(i % 49)).append(R"(,"dst":)").append(std::to_string(i))
            .append(R"(,"amount":0.5,"curve":")").append(kCurves[i % 7])
            .append(R"(","riseMs":5,"fallMs":40,"gate":")").append(i % 3 ? "always" : "voiced").append("\"}");
    s += R"(],"lfo":[{"enabled":true,"shape":"tri","rateHz":0.5},{"enabled":true,"shape":"smooth","rateHz":3}],)"
         R"("env":[{"enabled":true,"inputSrc":0}],"seq":[{"enabled":true,"steps":16}],)"
         R"("lane":[{"enabled":true,"keys":[{"t":0,"v":0},{"t":2,"v":1}]}]})";
    return s;
}

std::unique_ptr<vfx::ModulationMatrix> program() {
    auto m = std::make_unique<vfx::ModulationMatrix>();
    if (!vfx::ModulationMatrix::fromJson(fullMatrix(), m->state)) std::fprintf(stderr, "matrix document refused\n");
    m->controlStepSec = 32.0f / 48000.0f;
    m->resetRuntime(m->state.seed);
    if (m->compile().code != 0) std::fprintf(stderr, "matrix check failed\n");
    return m;
}

std::array<float, 17> features(int tick) {
    std::array<float, 17> f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.5f + 0.4f * std::sin(0.01f * static_cast<float>(tick) + static_cast<float>(i));
    return f;
}

__attribute__((noinline)) void multiplyAdds(const float* in, const float* gains, float* out) {
    for (int i = 0; i < 128; ++i) out[i] += in[i] * gains[i];
}

std::vector<float> voice(double seconds) {
    std::vector<float> v(static_cast<std::size_t>(seconds * 48000.0));
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.2f * std::sin(2.0f * std::numbers::pi_v<float> * 180.0f * static_cast<float>(i) / 48000.0f) + noise(random);
    return v;
}


void BM_ModulationTick(benchmark::State& state) {
    auto m = program();
    std::array<float, 128> out{};
    int tick = 0;
    for (auto _ : state) {
        const auto f = features(tick++);
        m->process({f.data(), 17}, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ModulationTick);

void BM_AnalysisSecond(benchmark::State& state) {
    const auto input = voice(1.0);
    auto a = std::make_unique<vfx::VoiceAnalysis>();
    auto t = std::make_unique<vfx::FormantTracker>();
    a->prepare(48000.0);
    t->prepare(48000.0);
    for (auto _ : state) {
        a->push(input.data(), static_cast<int>(input.size()));
        benchmark::DoNotOptimize(t->push(input.data(), static_cast<int>(input.size())));
    }
}
BENCHMARK(BM_AnalysisSecond)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto m = program();
    std::array<float, 128> out{}, in{}, gains{};
    for (std::size_t i = 0; i < 128; ++i) {
        in[i] = 0.01f * static_cast<float>(i);
        gains[i] = 0.5f;
    }
    std::vector<std::array<float, 17>> inputs;
    for (int i = 0; i < 1000; ++i) inputs.push_back(features(i));
    const double tick = bestNanoseconds([&](int i) { m->process({inputs[static_cast<std::size_t>(i % 1000)].data(), 17}, out.data()); }, 7, 20000);
    const double plain = bestNanoseconds([&](int) { multiplyAdds(in.data(), gains.data(), out.data()); }, 7, 20000);
    std::printf("modulation tick (128 routes, 128 destinations): %.2f us, 128 multiply-adds %.3f us; %.3f %% of a 667 us tick\n",
                tick / 1000, plain / 1000, tick / 666667.0 * 100);
    std::printf("ratio voicefx_modulation_tick_vs_multiply_adds: %.2f\n", tick / plain);

    const auto input = voice(1.0);
    auto a = std::make_unique<vfx::VoiceAnalysis>();
    auto t = std::make_unique<vfx::FormantTracker>();
    a->prepare(48000.0);
    t->prepare(48000.0);
    const double second = bestNanoseconds(
        [&](int) {
            a->push(input.data(), static_cast<int>(input.size()));
            t->push(input.data(), static_cast<int>(input.size()));
        },
        5, 3);
    std::printf("analysis and formant tracker: %.3f %% of real time at 48 kHz\n", second / 1e9 * 100);
    std::printf("ratio voicefx_analysis_vs_real_time: %.4f\n", second / 1e9);

    std::vector<float> frame(512), spectrumIn(512);
    for (std::size_t i = 0; i < 512; ++i) spectrumIn[i] = input[i];
    auto* spectrum = fftwf_alloc_complex(257);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, frame.data(), spectrum, FFTW_MEASURE);
    std::copy(spectrumIn.begin(), spectrumIn.end(), frame.begin());
    volatile float sink = 0.0f;
    const double ours = bestNanoseconds([&](int) { a->transform(); sink = a->re[7]; }, 7, 20000);
    const double fftw = bestNanoseconds([&](int) { fftwf_execute(plan); sink = spectrum[7][0]; }, 7, 20000);
    std::printf("512-point transform: %.0f ns, FFTW r2c %.0f ns\n", ours, fftw);
    std::printf("ratio voicefx_analysis_transform_vs_fftw: %.2f\n", ours / fftw);
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    return 0;
}
