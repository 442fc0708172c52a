// The processing blocks' costs, each against a baseline measured in the same run:
// the convolution reverb against the same uniformly partitioned convolution written on FFTW3
// plans (ratio), against ffmpeg's afir and a direct convolution (reported); the space reverb
// against sox's reverb (reported); and each block's share of one core per voice.

#include "voicefx/engine/stages.h"

#include <fftw3.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kFft = 512;
constexpr int kBins = kFft / 2 + 1;

std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude) {
    vfx::NoiseGen g{seed};
    std::vector<float> x(n);
    for (auto& v : x) v = amplitude * g.bipolar();
    return x;
}

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same algorithm on fftw3f: 256-sample partitions, 512-point r2c/c2r, one spectrum ring.
struct FftwConvolution {
    int partitions;
    std::vector<fftwf_complex> irL, irR, history, accL, accR;
    std::vector<float> time, overlapL, overlapR, outL, outR, block;
    fftwf_plan forward, inverseL, inverseR;
    std::vector<fftwf_complex> spectrum;
    int ring = 0, position = 0;

    FftwConvolution(const std::vector<float>& l, const std::vector<float>& r)
        : partitions(static_cast<int>((l.size() + kBlock - 1) / kBlock)),
          irL(static_cast<std::size_t>(partitions) * kBins), irR(irL.size()), history(irL.size()), accL(kBins), accR(kBins),
          time(kFft), overlapL(kBlock), overlapR(kBlock), outL(kBlock), outR(kBlock), block(kBlock), spectrum(kBins) {
        forward = fftwf_plan_dft_r2c_1d(kFft, time.data(), spectrum.data(), FFTW_MEASURE);
        inverseL = fftwf_plan_dft_c2r_1d(kFft, accL.data(), time.data(), FFTW_MEASURE);
        inverseR = fftwf_plan_dft_c2r_1d(kFft, accR.data(), time.data(), FFTW_MEASURE);
        for (int p = 0; p < partitions; ++p)
            for (int c = 0; c < 2; ++c) {
                const auto& src = c == 0 ? l : r;
                std::fill(time.begin(), time.end(), 0.0f);
                for (int i = 0; i < kBlock && p * kBlock + i < static_cast<int>(src.size()); ++i)
                    time[static_cast<std::size_t>(i)] = src[static_cast<std::size_t>(p * kBlock + i)];
                fftwf_execute(forward);
                std::memcpy((c == 0 ? irL : irR).data() + p * kBins, spectrum.data(), sizeof(fftwf_complex) * kBins);
            }
        for (auto& h : history) h[0] = h[1] = 0.0f;
    }
    ~FftwConvolution() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverseL);
        fftwf_destroy_plan(inverseR);
    }
    void convolve() {
        std::copy(block.begin(), block.end(), time.begin());
        std::fill(time.begin() + kBlock, time.end(), 0.0f);
        fftwf_execute(forward);
        ring = (ring + 1) % partitions;
        std::memcpy(history.data() + ring * kBins, spectrum.data(), sizeof(fftwf_complex) * kBins);
        for (auto* acc : {&accL, &accR})
            for (auto& a : *acc) a[0] = a[1] = 0.0f;
        for (int k = 0; k < partitions; ++k) {
            const fftwf_complex* x = history.data() + ((ring - k + partitions) % partitions) * kBins;
            const fftwf_complex* hl = irL.data() + k * kBins;
            const fftwf_complex* hr = irR.data() + k * kBins;
            for (int b = 0; b < kBins; ++b) {
                accL[static_cast<std::size_t>(b)][0] += x[b][0] * hl[b][0] - x[b][1] * hl[b][1];
                accL[static_cast<std::size_t>(b)][1] += x[b][0] * hl[b][1] + x[b][1] * hl[b][0];
                accR[static_cast<std::size_t>(b)][0] += x[b][0] * hr[b][0] - x[b][1] * hr[b][1];
                accR[static_cast<std::size_t>(b)][1] += x[b][0] * hr[b][1] + x[b][1] * hr[b][0];
            }
        }
        for (int c = 0; c < 2; ++c) {
            fftwf_execute(c == 0 ? inverseL : inverseR);
            auto& out = c == 0 ? outL : outR;
            auto& overlap = c == 0 ? overlapL : overlapR;
            for (int m = 0; m < kBlock; ++m) {
                const auto i = static_cast<std::size_t>(m);
                out[i] = time[i] / kFft + overlap[i];
                overlap[i] = time[i + kBlock] / kFft;
            }
        }
    }
    void process(const float* in, float* l, float* r, int n) {
        for (int i = 0; i < n; ++i) {
            block[static_cast<std::size_t>(position)] = in[i];
            l[i] += 0.5f * outL[static_cast<std::size_t>(position)];
            r[i] += 0.5f * outR[static_cast<std::size_t>(position)];
            if (++position == kBlock) {
                convolve();
                position = 0;
            }
        }
    }
};

