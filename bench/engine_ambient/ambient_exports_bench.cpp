// The ambient generator through the engine library's exports, against baselines measured in the
// same run:
// - `qm_ambient_render_track` of a 120 s piece to a 16-bit WAV against sox writing 122 s of pink
//   noise in the same format (ratio of wall times; the real-time factor is printed as well);
// - `qm_ambient_follow_audio` over 60 s of a sung tone against a plain 1,024 x 1,023 multiply-add
//   loop per 1,024 samples, the work of one pitch analysis (ratio of wall times).

#include "common/run_timing.h"
#include "host/qm_ambient.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-ambient-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string styles = QM_AMBIENT_STYLES;

    const qm_ambient_track_params params{64, 0, "deep-space", nullptr, nullptr, styles.c_str(), 7u, 0, 120.0, 0, 0};
    char path[4096] = {};
    int32_t rendered = -1;
    const double render = qmbench::seconds(
        [&] { rendered = qm_ambient_render_track(&params, dir.c_str(), "piece", 16, 0.0, nullptr, nullptr, path, sizeof path); });
    const double sox = qmbench::command("sox -n -r 48000 -c 2 -b 16 '" + (dir / "ref.wav").string() + "' synth 122 pinknoise");
    if (rendered != 0) std::printf("render failed: %s\n", path);
    if (rendered == 0 && sox > 0.0) {
        std::printf("render 120 s piece: %.2f s (%.1fx real time), sox 122 s pink noise: %.2f s\n", render, 120.0 / render, sox);
        std::printf("ratio ambient_render_track_vs_sox: %.3f\n", render / sox);
    }

    AmbientHandle* h = qm_ambient_create(styles.c_str());
    qm_ambient_set_follow(h, "bass", 0);
    std::vector<float> tone(48000 * 60);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.14f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
    const double follow = qmbench::seconds([&] {
        for (std::size_t at = 0; at < tone.size(); at += 4096)
            qm_ambient_follow_audio(h, tone.data() + at, static_cast<int32_t>(std::min<std::size_t>(4096, tone.size() - at)), 48000.0);
    });
    qm_ambient_destroy(h);
    const double loop = qmbench::seconds([&] {
        double total = 0.0;
        for (std::size_t at = 0; at + 2048 <= tone.size(); at += 1024) {
            const float* x = tone.data() + at;
            for (int lag = 1; lag < 1024; ++lag) {
                double sum = 0.0;
                for (int n = 0; n < 1024; ++n) sum += static_cast<double>(x[n]) * x[n + lag];
                total += sum;
            }
        }
        benchmark::DoNotOptimize(total);
    });
    std::printf("follow 60 s of audio: %.3f s (%.0fx real time), plain multiply-add loop: %.3f s\n", follow, 60.0 / follow, loop);
    std::printf("ratio ambient_follow_audio_vs_mac_loop: %.3f\n", follow / loop);
    std::filesystem::remove_all(dir);
    return 0;
}
