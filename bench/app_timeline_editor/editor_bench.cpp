// The editor's clip view (store records converted, pending moves and previews laid over them) against
// a plain copy of the same records; and a peak range over a 2^24-block pyramid against a linear
// min/max scan of the same blocks.

#include "platform/tests/manual_scheduler.h"
#include "timeline/timeline_editor.h"
#include "timeline_canvas/waveform_peaks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace qm::timeline;
using qm::timeline_canvas::WaveformPeaks;

class NullSink : public qm::history::CommandSink {
public:
    bool dispatch(const qm::history::EngineCommand&) override { return true; }
};

struct EditorRig {
    NullSink sink;
    qm::history::HistoryManager manager;
    qm::history::CommandHistory history{sink, &manager};
    qm::platform::test::ManualScheduler scheduler;
    TimelineStoreState store;
    TimelineEditor editor{history, scheduler, [] { return std::int64_t{1000}; }, [] {}, [](const ClipEditIntent&) {}, store};

    EditorRig() {
        store.trackCount = 20;
        for (std::int64_t i = 0; i < 2000; ++i) {
            ClipDto r;
            r.id = i + 1;
            r.bufferId = i + 1;
            r.trackIndex = i % 20;
            r.timelineStart = static_cast<double>(i / 20) * 3.0;
            r.duration = 2.5;
            store.clipsByTrack[r.trackIndex].push_back(r);
        }
        for (std::int64_t i = 0; i < 20; ++i) {
            TimelineClip moved;
            moved.id = i * 97 + 5;
            moved.trackIndex = (i + 1) % 20;
            moved.timelineStart = 1000.0 + static_cast<double>(i);
            editor.pendingMoves.set(moved, 1000);
        }
        for (std::int64_t i = 0; i < 10; ++i) {
            ClipPatch p;
            p.duration = 1.0;
            editor.previewClip(i * 113 + 3, p);
        }
    }
};

template <typename F>
double nanosPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    double sink = 0;
    for (int i = 0; i < calls; ++i) sink += f(i);
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_GetClips(benchmark::State& state) {
    EditorRig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.editor.getClips());
}
BENCHMARK(BM_GetClips);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    EditorRig rig;
    const double view = nanosPerCall([&](int) { return static_cast<double>(rig.editor.getClips().size()); }, 2000);
    const double copy = nanosPerCall(
        [&](int) {
            std::vector<ClipDto> records;
            records.reserve(2000);
            for (const auto& [t, list] : rig.store.clipsByTrack) records.insert(records.end(), list.begin(), list.end());
            return static_cast<double>(records.size());
        },
        2000);
    std::printf("getClips: %.0f ns, plain copy: %.0f ns\n", view, copy);
    std::printf("ratio timeline_get_clips_vs_copy: %.2f (target <= 3)\n", view / copy);

    WaveformPeaks peaks;
    std::vector<float> mins, maxs;
    const std::int64_t blocks = std::int64_t{1} << 24;
    mins.reserve(static_cast<size_t>(blocks));
    maxs.reserve(static_cast<size_t>(blocks));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> amp(0.0f, 1.0f);
    for (std::int64_t i = 0; i < blocks; ++i) {
        const float a = amp(rng);
        mins.push_back(-a);
        maxs.push_back(a);
        peaks.appendBlock(-a, a);
    }
    std::uniform_int_distribution<std::int64_t> startAt(0, blocks - 1'000'000);
    std::vector<std::int64_t> starts(256);
    for (auto& s : starts) s = startAt(rng);
    const double pyramid = nanosPerCall(
        [&](int i) {
            const auto s = starts[static_cast<size_t>(i) & 255];
            return peaks.getPeakRange(s, s + 1'000'000).max;
        },
        20000);
    const double scan = nanosPerCall(
        [&](int i) {
            const auto s = static_cast<size_t>(starts[static_cast<size_t>(i) & 255]);
            float lo = mins[s], hi = maxs[s];
            for (size_t j = s; j < s + 1'000'000; ++j) {
                lo = std::min(lo, mins[j]);
                hi = std::max(hi, maxs[j]);
            }
            return static_cast<double>(hi - lo);
        },
        40);
    std::printf("peak range: %.0f ns, linear scan: %.0f ns\n", pyramid, scan);
    std::printf("ratio peak_range_vs_scan: %.0f (target >= 1000)\n", scan / pyramid);
    return 0;
}
