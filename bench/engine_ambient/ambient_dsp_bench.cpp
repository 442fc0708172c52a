// The ambient DSP blocks against baselines measured in the same run:
// - per kernel build: `dot` over 512 taps and `complexMultiplyAdd` over 513 bins against a plain
//   scalar loop (ratio = loop time / kernel time, higher is better);
// - `Fft` 1,024 points forward against an FFTW plan (ratio = our time / FFTW's, lower is better);
// - `ConvolutionReverb` over 10 s of stereo with its synthetic response, once per build (this
//   program runs itself with AMBIENT_SIMD set), against `ffmpeg -af afir` with the same response
//   written to a WAV (ratio of CPU times, lower is better).

#include "ambient/dsp/code_path.h"
#include "ambient/dsp/convolution_reverb.h"
#include "ambient/dsp/fft.h"
#include "ambient/dsp/kernels.h"
#include "ambient/random.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ambient;

std::vector<float> noise(std::uint32_t seed, int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<float>(2.0 * nextUnit(seed) - 1.0);
    return v;
}

template <typename F>
double bestSeconds(F&& f, int rounds, int repeats) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats);
    }
    return best;
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Plain scalar loops, kept scalar so that they are the baseline a kernel build is measured against.
__attribute__((noinline, optimize("no-tree-vectorize"))) float naiveDot(const float* a, const float* b, int n) {
    float s = 0.0f;
    for (int k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

__attribute__((noinline, optimize("no-tree-vectorize"))) void naiveComplexMultiplyAdd(int n, float* ar, float* ai,
                                                                                     const float* xr, const float* xi,
                                                                                     const float* hr, const float* hi) {
    for (int k = 0; k < n; ++k) {
        ar[k] += xr[k] * hr[k] - xi[k] * hi[k];
        ai[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
}

const char* buildName(int codePath) { return codePath == 2 ? "avx2" : codePath == 1 ? "sse2" : "portable"; }

void BM_Dot512(benchmark::State& state) {
    const auto a = noise(1, 512), b = noise(2, 512);
    const auto& k = currentKernels();
    for (auto _ : state) benchmark::DoNotOptimize(k.dot(a.data(), b.data(), 512));
}
BENCHMARK(BM_Dot512);

void BM_Fft1024(benchmark::State& state) {
    Fft fft;
    fft.init(1024);
    auto re = noise(3, 1024), im = noise(4, 1024);
    for (auto _ : state) {
        fft.transform(re.data(), im.data(), false);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_Fft1024);

void kernelRatios() {
    const auto a = noise(1, 512), b = noise(2, 512);
    const auto xr = noise(3, 513), xi = noise(4, 513), hr = noise(5, 513), hi = noise(6, 513);
    std::vector<float> accRe(513, 0.0f), accIm(513, 0.0f);
    volatile float sink = 0.0f;
    const double naiveDotTime = bestSeconds([&] { sink = naiveDot(a.data(), b.data(), 512); }, 7, 20000);
    const double naiveCmaTime = bestSeconds(
        [&] { naiveComplexMultiplyAdd(513, accRe.data(), accIm.data(), xr.data(), xi.data(), hr.data(), hi.data()); }, 7,
        20000);
    for (const auto* k : availableKernelBuilds()) {
        const double dotTime = bestSeconds([&] { sink = k->dot(a.data(), b.data(), 512); }, 7, 20000);
        const double cmaTime = bestSeconds(
            [&] { k->complexMultiplyAdd(513, accRe.data(), accIm.data(), xr.data(), xi.data(), hr.data(), hi.data()); },
            7, 20000);
        std::printf("%s: dot 512 %.1f ns (plain loop %.1f ns), complexMultiplyAdd 513 %.1f ns (plain loop %.1f ns)\n",
                    buildName(k->codePath), dotTime * 1e9, naiveDotTime * 1e9, cmaTime * 1e9, naiveCmaTime * 1e9);
        std::printf("ratio ambient_dot512_speedup_%s: %.2f\n", buildName(k->codePath), naiveDotTime / dotTime);
        std::printf("ratio ambient_cmadd513_speedup_%s: %.2f\n", buildName(k->codePath), naiveCmaTime / cmaTime);
    }
    (void)sink;
}

void fftRatio() {
    Fft fft;
    fft.init(1024);
    const auto re0 = noise(3, 1024), im0 = noise(4, 1024);
    auto re = re0, im = im0;
    const double ours = bestSeconds(
        [&] {
            fft.transform(re.data(), im.data(), false);
            benchmark::DoNotOptimize(re.data());
        },
        7, 20000);
    fftwf_complex* buf = fftwf_alloc_complex(1024);
    fftwf_plan plan = fftwf_plan_dft_1d(1024, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    for (int i = 0; i < 1024; ++i) {
        buf[i][0] = re0[static_cast<size_t>(i)];
        buf[i][1] = im0[static_cast<size_t>(i)];
    }
    const double fftw = bestSeconds([&] { fftwf_execute(plan); }, 7, 20000);
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
    std::printf("Fft 1024 forward: %.2f us, FFTW plan: %.2f us\n", ours * 1e6, fftw * 1e6);
    std::printf("ratio ambient_fft1024_vs_fftw: %.2f\n", ours / fftw);
}

constexpr int kRate = 48000;
constexpr int kSeconds = 10;

std::vector<float> stereoNoise() { return noise(9, 2 * kRate * kSeconds); }

// CPU seconds of the convolution reverb over 10 s of stereo with the current build.
double convolutionCpuSeconds() {
    ConvolutionReverb reverb;
    reverb.prepare(kRate);
    const auto input = stereoNoise();
    std::vector<float> output(input.size());
    const double start = cpuSeconds(RUSAGE_SELF);
    for (size_t i = 0; i + 1 < input.size(); i += 2) reverb.process(input[i], input[i + 1], output[i], output[i + 1]);
    benchmark::DoNotOptimize(output.data());
    return cpuSeconds(RUSAGE_SELF) - start;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / 2));
    sf_close(f);
    return true;
}

void convolutionRatios(const char* self) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_ambient_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string inPath = (dir / "in.wav").string(), irPath = (dir / "ir.wav").string();
    // The synthetic response as the reverb plays it: its impulse response.
    ConvolutionReverb reverb;
    reverb.prepare(kRate);
    const int length = reverb.partitionCount() * ConvolutionReverb::kBlock;
    std::vector<float> ir(static_cast<size_t>(2 * length));
    for (int i = 0; i < length; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        reverb.process(x, x, ir[static_cast<size_t>(2 * i)], ir[static_cast<size_t>(2 * i + 1)]);
    }
    if (!writeWav(inPath, stereoNoise()) || !writeWav(irPath, ir)) {
        std::printf("convolution: could not write the WAV files\n");
        return;
    }
    const std::string ffmpeg = "ffmpeg -hide_banner -nostats -loglevel error -threads 1 -filter_threads 1 -i '" + inPath +
                               "' -i '" + irPath + "' -filter_complex '[0:a][1:a]afir' -f null - < /dev/null";
    double ffmpegCpu = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        if (std::system(ffmpeg.c_str()) != 0) {
            std::printf("convolution: ffmpeg afir failed, no baseline\n");
            std::filesystem::remove_all(dir);
            return;
        }
        ffmpegCpu = std::min(ffmpegCpu, cpuSeconds(RUSAGE_CHILDREN) - before);
    }
    std::filesystem::remove_all(dir);
    std::printf("ffmpeg -af afir, 10 s stereo, %d-sample response: %.3f s CPU\n", length, ffmpegCpu);
    for (const char* level : {"scalar", "sse2", "avx2"}) {
        const std::string command = std::string("AMBIENT_SIMD=") + level + " '" + self + "' --convolution-only";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) continue;
        double seconds = -1.0;
        int codePath = -1;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "convolution %d %lf", &codePath, &seconds);
        pclose(pipe);
        if (seconds <= 0.0 || std::strcmp(buildName(codePath), level == std::string("scalar") ? "portable" : level) != 0)
            continue;  // a build this processor does not run
        std::printf("ConvolutionReverb, %s build: %.3f s CPU\n", buildName(codePath), seconds);
        std::printf("ratio ambient_convolution_vs_ffmpeg_afir_%s: %.2f\n", buildName(codePath), seconds / ffmpegCpu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--convolution-only") == 0) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) best = std::min(best, convolutionCpuSeconds());
        std::printf("convolution %d %.6f\n", currentKernels().codePath, best);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kernelRatios();
    fftRatio();
    convolutionRatios(std::filesystem::read_symlink("/proc/self/exe").c_str());
    return 0;
}
