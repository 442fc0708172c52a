// Plug-in hosting costs, each against a baseline measured in the same run:
//  - Vst3Instance::process (256 frames, stereo, the gain test plug-in) against the plug-in's own
//    process called with a hand-filled ProcessData;
//  - an FxChain of 8 gains against a loop of 8 multiplies;
//  - allocations made by Vst3Instance::process, counted by this program's operator new.

#include "plugins/fx_chain.h"
#include "plugins/vst3_instance.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace daw;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kFrames = 256;
const std::string kGain = std::string(QM_BINARY_DIR) + "/testplugins/qm_test_gain.vst3";

Vst3InstanceHandle loadGain() {
    std::string error;
    Vst3InstanceHandle inst(Vst3Instance::load(kGain, error));
    if (!inst || !inst->setupProcessing(2, 2, 48000.0, kFrames, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", kGain.c_str(), error.c_str());
        std::exit(1);
    }
    return inst;
}

struct Stereo {
    std::vector<float> l = std::vector<float>(kFrames, 0.25f), r = std::vector<float>(kFrames, 0.25f);
    float* ptr[2] = {l.data(), r.data()};
};

void instanceProcess(benchmark::State& state) {
    Vst3InstanceHandle inst = loadGain();
    Stereo in, out;
    for (auto _ : state) {
        inst->process(in.ptr, out.ptr, kFrames);
        benchmark::DoNotOptimize(out.l[0]);
    }
}

void directProcess(benchmark::State& state) {
    Vst3InstanceHandle inst = loadGain();
    Stereo in, out;
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = in.ptr;
    outBus.channelBuffers32 = out.ptr;
    ProcessContext context{};
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kFrames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    for (auto _ : state) {
        inst->processor()->process(data);
        benchmark::DoNotOptimize(out.l[0]);
    }
}

void chainOfEight(benchmark::State& state) {
    FxChain chain;
    for (int i = 0; i < 8; ++i) {
        PluginSlot slot;
        slot.instance = loadGain();
        chain.slots.push_back(std::move(slot));
    }
    chain.prepare(2, kFrames);
    Stereo buf;
    for (auto _ : state) {
        chain.process(buf.ptr, 2, kFrames);
        benchmark::DoNotOptimize(buf.l[0]);
    }
}

void loopOfEight(benchmark::State& state) {
    Stereo buf;
    volatile float unity = 1.0f;
    for (auto _ : state) {
        for (int k = 0; k < 8; ++k) {
            const float g = unity;
            for (float* ch : buf.ptr)
                for (int i = 0; i < kFrames; ++i) ch[i] *= g;
        }
        benchmark::DoNotOptimize(buf.l[0]);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(instanceProcess);
BENCHMARK(directProcess);
BENCHMARK(chainOfEight);
BENCHMARK(loopOfEight);

long allocationsPerThousandBlocks() {
    Vst3InstanceHandle inst = loadGain();
    Stereo in, out;
    inst->process(in.ptr, out.ptr, kFrames);  // the first block prepares the thread's signal stack
    const long before = gAllocations.load();
    for (int i = 0; i < 1000; ++i) inst->process(in.ptr, out.ptr, kFrames);
    return gAllocations.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    std::printf("\n");
    auto has = [&](const char* k) { return t.count(k) && t[k] > 0.0; };
    if (has("instanceProcess") && has("directProcess"))
        std::printf("ratio vst3_instance_process_vs_direct: %.3f\n", t["instanceProcess"] / t["directProcess"]);
    if (has("chainOfEight") && has("loopOfEight"))
        std::printf("ratio fx_chain_8_gains_vs_8_multiplies: %.3f\n", t["chainOfEight"] / t["loopOfEight"]);
    std::printf("ratio vst3_process_allocations_per_1000_blocks: %ld\n", allocationsPerThousandBlocks());
    benchmark::Shutdown();
    return 0;
}
