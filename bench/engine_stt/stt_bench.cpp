// Speech recognition costs, each against a baseline measured in the same run:
//  - SttCaptureFeed::push of 256-frame blocks at 48 and 44.1 kHz against a memcpy of the block
//    plus one high-pass pass over it;
//  - convertTo16k of 60 s at 48 kHz against libsamplerate's fastest sinc converter 48 -> 16 kHz.

#include "stt/stt_conditioning.h"
#include "stt/stt_live.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace daw;

constexpr int kBlock = 256;

class SilentDecoder : public SttDecoder {
public:
    bool decode(const float*, std::uint64_t, SttResult& out) override {
        out = {};
        return true;
    }
    std::string modelName() const override { return "silent"; }
};

std::vector<float> tone(std::size_t n, double rate, float level = 0.2f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = level * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
    return v;
}

void pushBlocks(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    SttHost host;
    host.startLoad("/bench", [](const std::string&, int) {
        return stt_host::LoadResult{std::make_shared<SilentDecoder>(), false, {}};
    });
    host.waitForDecoder(60000);
    SttLiveTranscriber live(host);
    live.start(rate);
    const auto block = tone(kBlock, rate, 0.001f);  // below the speech threshold: no decodes
    std::uint64_t position = 0;
    for (auto _ : state) {
        live.feed().push(block.data(), kBlock, 1, position, 0, 0.0);
        position += kBlock;
    }
    live.stop();
}

void copyAndFilter(benchmark::State& state) {
    const auto block = tone(kBlock, 48000);
    std::vector<float> ring(1 << 16);
    std::vector<float> filtered(kBlock);
    SttHighPass highPass;
    std::size_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) filtered[i] = highPass.process(block[i]);
        std::memcpy(ring.data() + at, filtered.data(), sizeof(float) * kBlock);
        at = (at + kBlock) & (ring.size() - 1);
        benchmark::DoNotOptimize(ring.data());
    }
}

const std::vector<float>& sixtySeconds() {
    static const auto audio = tone(48000 * 60, 48000);
    return audio;
}

void convertSixtySeconds(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(convertTo16k(sixtySeconds().data(), sixtySeconds().size()));
}

void libsamplerateSixtySeconds(benchmark::State& state) {
    std::vector<float> out(16000 * 60 + 16);
    for (auto _ : state) {
        SRC_DATA data{};
        data.data_in = sixtySeconds().data();
        data.input_frames = static_cast<long>(sixtySeconds().size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = 16000.0 / 48000.0;
        src_simple(&data, SRC_SINC_FASTEST, 1);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(pushBlocks)->Arg(48000)->Arg(44100);
BENCHMARK(copyAndFilter);
BENCHMARK(convertSixtySeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(libsamplerateSixtySeconds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    std::printf("\n");
    auto has = [&](const char* k) { return t.count(k) && t[k] > 0.0; };
    if (has("pushBlocks/48000") && has("copyAndFilter"))
        std::printf("ratio stt_push_48k_vs_copy_and_filter: %.3f\n", t["pushBlocks/48000"] / t["copyAndFilter"]);
    if (has("pushBlocks/44100") && has("copyAndFilter"))
        std::printf("ratio stt_push_44k1_vs_copy_and_filter: %.3f\n", t["pushBlocks/44100"] / t["copyAndFilter"]);
    if (has("convertSixtySeconds") && has("libsamplerateSixtySeconds"))
        std::printf("ratio stt_convert_to_16k_vs_libsamplerate_fastest: %.3f\n",
                    t["convertSixtySeconds"] / t["libsamplerateSixtySeconds"]);
    benchmark::Shutdown();
    return 0;
}
