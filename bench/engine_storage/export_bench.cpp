// Offline export: a stereo mix written as WAV (24-bit, dithered) and Ogg Opus by
// writeExportFiles, one mono and one stereo file each, against sox (24-bit WAV) and ffmpeg
// (libopus, 128 kbit/s) producing the same four files from the same audio in the same run.
//
// Options: --seconds=600 --rate=48000; QM_BENCH_DIR picks the disk.

#include "bench_util.h"
#include "storage/export_writers.h"
#include "storage/wav_file_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double timeCommands(const std::vector<std::string>& commands) {
    const auto start = Clock::now();
    for (const auto& command : commands)
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            return -1;
        }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const double seconds = bench::option(argc, argv, "seconds", 600);
    const auto rate = static_cast<std::int32_t>(bench::option(argc, argv, "rate", 48000));
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    const fs::path folder = bench::scratchFolder("qm-export-bench");

    // A chord with a slow tremolo, so both encoders have real work.
    std::vector<float> mix(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double tone = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 277.2 * t) +
                            0.1 * std::sin(2 * M_PI * 329.6 * t);
        mix[2 * i] = static_cast<float>(tone * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t)));
        mix[2 * i + 1] = static_cast<float>(tone * (0.6 + 0.4 * std::cos(2 * M_PI * 0.5 * t)));
    }
    const fs::path input = folder / "in.wav";
    {
        auto writer = daw::WavFileWriter::open(
            input, daw::WavDataFormat{daw::kWavFormatFloat, 2, static_cast<std::uint32_t>(rate), 32});
        if (!writer || writer->writeFrames(frames, mix.data()) != frames) {
            std::fprintf(stderr, "cannot write the input\n");
            return 1;
        }
    }

    const auto start = Clock::now();
    const auto results = daw::writeExportFiles(folder / "ours", "mix", mix.data(), frames, rate,
                                               daw::ExportFormats{1, 1, 0, 0}, nullptr, nullptr);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    if (!results.errors.empty() || results.written.size() != 4) {
        std::fprintf(stderr, "export failed: %s\n", results.errors.empty() ? "" : results.errors.front().c_str());
        return 1;
    }

    const std::string in = "'" + input.string() + "'";
    const std::string out = "'" + folder.string() + "/";
    const double tools = timeCommands({
        "sox " + in + " -b 24 " + out + "sox_stereo.wav'",
        "sox " + in + " -b 24 " + out + "sox_mono.wav' remix 1,2",
        "ffmpeg -y -v error -i " + in + " -c:a libopus -b:a 128k " + out + "ff_stereo.opus'",
        "ffmpeg -y -v error -i " + in + " -ac 1 -c:a libopus -b:a 128k " + out + "ff_mono.opus'",
    });
    fs::remove_all(folder);
    if (tools <= 0) return 1;

    std::printf("export: %.0f s of stereo at %d Hz to WAV and Opus, mono and stereo\n", seconds, rate);
    std::printf("writeExportFiles: %.2f s, sox + ffmpeg: %.2f s\n", ours, tools);
    std::printf("ratio export_wav_opus_vs_sox_ffmpeg: %.4f\n", ours / tools);
    return 0;
}
