// The offline MIDI bounce of a 60 s, 8-track, 2,000-note project at 48 kHz against sox writing
// 8 saw tones of 60 s with dither to a 16-bit WAV, and the median cost of qm_midi_note_on on a
// running engine against an uncontended std::mutex lock and unlock, all in the same run.

#include "common/run_timing.h"
#include "host/qm_midi.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qmbench::command;
using qmbench::seconds;
namespace fs = std::filesystem;

constexpr double kSeconds = 60.0;

// 8 tracks, 250 notes each, spread over 60 s at 120 bpm (960 ticks a quarter, 2 quarters a second).
std::string benchProject() {
    std::string tracks, clips;
    for (int t = 0; t < 8; ++t) {
        if (t > 0) {
            tracks += ",";
            clips += ",";
        }
        tracks += "{\"id\":" + std::to_string(t + 1) + ",\"ch\":" + std::to_string(t) + "}";
        std::string notes;
        for (int n = 0; n < 250; ++n) {
            if (n > 0) notes += ",";
            const long start = static_cast<long>(n) * 460 + t * 37;
            notes += "[" + std::to_string(t * 1000 + n + 100) + "," + std::to_string(start) + ",400," +
                     std::to_string(40 + (n * 7 + t * 5) % 48) + ",100,0," + std::to_string(t) + ",0]";
        }
        clips += "{\"id\":" + std::to_string(20 + t) + ",\"track\":" + std::to_string(t + 1) +
                 ",\"start\":0,\"len\":115200,\"notes\":[" + notes + "]}";
    }
    return "{\"midiTracks\":[" + tracks + "],\"midiClips\":[" + clips + "],\"nextId\":20000}";
}

double medianNanos(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] * 1e9;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("qm_midi_exports_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const std::string project = benchProject();
    const fs::path out = dir / "bounce.wav";
    qm_midi_bounce_reset();
    int code = -1;
    const double bounce = seconds([&] {
        code = qm_midi_bounce_wav(project.c_str(), 0, 48000.0, 0.0, kSeconds, 0.0, out.c_str(), nullptr, nullptr);
    });
    if (code != 0) std::printf("bounce failed: %s\n", qm_midi_last_error());
    std::printf("bounce: %.3f s for %.0f s (%.1fx real time)\n", bounce, kSeconds, kSeconds / bounce);
    std::printf("ratio midi_bounce_realtime_factor %.2f\n", kSeconds / bounce);
    std::string tones;
    for (int k = 0; k < 8; ++k) tones += " saw " + std::to_string(110 + 40 * k);
    const double sox = command("sox -n -r 48000 -c 2 -b 16 " + (dir / "sox.wav").string() + " synth 60" + tones + " dither");
    if (sox > 0.0) {
        std::printf("sox: %.3f s\n", sox);
        std::printf("ratio midi_bounce_vs_sox %.3f\n", bounce / sox);
    } else {
        std::printf("sox did not run\n");
    }

    // A running engine on the null device, with its own folders.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        ::setenv(name, dir.c_str(), 1);
    ::setenv("DAW_INSTANCE_NAME", ("bench" + std::to_string(::getpid())).c_str(), 1);
    qm_engine_options options{20, 0, 0, 0, 0};
    const char* args[] = {"--null-audio"};
    qm_engine* engine = qm_engine_create(&options, 1, args);
    if (engine != nullptr && qm_engine_start(engine) == 0) {
        constexpr int kCalls = 100000;
        std::vector<double> notes(kCalls), locks(kCalls);
        for (int i = 0; i < kCalls; ++i)
            notes[static_cast<std::size_t>(i)] = seconds([&] { qm_midi_note_on(engine, 0, 60 + i % 12, 1); });
        qm_midi_panic(engine);
        std::mutex mutex;
        for (int i = 0; i < kCalls; ++i)
            locks[static_cast<std::size_t>(i)] = seconds([&] {
                mutex.lock();
                mutex.unlock();
            });
        const double note = medianNanos(notes), lock = medianNanos(locks);
        std::printf("qm_midi_note_on: median %.1f ns, mutex lock and unlock with the timer %.1f ns\n", note, lock);
        std::printf("ratio midi_note_on_vs_mutex %.3f\n", note / lock);
        qm_engine_stop(engine);
    } else {
        std::printf("the engine did not start: %s\n", engine != nullptr ? qm_engine_last_error(engine) : "");
    }
    qm_engine_destroy(engine);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