bool writeWav(const std::string& path, const std::vector<float>& l, const std::vector<float>* r) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = r ? 2 : 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> frames(l.size() * static_cast<std::size_t>(info.channels));
    for (std::size_t i = 0; i < l.size(); ++i) {
        frames[i * static_cast<std::size_t>(info.channels)] = l[i];
        if (r) frames[2 * i + 1] = (*r)[i];
    }
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(l.size()));
    return sf_close(f) == 0;
}

// Seconds for a shell command, or a negative value when it failed.
double command(const std::string& line) {
    double result = -1.0;
    const double t = seconds([&] { result = std::system((line + " >/dev/null 2>&1").c_str()); });
    return result == 0 ? t : -1.0;
}

template <typename Render>
double renderSeconds(const std::vector<float>& input, Render&& render) {
    std::vector<float> l(32), r(32);
    return seconds([&] {
        for (std::size_t i = 0; i + 32 <= input.size(); i += 32) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            render(input.data() + i, l.data(), r.data(), 32);
        }
    });
}

}  // namespace

int main() {
    const auto input = noise(static_cast<std::size_t>(60 * kRate), 1, 0.5f);
    const auto irL = noise(static_cast<std::size_t>(1.2 * kRate), 2, 0.05f), irR = noise(irL.size(), 3, 0.05f);
    const double audio = static_cast<double>(input.size()) / kRate;

    // Ours: load the impulse, then render 60 s.
    auto impulse = vfx::SampleBuffer::make(irL, irR);
    vfx::ConvolutionReverb conv;
    conv.prepare(kRate, 1);
    conv.preDelayMs = 0.0f;
    conv.slotIr = impulse.get();
    conv.slotIrPending = true;
    {
        std::vector<float> z(32, 0.0f), l(32), r(32);
        while (conv.state != vfx::ConvolutionReverb::Idle || conv.activeSlot < 0) conv.process(z.data(), l.data(), r.data(), 32);
    }
    const double ours = renderSeconds(input, [&](const float* in, float* l, float* r, int n) { conv.process(in, l, r, n); });
    FftwConvolution fftw(irL, irR);
    const double baseline = renderSeconds(input, [&](const float* in, float* l, float* r, int n) { fftw.process(in, l, r, n); });
    std::printf("convolution, 1.2 s impulse over %.0f s: ours %.3f s (%.0fx real time), fftw3f %.3f s (%.0fx)\n", audio,
                ours, audio / ours, baseline, audio / baseline);
    std::printf("ratio voicefx_convolution_vs_fftw: %.2f\n", ours / baseline);

    // A direct convolution of a one-second excerpt, against our time for the same second.
    const std::size_t excerpt = static_cast<std::size_t>(kRate);
    volatile float sink = 0.0f;
    const double direct = seconds([&] {
        for (std::size_t n = 0; n < excerpt; ++n) {
            float l = 0.0f, r = 0.0f;
            const std::size_t taps = std::min(n + 1, irL.size());
            for (std::size_t k = 0; k < taps; ++k) {
                l += input[n - k] * irL[k];
                r += input[n - k] * irR[k];
            }
            sink = l + r;
        }
    });
    std::printf("direct convolution of 1 s: %.3f s; ours per second of audio: %.4f s\n", direct, ours / audio);
    std::printf("ratio voicefx_direct_vs_convolution: %.1f\n", direct / (ours / audio));

    // The space reverb against sox, and our convolution against ffmpeg's afir, on the same files.
    const auto dir = std::filesystem::temp_directory_path() / ("qm_voicefx_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), ir = (dir / "ir.wav").string(), out = (dir / "out.wav").string();
    writeWav(in, input, nullptr);
    writeWav(ir, irL, &irR);
    vfx::LateReverb room;
    room.prepare(kRate);
    room.reset(1);
    const vfx::SpaceSettings roomSettings{};
    const double space = renderSeconds(input, [&](const float* x, float* l, float* r, int n) { room.process(x, l, r, n, roomSettings); });
    const double sox = command("sox '" + in + "' -c 2 '" + out + "' reverb");
    const double ffmpeg = command("ffmpeg -y -nostdin -i '" + in + "' -i '" + ir +
                                  "' -filter_complex '[0:a][1:a]afir=gtype=none' '" + out + "'");
    std::printf("space reverb over %.0f s: ours %.3f s, sox reverb %.3f s (file to file)\n", audio, space, sox);
    if (sox > 0) std::printf("ratio voicefx_space_vs_sox_reverb: %.2f\n", space / sox);
    std::printf("convolution over %.0f s: ours %.3f s, ffmpeg afir %.3f s (file to file)\n", audio, ours, ffmpeg);
    if (ffmpeg > 0) std::printf("ratio voicefx_convolution_vs_ffmpeg_afir: %.2f\n", ours / ffmpeg);
    std::filesystem::remove_all(dir);

    // Each block's share of one core per voice over ten seconds.
    const std::vector<float> tenSeconds(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(10 * kRate));
    vfx::Harmonizer h;
    h.prepare(kRate, 32);
    h.reset(1);
    vfx::HarmonySettings hs;
    hs.voices = 1;
    hs.intervals.fill(7.0f);
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(1);
    vfx::Texture t;
    t.prepare(kRate, 32);
    vfx::InstrumentPlayer p;
    p.prepare(kRate);
    vfx::ZoneSet zones;
    zones.add(noise(48000, 4, 0.3f), {}, 60.0f, 48000.0f);
    p.adoptZones(&zones);
    p.gate = true;
    p.level = 1.0f;
    vfx::SpectralStage sp;
    sp.prepare(kRate, 1);
    sp.blur = 0.5f;
    int spectralCount = 0;
    const struct {
        const char* name;
        std::function<void(const float*, float*, float*, int)> render;
    } blocks[] = {
        {"harmonizer_voice", [&](const float* x, float* l, float* r, int n) { h.process(x, l, r, n, hs); }},
        {"echo", [&](const float* x, float* l, float* r, int n) { e.process(x, l, r, n, {}); }},
        {"space_reverb", [&](const float* x, float* l, float* r, int n) { room.process(x, l, r, n, roomSettings); }},
        {"convolution", [&](const float* x, float* l, float* r, int n) { conv.process(x, l, r, n); }},
        {"texture", [&](const float* x, float* l, float* r, int n) { t.process(x, l, r, n, {}); }},
        {"instrument", [&](const float*, float* l, float* r, int n) { p.process(l, r, n, {}); }},
        {"spectral_frame", [&](const float*, float*, float*, int) {
             if (++spectralCount % 8 == 0) sp.processFrame();
         }},
    };
    for (const auto& b : blocks) {
        const double s = renderSeconds(tenSeconds, b.render);
        std::printf("ratio voicefx_core_percent_%s: %.3f\n", b.name, 100.0 * s / 10.0);
    }
    (void)sink;
    return 0;
}
