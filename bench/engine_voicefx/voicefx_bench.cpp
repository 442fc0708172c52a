// Two control-side and audio-side costs of the voice effects engine, each against a baseline in
// the same run: a 47-step expression program against the same formula written in C++, and
// reading a full modulation matrix document against nlohmann-json parsing the same text.

#include "voicefx/engine/expression.h"
#include "voicefx/engine/modulation_matrix.h"

#include "best_time.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace vfx = qm::voicefx::engine;

namespace {

// 47 instructions: a mix of arithmetic and functions over x.
constexpr const char* kFormula =
    "sin(x*3.1)*0.5 + clamp(x*x-0.2, 0, 1) - abs(x-0.5)*2 + tanh(x*4) + min(x, 0.3) * max(x, 0.1) "
    "+ smoothstep(0, 1, x) + sqrt(x) - x*x";

__attribute__((noinline)) float handWritten(float x) {
    return std::sin(x * 3.1f) * 0.5f + std::clamp(x * x - 0.2f, 0.0f, 1.0f) - std::fabs(x - 0.5f) * 2.0f +
           std::tanh(x * 4.0f) + std::fmin(x, 0.3f) * std::fmax(x, 0.1f) +
           [](float t) { t = std::clamp(t, 0.0f, 1.0f); return t * t * (3.0f - 2.0f * t); }(x) +
           std::sqrt(std::fabs(x)) - x * x;
}

vfx::ExpressionProgram compiled() {
    vfx::ExpressionProgram p;
    std::string error;
    if (!vfx::Expression::parse(kFormula, p, &error)) std::fprintf(stderr, "formula: %s\n", error.c_str());
    return p;
}

std::string fullMatrix() {
    std::string s = R"({"version":1,"seed":9,"nExt":12,"dest":[)";
    for (int i = 0; i < 128; ++i)
        s.append(i ? "," : "").append(R"({"name":"grain.density","base":0.25,"min":0,"max":1,"tauMs":20,"ui":{"colour":"#336699"}})");
    s += R"(],"routes":[)";
    for (int i = 0; i < 128; ++i)
        s.append(i ? "," : "").append(R"({"src":)").append(std::to_string(i % 40)).append(R"(,"dst":)").append(std::to_string(i))
            .append(R"(,"amount":0.75,"curve":")").append(i % 2 ? "expr" : "custom8").append(
             R"j(","expr":"x*x+0.5*sin(x)","custom":[0,0.1,0.3,0.5,0.6,0.8,0.9,1],"riseMs":5,"fallMs":40,"min":-1,"max":1,"gate":"voiced","label":"route"})j");
    s += R"(],"lfo":[{"enabled":true,"shape":"tri","rateHz":0.5}],"seq":[{"enabled":true,"steps":16,"values":[0,1,0,1,0,1,0,1,0,1,0,1,0,1,0,1]}]})";
    return s;
}

void BM_ExpressionProgram(benchmark::State& state) {
    const auto p = compiled();
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vfx::Expression::evaluate(p, x));
        x = x < 1.0f ? x + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_ExpressionProgram);

void BM_HandWritten(benchmark::State& state) {
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(handWritten(x));
        x = x < 1.0f ? x + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_HandWritten);

void BM_MatrixFromJson(benchmark::State& state) {
    const auto text = fullMatrix();
    auto s = std::make_unique<vfx::ModulationState>();
    for (auto _ : state) benchmark::DoNotOptimize(vfx::ModulationMatrix::fromJson(text, *s));
}
BENCHMARK(BM_MatrixFromJson)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
    const auto text = fullMatrix();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto program = compiled();
    volatile float sink = 0.0f;
    const double evaluate = bestNanoseconds(
        [&](int i) { sink = vfx::Expression::evaluate(program, static_cast<float>(i % 1000) * 0.001f); }, 7, 200000);
    const double native = bestNanoseconds([&](int i) { sink = handWritten(static_cast<float>(i % 1000) * 0.001f); }, 7, 200000);
    std::printf("expression of %d steps: %.1f ns per call, hand-written: %.1f ns\n", program.count(), evaluate, native);
    std::printf("ratio voicefx_expression_vs_native: %.2f\n", evaluate / native);

    const auto text = fullMatrix();
    auto state = std::make_unique<vfx::ModulationState>();
    const double matrix = bestNanoseconds([&](int) { vfx::ModulationMatrix::fromJson(text, *state); }, 7, 200);
    const double parse = bestNanoseconds([&](int) { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text)); }, 7, 200);
    std::printf("matrix document (%zu bytes): fromJson %.1f us, ordered_json::parse %.1f us\n", text.size(), matrix / 1000,
                parse / 1000);
    std::printf("ratio voicefx_matrix_vs_json_parse: %.2f\n", matrix / parse);
    return 0;
}
