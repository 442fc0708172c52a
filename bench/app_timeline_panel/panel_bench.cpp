// The timeline panel's per-state cost and the duration probe's worst case.
// - sync of an unchanged 64-track, 200-clip state (identity checks only) against one full
//   conversion of the same state into an empty store;
// - the MP3 probe over 100 MiB without a single frame sync against a plain byte-sum loop.

#include "../common/ratio_reporter.h"
#include "timeline_panel/audio_probe.h"
#include "timeline_panel/timeline_store_sync.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace {

namespace proto = qm::protocol;
namespace st = qm::state;

st::AppStatePtr bigState() {
    auto s = std::make_shared<st::AppState>(*st::createInitialState());
    std::vector<proto::TrackInfoDto> tracks(64);
    for (std::uint32_t i = 0; i < 64; ++i) tracks[i].id = i + 1;
    s->tracks = st::copyWith(s->tracks, [&](st::TracksState& t) { t.tracks = std::make_shared<const std::vector<proto::TrackInfoDto>>(tracks); });
    s->timeline = st::copyWith(s->timeline, [](st::TimelineState& t) {
        std::uint64_t id = 1;
        for (std::int64_t track = 0; track < 64; ++track) {
            std::vector<proto::ClipDto> clips;
            for (int k = 0; k < (track < 8 ? 4 : 3); ++k) {  // 8 × 4 + 56 × 3 = 200 clips
                proto::ClipDto c;
                c.id = id++;
                c.bufferId = static_cast<std::uint32_t>(c.id);
                c.trackIndex = static_cast<std::uint32_t>(track);
                c.timelineStart = k * 10.0;
                c.duration = 8.0;
                c.gain = 1.0;
                clips.push_back(c);
                std::vector<proto::ClipVolumeEnvelopePointDto> env(4);
                for (size_t p = 0; p < env.size(); ++p) env[p].timeSeconds = static_cast<double>(p);
                t.clipVolumeEnvelopeByClipId = st::withEntry(t.clipVolumeEnvelopeByClipId, static_cast<std::int64_t>(c.id),
                                                             st::List<proto::ClipVolumeEnvelopePointDto>(
                                                                 std::make_shared<const std::vector<proto::ClipVolumeEnvelopePointDto>>(env)));
            }
            t.clipsByTrack = st::withEntry(t.clipsByTrack, track,
                                           st::List<proto::ClipDto>(std::make_shared<const std::vector<proto::ClipDto>>(clips)));
        }
    });
    return s;
}

void BM_SyncFull(benchmark::State& state) {
    const auto s = bigState();
    for (auto _ : state) {
        qm::timeline::TimelineStoreState store;
        qm::timeline_panel::TimelineStoreSync sync(store);
        benchmark::DoNotOptimize(sync.sync(*s));
    }
}
BENCHMARK(BM_SyncFull);

void BM_SyncUnchanged(benchmark::State& state) {
    const auto s = bigState();
    qm::timeline::TimelineStoreState store;
    qm::timeline_panel::TimelineStoreSync sync(store);
    sync.sync(*s);
    for (auto _ : state) benchmark::DoNotOptimize(sync.sync(*s));
}
BENCHMARK(BM_SyncUnchanged);

const std::vector<std::uint8_t>& noFrames() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(100u << 20);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 131) % 251);  // 0xFF never occurs
        return b;
    }();
    return bytes;
}

void BM_ProbeWorst(benchmark::State& state) {
    const auto& bytes = noFrames();
    for (auto _ : state) benchmark::DoNotOptimize(qm::timeline_panel::mp3DurationSeconds(bytes));
}
BENCHMARK(BM_ProbeWorst)->Unit(benchmark::kMillisecond);

void BM_ByteSum(benchmark::State& state) {
    const auto& bytes = noFrames();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto b : bytes) sum += b;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ByteSum)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("timeline_sync_unchanged_vs_full", "BM_SyncFull", "BM_SyncUnchanged");
    reporter.printRatio("probe_worst_vs_byte_sum", "BM_ProbeWorst", "BM_ByteSum");
    return 0;
}
