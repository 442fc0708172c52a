// Call bridge costs, each against a baseline measured in the same run:
//  - 60 s of 44.1 kHz call input through the bridge's capture path (cubic resampler to 48 kHz,
//    16-bit ring, pumped to the core) against speexdsp's resampler at quality 3 alone;
//  - the pump thread's CPU over 10 s of an idle call, as a percentage of one core (getrusage).

#include "graph/call_bridge.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace daw;

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 441;          // 10 ms
constexpr std::size_t kBlocks = 6000;        // 60 s

std::int32_t roomRead(std::uint32_t, std::int16_t*, std::int32_t, std::uint64_t*) { return 0; }
std::int32_t capture(const std::int16_t*, std::uint32_t) { return 1; }
std::int32_t hostStart() { return 1; }
std::int32_t hostStop() { return 1; }
std::int32_t render(std::uint32_t) { return 1; }

CallCoreFunctions idleCore() {
    CallCoreFunctions f{};
    f.readDecodedRoomPcm = roomRead;
    f.capturePcm = capture;
    f.hostStart = hostStart;
    f.hostStop = hostStop;
    f.hostRender = render;
    return f;
}

std::vector<float> voice() {
    std::vector<float> v(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) v[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return v;
}

void bridgeCapture(benchmark::State& state) {
    const auto block = voice();
    for (auto _ : state) {
        CallBridge bridge(CallBridge::Options{{}, false});
        std::string error;
        bridge.start(idleCore(), [](const float*, std::size_t) {}, error, kRate);
        for (std::size_t b = 0; b < kBlocks; ++b) {
            bridge.writeCaptureBlock(block.data(), block.size());
            if (b % 50 == 49) bridge.pumpRound();  // every half second
        }
        bridge.pumpRound();
        bridge.stop();
    }
}

void speexResampler(benchmark::State& state) {
    const auto block = voice();
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        int err = 0;
        SpeexResamplerState* r = speex_resampler_init(1, 44100, 48000, 3, &err);
        for (std::size_t b = 0; b < kBlocks; ++b) {
            spx_uint32_t in = kBlock, produced = static_cast<spx_uint32_t>(out.size());
            speex_resampler_process_float(r, 0, block.data(), &in, out.data(), &produced);
            benchmark::DoNotOptimize(out.data());
        }
        speex_resampler_destroy(r);
    }
}

BENCHMARK(bridgeCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(speexResampler)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("call_bridge_capture_vs_speexdsp_q3", "bridgeCapture", "speexResampler");

    // An idle call: the pump renders every 5 ms and otherwise sleeps; this thread only waits.
    CallBridge bridge;
    std::string error;
    bridge.start(idleCore(), [](const float*, std::size_t) {}, error, 48000.0);
    const double before = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double used = cpuSeconds() - before;
    bridge.stop();
    std::printf("ratio call_bridge_idle_pump_cpu_percent_of_core: %.3f\n", 100.0 * used / wall);
    benchmark::Shutdown();
    return 0;
}
