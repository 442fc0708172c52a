// Sustained recording: many stereo takes written at once in real time, fed the way the audio
// thread feeds them (one device period per writer per tick). Checks that no writer overflows
// and compares the disk bandwidth the takes need with what `dd ... conv=fsync` reaches on the
// same disk in the same run.
//
// Options: --takes=32 --rate=96000 --seconds=10 --period=256; QM_BENCH_DIR picks the disk.

#include "bench_util.h"
#include "storage/recording_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes per second that dd reaches writing `megabytes` MiB and syncing them.
double ddThroughput(const fs::path& folder, int megabytes) {
    const fs::path target = folder / "dd.bin";
    const std::string command = "dd if=/dev/zero of='" + target.string() + "' bs=1M count=" +
                                std::to_string(megabytes) + " conv=fsync 2>/dev/null";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(target);
    if (rc != 0 || seconds <= 0) return 0;
    return megabytes * 1048576.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int takes = static_cast<int>(bench::option(argc, argv, "takes", 32));
    const auto rate = static_cast<std::uint32_t>(bench::option(argc, argv, "rate", 96000));
    const double seconds = bench::option(argc, argv, "seconds", 10);
    const auto period = static_cast<std::uint64_t>(bench::option(argc, argv, "period", 256));
    constexpr std::uint32_t channels = 2;
    const fs::path folder = bench::scratchFolder("qm-recording-bench");

    const double neededBytesPerSecond = double(takes) * rate * channels * 4;
    const double ddBytesPerSecond = ddThroughput(folder, 512);

    std::vector<std::unique_ptr<daw::RecordingWriter>> writers;
    for (int i = 0; i < takes; ++i) {
        writers.push_back(std::make_unique<daw::RecordingWriter>());
        if (!writers.back()->begin(folder / ("take_" + std::to_string(i) + ".wav"), rate, channels)) {
            std::fprintf(stderr, "cannot start take %d\n", i);
            return 1;
        }
    }
    std::vector<float> block(period * channels);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 97) / 97.0f;

    const auto totalFrames = static_cast<std::uint64_t>(seconds * rate);
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    double worstTickMs = 0;
    while (frames < totalFrames) {
        const std::uint64_t n = std::min(period, totalFrames - frames);
        const auto tick = Clock::now();
        for (auto& w : writers) w->append(block.data(), n);
        worstTickMs = std::max(worstTickMs, std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
        frames += n;
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(frames * 1000000000ull / rate));
    }
    int overflows = 0, failures = 0;
    for (auto& w : writers) {
        overflows += w->overflow() ? 1 : 0;
        failures += w->finish() ? 0 : 1;
    }
    std::uint64_t wrongSizes = 0;
    for (int i = 0; i < takes; ++i) {
        if (fs::file_size(folder / ("take_" + std::to_string(i) + ".wav")) != 80 + totalFrames * channels * 4) {
            ++wrongSizes;
        }
    }
    fs::remove_all(folder);

    std::printf("recording: %d takes x %u Hz x %u ch for %.1f s, period %llu frames\n", takes, rate, channels, seconds,
                static_cast<unsigned long long>(period));
    std::printf("overflows: %d, failed takes: %d, files of the wrong size: %llu\n", overflows, failures,
                static_cast<unsigned long long>(wrongSizes));
    std::printf("worst audio-thread tick (append to every writer): %.3f ms\n", worstTickMs);
    std::printf("needed: %.1f MB/s, dd conv=fsync: %.1f MB/s\n", neededBytesPerSecond / 1e6, ddBytesPerSecond / 1e6);
    if (ddBytesPerSecond > 0) {
        std::printf("ratio recording_bandwidth_vs_dd_fsync: %.4f\n", neededBytesPerSecond / ddBytesPerSecond);
    }
    return overflows == 0 && failures == 0 && wrongSizes == 0 ? 0 : 1;
}
