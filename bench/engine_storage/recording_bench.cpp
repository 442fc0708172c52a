// Sustained recording: many stereo takes written at once in real time, fed the way the audio
// thread feeds them (one device period per writer per tick). Checks that no writer overflows
// and compares, in the same run:
// - the disk bandwidth the takes need with what `dd ... conv=fsync` reaches on the same disk;
// - the CPU the take writers' threads use (getrusage, as a share of one core) with one thread
//   writing the same files in 100 ms batches with the same 2 s header checkpoints;
// - the audio thread's append to every writer (p99.9 and worst) with the device period.
//
// Options: --takes=32 --rate=96000 --seconds=20 --period=256; QM_BENCH_DIR picks the disk.

#include "base/durable_write.h"
#include "bench_util.h"
#include "storage/recording_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same feed (one device period per take per tick from the audio side, into a ring per
// take), written by one thread that wakes every 100 ms and writes each file's new 100 ms, and
// rewrites and syncs every header each 2 s, as the take writers do. Returns that thread's CPU
// seconds.
double batchedWriterCpu(const fs::path& folder, int takes, std::uint32_t rate, std::uint32_t channels,
                        std::uint64_t totalFrames, std::uint64_t period, const std::vector<float>& block) {
    std::vector<int> files;
    unsigned char header[daw::kRf64HeaderBytes];
    daw::buildRf64Header(header, rate, channels, 0);
    for (int i = 0; i < takes; ++i) {
        files.push_back(daw::createExclusive(folder / ("batch_" + std::to_string(i) + ".wav")));
        if (files.back() < 0 || daw::writeAll(files.back(), header, sizeof header) != 0) return -1;
    }
    const std::size_t ringSamples = std::size_t(rate) * channels * 10;
    std::vector<std::vector<float>> rings(takes, std::vector<float>(ringSamples, 0.0f));
    std::atomic<std::uint64_t> fed{0};
    double cpu = 0;
    std::thread writer([&] {
        const double before = cpuSeconds(RUSAGE_THREAD);
        const std::uint64_t batch = rate / 10;
        std::uint64_t written = 0;
        auto checkpoint = Clock::now() + std::chrono::seconds(2);
        auto syncAll = [&] {
            daw::buildRf64Header(header, rate, channels, written);
            for (int fd : files) {
                if (::pwrite(fd, header + 20, 24, 20) != 24 || ::fdatasync(fd) != 0) std::abort();
            }
        };
        auto writeUpTo = [&](std::uint64_t end) {
            while (written < end) {
                const std::uint64_t n = std::min(batch, end - written);
                const std::size_t at = (written * channels) % ringSamples;
                const std::size_t first = std::min<std::size_t>(n * channels, ringSamples - at);
                for (int i = 0; i < takes; ++i) {
                    if (daw::writeAll(files[i], rings[i].data() + at, first * sizeof(float)) != 0 ||
                        daw::writeAll(files[i], rings[i].data(), (n * channels - first) * sizeof(float)) != 0) {
                        std::abort();
                    }
                }
                written += n;
            }
        };
        while (written < totalFrames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::uint64_t ready = fed.load(std::memory_order_acquire);
            writeUpTo(ready - (ready % batch));
            if (Clock::now() >= checkpoint) {
                writeUpTo(ready);
                syncAll();
                checkpoint = Clock::now() + std::chrono::seconds(2);
            }
            if (ready == totalFrames) writeUpTo(ready);
        }
        syncAll();
        cpu = cpuSeconds(RUSAGE_THREAD) - before;
    });
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    while (frames < totalFrames) {
        const std::uint64_t n = std::min(period, totalFrames - frames);
        const std::size_t at = (frames * channels) % ringSamples;
        const std::size_t first = std::min<std::size_t>(n * channels, ringSamples - at);
        for (auto& ring : rings) {
            std::memcpy(ring.data() + at, block.data(), first * sizeof(float));
            if (first < n * channels) std::memcpy(ring.data(), block.data() + first, (n * channels - first) * sizeof(float));
        }
        frames += n;
        fed.store(frames, std::memory_order_release);
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(frames * 1000000000ull / rate));
    }
    writer.join();
    for (int fd : files) ::close(fd);
    return cpu;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int takes = static_cast<int>(bench::option(argc, argv, "takes", 32));
    const auto rate = static_cast<std::uint32_t>(bench::option(argc, argv, "rate", 96000));
    const double seconds = bench::option(argc, argv, "seconds", 20);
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
    std::vector<double> tickMs;
    tickMs.reserve(totalFrames / period + 1);
    const double processCpuBefore = cpuSeconds(RUSAGE_SELF);
    const double feederCpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    while (frames < totalFrames) {
        const std::uint64_t n = std::min(period, totalFrames - frames);
        const auto tick = Clock::now();
        for (auto& w : writers) w->append(block.data(), n);
        tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
        frames += n;
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(frames * 1000000000ull / rate));
    }
    int overflows = 0, failures = 0;
    for (auto& w : writers) {
        overflows += w->overflow() ? 1 : 0;
        failures += w->finish() ? 0 : 1;
    }
    // The writer threads have ended; their time is in the process's total.
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double writersCpu =
        (cpuSeconds(RUSAGE_SELF) - processCpuBefore) - (cpuSeconds(RUSAGE_THREAD) - feederCpuBefore);
    std::uint64_t wrongSizes = 0;
    for (int i = 0; i < takes; ++i) {
        if (fs::file_size(folder / ("take_" + std::to_string(i) + ".wav")) != 80 + totalFrames * channels * 4) {
            ++wrongSizes;
        }
    }
    const double batchedCpu = batchedWriterCpu(folder, takes, rate, channels, totalFrames, period, block);
    fs::remove_all(folder);
    const double periodMs = 1000.0 * double(period) / rate;
    const double worstTickMs = tickMs.empty() ? 0 : *std::max_element(tickMs.begin(), tickMs.end());
    const double p999TickMs = percentile(tickMs, 0.999);

    std::printf("recording: %d takes x %u Hz x %u ch for %.1f s, period %llu frames\n", takes, rate, channels, seconds,
                static_cast<unsigned long long>(period));
    std::printf("overflows: %d, failed takes: %d, files of the wrong size: %llu\n", overflows, failures,
                static_cast<unsigned long long>(wrongSizes));
    std::printf("audio-thread append to every writer: p99.9 %.3f ms, worst %.3f ms, device period %.3f ms\n",
                p999TickMs, worstTickMs, periodMs);
    std::printf("writer threads: %.2f %% of one core; one batched writer: %.2f %%\n",
                100.0 * writersCpu / wallSeconds, 100.0 * batchedCpu / seconds);
    if (batchedCpu > 0) std::printf("ratio recording_writer_cpu_vs_batched_writer: %.2f\n", writersCpu / batchedCpu);
    std::printf("ratio recording_append_p999_vs_period: %.4f\n", p999TickMs / periodMs);
    std::printf("ratio recording_append_worst_vs_period: %.4f\n", worstTickMs / periodMs);
    std::printf("needed: %.1f MB/s, dd conv=fsync: %.1f MB/s\n", neededBytesPerSecond / 1e6, ddBytesPerSecond / 1e6);
    if (ddBytesPerSecond > 0) {
        std::printf("ratio recording_bandwidth_vs_dd_fsync: %.4f\n", neededBytesPerSecond / ddBytesPerSecond);
    }
    return overflows == 0 && failures == 0 && wrongSizes == 0 ? 0 : 1;
}
