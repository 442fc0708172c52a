// MIDI data layer speed against plain baselines measured in the same run:
//  - reading a 1 MB Standard MIDI File against one pass over its bytes;
//  - building the sorted schedule of 100k notes against std::stable_sort of the same events.

#include "midi/smf_song.h"
#include "midi/track_schedule.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t>& smfFile() {
    static const std::vector<uint8_t> bytes = [] {
        SmfSong song;
        song.ticksPerQuarter = 960;
        song.tempos = {{0, 500000}};
        std::mt19937 rng(1);
        for (int t = 0; t < 4; ++t) {
            SmfSongTrack track;
            track.name = "Track " + std::to_string(t);
            int64_t tick = 0;
            for (int i = 0; i < 30000; ++i) {
                tick += rng() % 240;
                track.notes.push_back({tick, int64_t(rng() % 960 + 1), uint8_t(rng() % 128), uint8_t(rng() % 127 + 1),
                                       0, uint8_t(t)});
                if (i % 8 == 0) track.controlChanges.push_back({tick, 1, uint8_t(rng() % 128), uint8_t(t)});
            }
            song.tracks.push_back(std::move(track));
        }
        return SmfWriter::write(song, true);
    }();
    return bytes;
}

void SmfParse(benchmark::State& state) {
    const auto& bytes = smfFile();
    for (auto _ : state) {
        SmfSong song;
        std::string error;
        benchmark::DoNotOptimize(SmfReader::read(bytes.data(), bytes.size(), song, error));
        benchmark::DoNotOptimize(song.tracks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void SmfByteScan(benchmark::State& state) {
    const auto& bytes = smfFile();
    for (auto _ : state) {
        std::size_t statusBytes = 0;
        for (uint8_t b : bytes) statusBytes += b >> 7;
        benchmark::DoNotOptimize(statusBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

const EngineMidiProject& scheduleProject() {
    static const EngineMidiProject project = [] {
        EngineMidiProject p;
        p.tracks.push_back(EngineMidiTrack{});
        p.tracks[0].id = 1;
        EngineMidiClip clip;
        clip.id = 2;
        clip.track = 1;
        clip.length = int64_t(1) << 40;
        std::mt19937 rng(2);
        for (uint64_t i = 0; i < 100000; ++i) {
            EngineMidiNote n;
            n.id = 3 + i;
            n.start = int64_t(rng() % 20000000);
            n.length = int64_t(rng() % 3840 + 1);
            n.pitch = uint8_t(rng() % 128);
            clip.notes.push_back(n);
        }
        std::stable_sort(clip.notes.begin(), clip.notes.end(),
                         [](const EngineMidiNote& a, const EngineMidiNote& b) { return a.start < b.start; });
        p.clips.push_back(std::move(clip));
        p.nextId = 200000;
        return p;
    }();
    return project;
}

void ScheduleBuild(benchmark::State& state) {
    const auto& project = scheduleProject();
    for (auto _ : state) {
        auto events = scheduleTrackEvents(project, 48000, ScheduleMode::builtin, nullptr, false, false, nullptr,
                                          nullptr, nullptr);
        auto list = makeScheduledEventList(std::move(events), {});
        benchmark::DoNotOptimize(list->events.data());
    }
}

void StableSortBaseline(benchmark::State& state) {
    const auto unsorted = scheduleTrackEvents(scheduleProject(), 48000, ScheduleMode::builtin, nullptr, false, false,
                                              nullptr, nullptr, nullptr);
    for (auto _ : state) {
        auto events = unsorted;
        std::stable_sort(events.begin(), events.end(), [](const ScheduledMidiEvent& a, const ScheduledMidiEvent& b) {
            auto rank = [](uint8_t t) { return t == 0 ? 0 : t == 1 ? 2 : 1; };
            return a.time != b.time ? a.time < b.time : rank(a.type) < rank(b.type);
        });
        benchmark::DoNotOptimize(events.data());
    }
}

BENCHMARK(SmfParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(SmfByteScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScheduleBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(StableSortBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("SMF file: %zu bytes; schedule: 100000 notes\n", smfFile().size());
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* a, const char* b) {
        auto ia = reporter.perIteration.find(a);
        auto ib = reporter.perIteration.find(b);
        if (ia != reporter.perIteration.end() && ib != reporter.perIteration.end() && ib->second > 0)
            std::printf("ratio %s: %.2f\n", name, ia->second / ib->second);
    };
    ratio("smf_parse_vs_byte_scan", "SmfParse", "SmfByteScan");
    ratio("schedule_build_vs_stable_sort", "ScheduleBuild", "StableSortBaseline");
    return 0;
}
