// 60 s of a full session (12 tracks playing in-memory clips, 8 buses, 256 frames at 48 kHz)
// through the engine's block processing on one thread, against the same prepared graph run by
// AudioGraph::process alone after one binding, in the same run.

#include "core/daw_engine.h"
#include "core/engine_graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;
constexpr int kBlocks = static_cast<int>(60 * kRate / kFrames);

struct Timing {
    double mean = 0.0;
    double p999 = 0.0;
};

template <class Fn>
Timing measure(Fn&& block) {
    std::vector<double> times(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        const auto t0 = Clock::now();
        block();
        times[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    Timing t;
    for (double v : times) t.mean += v;
    t.mean /= kBlocks;
    std::sort(times.begin(), times.end());
    t.p999 = times[static_cast<std::size_t>(kBlocks * 0.999)];
    return t;
}

}  // namespace

int main() {
    daw::DawEngine engine{true};
    std::vector<daw::EngineAudioTrack> tracks;
    for (int i = 1; i <= 9; ++i) {
        daw::EngineAudioTrack t;
        t.id = i;
        t.name = "T" + std::to_string(i);
        tracks.push_back(std::move(t));
    }
    std::string error;
    if (!engine.adoptTrackList(std::move(tracks), &error)) {
        std::fprintf(stderr, "session: %s\n", error.c_str());
        return 1;
    }
    for (int b = 1; b < 8; ++b) engine.addBus("Bus " + std::to_string(b));
    std::vector<float> audio(2 * 48000 * 10);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>((i % 200) / 200.0 - 0.5);
    const auto buffer = engine.sampleLibrary().addBuffer(audio, 2, 48000, "bench");
    const std::size_t trackCount = engine.trackCount();
    for (std::size_t t = 0; t < trackCount; ++t) {
        for (int k = 0; k < 6; ++k) engine.insertClipFromBuffer(t, buffer, k * 10.0, 10.0);
        engine.setTrackBus(t, t % 8);
    }
    engine.audio().setHeadless(true);
    if (!engine.start(0, 0, 0, "", "", kFrames, kRate)) return 1;
    engine.stop();
    engine.setTimelinePlaying(true);

    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    const Timing full = measure([&] { engine.render(nullptr, outputs, kFrames); });
    auto& graph = engine.engineGraph().graph;
    const Timing bare = measure([&] { graph.process(kFrames); });

    const double period = kFrames / kRate * 1000.0;
    std::printf("tracks %zu buses %zu blocks %d\n", trackCount, engine.busCount(), kBlocks);
    std::printf("processBlock mean %.4f ms p99.9 %.4f ms (%.2f%% of the %.2f ms period)\n", full.mean, full.p999,
                100.0 * full.mean / period, period);
    std::printf("AudioGraph::process mean %.4f ms p99.9 %.4f ms\n", bare.mean, bare.p999);
    std::printf("ratio engine_render_block_vs_graph %.3f\n", full.mean / bare.mean);
    std::printf("ratio engine_render_block_of_period %.3f\n", full.mean / period);
    return 0;
}
