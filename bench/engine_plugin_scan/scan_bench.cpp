// A folder scan of 300 modules through the worker program against a plain loop that opens
// each module, asks for its factory and closes it again.

#include "plugins/plugin_scanner.h"
#include "plugins/tests/scan_fixture.h"

#include "base/qmlog.h"

#include "common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kModules = 300;

const daw::testing::ScanFolder& folder() {
    static const auto made = [] {
        auto f = std::make_unique<daw::testing::ScanFolder>();
        for (int i = 0; i < kModules; ++i) f->addBundle("qm_test_gain", "m" + std::to_string(i) + ".vst3");
        return f;
    }();
    return *made;
}

std::vector<std::string> binaries() {
    std::vector<std::string> out;
    for (int i = 0; i < kModules; ++i) {
        const std::string name = "m" + std::to_string(i);
        out.push_back((folder().path() / (name + ".vst3") / "Contents" / "x86_64-linux" / (name + ".so")).string());
    }
    return out;
}

void workerScan(benchmark::State& state) {
    daw::PluginScanner::setWorkerPath(QM_PROBER);
    // The run's lines would flood the console.
    qmlog::setSink([](int, const std::string&) {});
    std::size_t found = 0;
    for (auto _ : state) {
        std::string report;
        found = daw::PluginScanner::run(folder().path(), 60000, &report, nullptr).size();
        benchmark::DoNotOptimize(report);
    }
    qmlog::setSink({});
    if (found != kModules) state.SkipWithError("the scan did not find every module");
}

void plainLoop(benchmark::State& state) {
    const auto files = binaries();
    for (auto _ : state) {
        for (const auto& file : files) {
            void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (!handle) continue;
            benchmark::DoNotOptimize(::dlsym(handle, "GetPluginFactory"));
            ::dlclose(handle);
        }
    }
}

BENCHMARK(workerScan)->Unit(benchmark::kMillisecond);
BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    if (t["workerScan"] > 0.0 && t["plainLoop"] > 0.0)
        std::printf("\nratio plugin_scan_300_modules_vs_dlopen_loop: %.3f\n", t["workerScan"] / t["plainLoop"]);
    benchmark::Shutdown();
    return 0;
}
