// The instrument track's player and the ambient JSON reader against baselines of the same run:
// - `TrackPlayer::process` over a track of 10,000 notes and 50 lanes, one 512-frame block at a
//   time, against `AmbientEngine::render` of the same block and against a memcpy of the block's
//   2 × 512 output floats (the player should cost under 5 % of the render);
// - `ambient::parseJson` of a 600 s plan against `nlohmann::json::parse` of the same text.

#include "ambient/composer.h"
#include "ambient/engine.h"
#include "ambient/json_value.h"
#include "ambient/track_player.h"
#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr double kTrackSeconds = 600.0;

qm_ambient::TrackSchedule* bigSchedule() {
    qm_ambient::AmbientTrack track;
    qm_ambient::TrackNoteClip clip{1, 0.0, 0.0, false, {}};
    for (int i = 0; i < 10000; ++i)
        clip.notes.push_back({kTrackSeconds * i / 10000.0, 0.5, static_cast<std::uint8_t>(36 + i % 48), 0.7f, static_cast<std::uint8_t>(i % 6), false});
    track.noteClips.push_back(std::move(clip));
    for (int lane = 0; lane < 50; ++lane) {
        qm_ambient::TrackLane l{"cc." + std::to_string(lane + 1), {}};
        for (int p = 0; p <= 600; ++p) l.points.push_back({static_cast<double>(p), static_cast<float>((p + lane) % 7) / 7.0f, static_cast<std::uint8_t>(p % 3)});
        track.lanes.push_back(std::move(l));
    }
    return new qm_ambient::TrackSchedule(qm_ambient::buildTrackSchedule(track));
}

bool countEvent(void* user, const ambient::Event&) {
    ++*static_cast<std::uint64_t*>(user);
    return true;
}

void BM_TrackPlayerBlock(benchmark::State& state) {
    qm_ambient::TrackPlayer player;
    player.publish(bigSchedule());
    std::uint64_t events = 0;
    double t = 0.0;
    for (auto _ : state) {
        player.process(t, kBlock, kRate, true, t, &countEvent, &events);
        t += kBlock / kRate;
        if (t >= kTrackSeconds) t = 0.0;  // a jump: releases and resends, as a loop would
    }
    benchmark::DoNotOptimize(events);
}
BENCHMARK(BM_TrackPlayerBlock);

void BM_EngineRenderBlock(benchmark::State& state) {
    auto engine = std::make_unique<ambient::AmbientEngine>();
    std::vector<float> left(kBlock), right(kBlock);
    ambient::Event on;
    on.type = ambient::Event::NoteOn;
    on.velocity = 0.7f;
    on.duration = 4.0f;
    for (int n = 0; n < 8; ++n) {
        on.note = static_cast<std::uint8_t>(48 + n * 3);
        engine->queueEvent(on);
    }
    for (auto _ : state) {
        engine->render(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_EngineRenderBlock);

void BM_MemcpyBlock(benchmark::State& state) {
    std::vector<float> from(2 * kBlock, 0.25f), to(2 * kBlock);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), sizeof(float) * to.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyBlock);

std::string planText() {
    ambient::PlanRequest r;
    r.seed = 2024;
    r.style = "deep-space";
    r.duration = 600.0;
    r.stylesDir = QM_AMBIENT_STYLES;
    std::string text, error;
    ambient::Composer::planPiece(r, text, error);
    return text;
}

void BM_AmbientParseJson(benchmark::State& state) {
    const std::string text = planText();
    for (auto _ : state) {
        ambient::JsonValue value;
        std::string error;
        if (!ambient::parseJson(text, value, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_AmbientParseJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseJson(benchmark::State& state) {
    const std::string text = planText();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_NlohmannParseJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("ambient_track_player_vs_engine_render", "BM_TrackPlayerBlock", "BM_EngineRenderBlock");
    reporter.printRatio("ambient_track_player_vs_block_memcpy", "BM_TrackPlayerBlock", "BM_MemcpyBlock");
    reporter.printRatio("ambient_parse_json_vs_nlohmann", "BM_AmbientParseJson", "BM_NlohmannParseJson");
    return 0;
}
