// Planning a 600 s piece against parsing the text it produces with nlohmann-json, in one run:
// planning does far more work than parsing, so the ratio says how many parses one plan costs.

#include "ambient/composer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

ambient::PlanRequest longPiece() {
    ambient::PlanRequest r;
    r.seed = 2024;
    r.style = "deep-space";
    r.duration = 600.0;
    r.stylesDir = QM_AMBIENT_STYLES;
    return r;
}

void BM_PlanPiece(benchmark::State& state) {
    const auto request = longPiece();
    std::string text, error;
    for (auto _ : state) {
        if (!ambient::Composer::planPiece(request, text, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PlanPiece)->Unit(benchmark::kMillisecond);

void BM_ParsePieceJson(benchmark::State& state) {
    std::string text, error;
    ambient::Composer::planPiece(longPiece(), text, error);
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ParsePieceJson)->Unit(benchmark::kMillisecond);

template <typename F>
double bestMilliseconds(F&& f, int rounds) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto request = longPiece();
    std::string text, error;
    const double plan = bestMilliseconds([&] { ambient::Composer::planPiece(request, text, error); }, 5);
    const double parse = bestMilliseconds([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }, 5);
    std::printf("plan 600 s piece: %.2f ms, parse its JSON: %.2f ms\n", plan, parse);
    std::printf("ratio ambient_plan_vs_json_parse: %.2f\n", plan / parse);
    return 0;
}
