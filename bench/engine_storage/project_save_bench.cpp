// Saving a large project (200 tracks, 5000 clips) over its previous save, against nlohmann-json's
// dump and the durable write of the same, already built document (the floor of a save), and
// against Python's json.dumps(indent=2, sort_keys=True) of the same document, measured in the
// same run. The durable write (temporary, fsync, rename, folder fsync) is also timed apart: the
// Python ratio compares the work both sides do, building and serialising the document (plus the
// safety read of the file being replaced), and the sync cost is reported on its own line. The
// cost of building the document and of checking the file saved over are printed apart too.
//
// Options: --tracks=200 --clips=5000 --reps=5; QM_BENCH_DIR picks the disk.

#include "bench_util.h"
#include "base/durable_write.h"
#include "storage/project_document.h"
#include "storage/project_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

daw::ProjectSnapshot bigProject(int tracks, int clips) {
    daw::ProjectSnapshot s = daw::defaultSessionSettings();
    s.audioTitle = "Benchmark session";
    s.buses = {"Main", "Reverb"};
    for (int t = 0; t < tracks; ++t) {
        daw::ProjectTrack track;
        track.name = "Track " + std::to_string(t);
        track.gainLinear = 0.8f;
        track.pan = -0.25f;
        for (std::size_t i = 0; i < track.masterVoiceParams.size(); ++i) track.masterVoiceParams[i] = 0.01f * i;
        for (std::size_t i = 0; i < track.masterVoiceNoise.size(); ++i) track.masterVoiceNoise[i] = -60.0f + 0.1f * i;
        track.fxChain.push_back({"/usr/lib/vst3/Comp.vst3", true, "Vocal", false, std::string(256, '\x5a')});
        track.panAutomation = {{0.0, 0.0f}, {10.0, 0.5f}};
        track.volumeAutomation = {{0.0, -3.0}, {12.5, -6.0}};
        s.tracks.push_back(std::move(track));
    }
    for (int c = 0; c < clips; ++c) {
        daw::ProjectClip clip;
        clip.id = static_cast<std::uint64_t>(c + 1);
        clip.bufferId = static_cast<std::uint32_t>(c + 1);
        clip.sourcePath = "takes/session/session_track" + std::to_string(c % tracks) + "_take_" + std::to_string(c) + ".wav";
        clip.timelineStart = c * 1.37;
        clip.duration = 4.2;
        clip.sourceOffset = 0.125;
        clip.gain = 0.9f;
        clip.fadeInDuration = 0.01;
        clip.fadeOutDuration = 0.02;
        clip.volumeEnvelope = {{0.0, 0.0f}, {2.0, -6.0f}};
        clip.panEnvelope = {{1.0, 0.1f}};
        clip.transcriptWords = {{0.1, 0.4, "hello", 0.93f}, {0.5, 0.9, "world", 0.88f}};
        s.tracks[static_cast<std::size_t>(c % tracks)].clips.push_back(std::move(clip));
    }
    return s;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int tracks = static_cast<int>(bench::option(argc, argv, "tracks", 200));
    const int clips = static_cast<int>(bench::option(argc, argv, "clips", 5000));
    const int reps = std::max(1, static_cast<int>(bench::option(argc, argv, "reps", 5)));
    const fs::path folder = bench::scratchFolder("qm-project-bench");
    const daw::ProjectSnapshot snapshot = bigProject(tracks, clips);
    const fs::path target = folder / "project.dawproj";

    std::string error;
    if (!daw::ProjectFile::save(target, snapshot, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    double bestSave = 1e9, bestDurable = 1e9;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        if (!daw::ProjectFile::save(target, snapshot, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        bestSave = std::min(bestSave, secondsSince(start));
    }
    const std::string text = daw::dumpDocument(daw::buildProjectDocument(snapshot));
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        if (!daw::writeFileAtomically(folder / "durable.json", text, error)) return 1;
        bestDurable = std::min(bestDurable, secondsSince(start));
    }

    // nlohmann-json's own dump of the same document, already built, and the same durable write:
    // the floor of a save.
    double bestDumpAndWrite = 1e9, bestBuild = 1e9, bestCheck = 1e9;
    {
        const nlohmann::json document = daw::buildProjectDocument(snapshot);
        for (int i = 0; i < reps; ++i) {
            auto start = Clock::now();
            const std::string dumped = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
            if (!daw::writeFileAtomically(folder / "floor.json", dumped, error)) return 1;
            bestDumpAndWrite = std::min(bestDumpAndWrite, secondsSince(start));
        }
        for (int i = 0; i < reps; ++i) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(daw::buildProjectDocument(snapshot));
            bestBuild = std::min(bestBuild, secondsSince(start));
        }
        // A save over an existing file first checks that file's whole syntax.
        const std::string existing = document.dump(2);
        for (int i = 0; i < reps; ++i) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(nlohmann::json::accept(existing));
            bestCheck = std::min(bestCheck, secondsSince(start));
        }
    }

    // The same document for Python, compact; it loads it untimed and times only the dump.
    {
        std::ofstream out(folder / "doc.json", std::ios::binary);
        out << daw::buildProjectDocument(snapshot).dump();
    }
    const std::string script =
        "import json,sys,time\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "best=1e9\n"
        "for _ in range(int(sys.argv[2])):\n"
        "  t=time.perf_counter(); s=json.dumps(d,indent=2,sort_keys=True,ensure_ascii=False); "
        "best=min(best,time.perf_counter()-t)\n"
        "print(best)\n";
    {
        std::ofstream out(folder / "dump.py");
        out << script;
    }
    double python = 0;
    const std::string command =
        "python3 '" + (folder / "dump.py").string() + "' '" + (folder / "doc.json").string() + "' " + std::to_string(reps);
    if (FILE* p = ::popen(command.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &python) != 1) python = 0;
        ::pclose(p);
    }
    const std::uintmax_t bytes = fs::file_size(target);
    fs::remove_all(folder);

    const double withoutSync = std::max(0.0, bestSave - bestDurable);
    std::printf("project: %d tracks, %d clips, %ju bytes\n", tracks, clips, bytes);
    std::printf("save: %.2f ms in all, of which durable write (fsync, rename, folder fsync) %.2f ms\n",
                bestSave * 1e3, bestDurable * 1e3);
    std::printf("save without the durable write: %.2f ms; python json.dumps: %.2f ms\n", withoutSync * 1e3,
                python * 1e3);
    std::printf("nlohmann dump + durable write of the built document: %.2f ms; building the document: %.2f ms; "
                "syntax check of the file saved over: %.2f ms\n",
                bestDumpAndWrite * 1e3, bestBuild * 1e3, bestCheck * 1e3);
    std::printf("ratio project_save_vs_nlohmann_dump_and_durable_write: %.3f\n", bestSave / bestDumpAndWrite);
    if (python > 0) std::printf("ratio project_save_vs_python_json_dumps: %.4f\n", withoutSync / python);
    return 0;
}
