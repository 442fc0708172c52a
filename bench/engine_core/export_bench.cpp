// Offline export of 16 stereo float WAVs of 5 minutes (two clips per track on eight tracks, all
// from 0 s) to a 24-bit WAV, from the live session's capture to the written file, against
// `sox -m` of the same files to a 24-bit WAV, in the same run. QM_BENCH_EXPORT_SECONDS shortens
// the files for a quick look.

#include "core/offline_export.h"
#include "storage/export_writers.h"
#include "storage/sample_library.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
    const char* configured = std::getenv("QM_BENCH_EXPORT_SECONDS");
    const double length = configured != nullptr ? std::atof(configured) : 300.0;
    const fs::path dir = fs::temp_directory_path() / ("qm-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (int i = 0; i < 16; ++i) {
        const fs::path f = dir / ("in" + std::to_string(i) + ".wav");
        const std::string cmd = "sox -n -r 48000 -c 2 -b 32 -e float '" + f.string() + "' synth " +
                                std::to_string(length) + " sine " + std::to_string(110 + 37 * i) + " vol 0.05";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "sox could not make the input files\n");
            return 1;
        }
        files.push_back(f);
    }

    daw::DawEngine live(false);
    for (int t = 3; t < 8; ++t) live.addTrack("Track " + std::to_string(t + 1));
    for (int i = 0; i < 16; ++i) {
        std::string error;
        const std::uint32_t id = daw::importAudioFile(live.sampleLibrary(), files[static_cast<std::size_t>(i)], 48000, error);
        if (id == 0) {
            std::fprintf(stderr, "import failed: %s\n", error.c_str());
            return 1;
        }
        live.insertClipFromBuffer(static_cast<std::uint64_t>(i / 2), id, 0.0, length);
    }
    auto prefs = live.recordingPreferences();
    prefs[7] = 0.0;
    live.setRecordingPreferences(prefs);

    const auto here = [](const std::function<void()>& fn) { fn(); };
    std::atomic<bool> cancel{false};
    const auto t0 = Clock::now();
    {
        daw::OfflineSnapshot snapshot = live.captureOfflineSnapshot(here);
        daw::DawEngine offline(false);
        offline.setRecordingPreferences(live.recordingPreferences());
        offline.loadOfflineSnapshot(snapshot, cancel);
        const double loaded = seconds(t0);
        std::vector<float> mix;
        offline.exportAudio(mix, here, nullptr, cancel, {});
        std::printf("load %.2f s, render %.2f s\n", loaded, seconds(t0) - loaded);
        std::string error;
        if (!daw::writeExportWav(dir / "ours.wav", mix.data(), mix.size() / 2, 2, 48000, error, &cancel)) {
            std::fprintf(stderr, "write failed: %s\n", error.c_str());
            return 1;
        }
    }
    const double ours = seconds(t0);

    std::string mixCmd = "sox -m";
    for (const auto& f : files) mixCmd += " '" + f.string() + "'";
    mixCmd += " -b 24 '" + (dir / "sox.wav").string() + "'";
    const auto t1 = Clock::now();
    if (std::system(mixCmd.c_str()) != 0) {
        std::fprintf(stderr, "sox -m failed\n");
        return 1;
    }
    const double baseline = seconds(t1);
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("export of 16 x %.0f s: %.2f s, sox -m: %.2f s\n", length, ours, baseline);
    std::printf("ratio export_vs_sox_mix: %.3f\n", ours / baseline);
    return 0;
}
