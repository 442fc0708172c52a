// The MIDI document: visible notes of a window through the clip's note order against a full scan,
// and encode + decode of a large document against nlohmann dump/parse of the same numbers as plain arrays.

#include "midi/midi_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace qm::midi;

MidiClipPtr bigClip(int notes) {
    std::mt19937 rng(3);
    MidiClip::Fields f;
    f.id = 1;
    f.trackId = 1;
    f.lenTick = static_cast<std::int64_t>(notes) * 60 + 3840;
    for (int i = 0; i < notes; ++i) {
        MidiNote n;
        n.id = i + 1;
        n.startTick = static_cast<std::int64_t>(i) * 60;
        n.lenTick = 30 + rng() % 900;
        n.pitch = 36 + static_cast<int>(rng() % 48);
        f.notes.push_back(n);
    }
    return MidiClip::build(std::move(f));
}

std::vector<std::int64_t> windows(std::int64_t length) {
    std::mt19937 rng(5);
    std::vector<std::int64_t> w(10000);
    for (auto& t : w) t = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(length));
    return w;
}

std::int64_t visibleCount(const MidiClip& clip, const std::vector<std::int64_t>& starts) {
    std::int64_t count = 0;
    for (auto from : starts) clip.forEachVisible(from, from + 3840, [&](const MidiNote&) { ++count; });
    return count;
}

std::int64_t scanCount(const MidiClip& clip, const std::vector<std::int64_t>& starts) {
    std::int64_t count = 0;
    for (auto from : starts)
        for (const auto& n : clip.notes())
            if (n.startTick < from + 3840 && (n.startTick + n.lenTick > from || n.startTick >= from)) ++count;
    return count;
}

MidiProjectPtr bigProject() {
    std::vector<MidiClipPtr> clips;
    std::mt19937 rng(9);
    for (int c = 0; c < 500; ++c) {
        MidiClip::Fields f;
        f.id = c + 2;
        f.trackId = 1;
        f.startTick = c * 3840;
        f.lenTick = 3840;
        for (int i = 0; i < 400; ++i) {
            MidiNote n;
            n.id = i + 1;
            n.startTick = i * 9;
            n.lenTick = 10 + rng() % 400;
            n.pitch = static_cast<int>(rng() % 128);
            n.velocity = static_cast<int>(rng() % 128);
            f.notes.push_back(n);
        }
        clips.push_back(MidiClip::build(std::move(f)));
    }
    return MidiProject::empty()->copyWith([&](MidiProject& p) {
        p.tracks = {std::make_shared<const MidiTrack>(1, "T")};
        p.clips = std::move(clips);
        p.nextId = 600;
    });
}

// The same numbers as plain nested arrays, for the baseline.
nlohmann::json plainArrays(const MidiProject& p) {
    nlohmann::json clips = nlohmann::json::array();
    for (const auto& c : p.clips) {
        nlohmann::json notes = nlohmann::json::array();
        for (const auto& n : c->notes())
            notes.push_back({n.id, n.startTick, n.lenTick, n.pitch, n.velocity, n.releaseVelocity, n.channel, n.flags, n.userTag});
        clips.push_back({c->id(), c->trackId(), c->startTick(), c->lenTick(), std::move(notes)});
    }
    return clips;
}

template <typename F>
double seconds(F&& f, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

void BM_ForEachVisible(benchmark::State& state) {
    const auto clip = bigClip(100000);
    const auto w = windows(clip->lenTick());
    for (auto _ : state) benchmark::DoNotOptimize(visibleCount(*clip, w));
}
BENCHMARK(BM_ForEachVisible)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto clip = bigClip(100000);
    const auto w = windows(clip->lenTick());
    std::int64_t sink = 0;
    const double visible = seconds([&] { sink += visibleCount(*clip, w); }, 5);
    const double scan = seconds([&] { sink += scanCount(*clip, w); }, 1);
    std::printf("forEachVisible: %.2f ms, full scan: %.2f ms (sink %lld)\n", visible * 1e3, scan * 1e3, static_cast<long long>(sink));
    std::printf("ratio midi_visible_scan_vs_index: %.1f (target >= 100)\n", scan / visible);

    const auto project = bigProject();
    const auto plain = plainArrays(*project);
    std::size_t bytes = 0;
    const double codec = seconds([&] { bytes += MidiProject::decode(project->encode()).project->clips.size(); }, 3);
    const double baseline = seconds([&] { bytes += nlohmann::json::parse(plain.dump()).size(); }, 3);
    std::printf("encode+decode: %.1f ms, plain dump+parse: %.1f ms (%zu)\n", codec * 1e3, baseline * 1e3, bytes);
    std::printf("ratio midi_codec_vs_plain_json: %.2f (target <= 2.5)\n", codec / baseline);
    return 0;
}
