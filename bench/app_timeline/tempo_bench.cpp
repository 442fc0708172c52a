// Tick-to-seconds on a 1000-point tempo map: the map's binary search over precomputed point times
// against a naive walk that sums every segment up to the tick, same random queries.

#include "timeline/time_maps.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using qm::timeline::TempoCurve;
using qm::timeline::TempoMap;
using qm::timeline::TempoPoint;

TempoMap thousandPoints() {
    std::vector<TempoPoint> points;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> bpm(60, 180);
    for (int i = 0; i < 1000; ++i) points.push_back({i * 960LL, bpm(rng), i % 3 == 0 ? TempoCurve::linear : TempoCurve::step});
    return TempoMap(points);
}

// The obvious implementation: walk the segments from the start, summing their lengths.
double naiveTickToSeconds(const TempoMap& map, double tick) {
    const auto& p = map.points();
    double seconds = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const bool last = i + 1 == p.size();
        const double segmentEnd = last ? tick : std::min<double>(tick, static_cast<double>(p[i + 1].tick));
        const double d = segmentEnd - static_cast<double>(p[i].tick);
        if (d <= 0) break;
        if (p[i].curve == TempoCurve::step || last || p[i + 1].bpm == p[i].bpm) {
            seconds += d * 60.0 / (960.0 * p[i].bpm);
        } else {
            const double span = static_cast<double>(p[i + 1].tick - p[i].tick);
            const double f = p[i].bpm + (p[i + 1].bpm - p[i].bpm) * d / span;
            seconds += d * 0.0625 / (f - p[i].bpm) * std::log(f / p[i].bpm);
        }
        if (segmentEnd >= tick) break;
    }
    return seconds;
}

std::vector<double> queries() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> tick(0, 999 * 960.0);
    std::vector<double> q(4096);
    for (auto& t : q) t = tick(rng);
    return q;
}

void BM_TempoMapLookup(benchmark::State& state) {
    const auto map = thousandPoints();
    const auto q = queries();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(map.tickToSecondsD(q[i++ & 4095]));
}
BENCHMARK(BM_TempoMapLookup);

void BM_NaiveWalk(benchmark::State& state) {
    const auto map = thousandPoints();
    const auto q = queries();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(naiveTickToSeconds(map, q[i++ & 4095]));
}
BENCHMARK(BM_NaiveWalk);

template <typename F>
double nanosPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    double sink = 0;
    for (int i = 0; i < calls; ++i) sink += f(i);
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto map = thousandPoints();
    const auto q = queries();
    const double fast = nanosPerCall([&](int i) { return map.tickToSecondsD(q[static_cast<size_t>(i) & 4095]); }, 400000);
    const double slow = nanosPerCall([&](int i) { return naiveTickToSeconds(map, q[static_cast<size_t>(i) & 4095]); }, 40000);
    std::printf("tempo map: %.1f ns per query, naive walk: %.1f ns per query\n", fast, slow);
    std::printf("ratio tempo_naive_vs_map: %.1f (target >= 20)\n", slow / fast);
    return 0;
}
