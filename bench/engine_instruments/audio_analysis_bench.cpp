// The offline audio tools against outside programs and libraries on the same data, same run:
// a 60 s stereo time-stretch by 1.5 against sox's and ffmpeg's tempo changes (file to file), and a
// 600 s spectrogram of 1600 columns against 1600 windowed 4096-point FFTW transforms.

#include "common/run_timing.h"
#include "instruments/audio_analysis.h"

#include <fftw3.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

volatile double gSink = 0.0;
double gComputeSeconds = 1e30;  // the best time of the stretch itself, without the files

double best(int rounds, const std::function<double()>& run) {
    double t = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const double s = run();
        if (s < 0.0) return -1.0;
        t = std::min(t, s);
    }
    return t;
}

// Reads the WAV, stretches it and writes a float WAV: the same file-to-file work the tools do.
double ourStretch(const fs::path& in, const fs::path& out) {
    return qmbench::seconds([&] {
        SF_INFO info{};
        SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info);
        if (f == nullptr) return;
        std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(f, samples.data(), info.frames);
        sf_close(f);
        std::vector<float> y;
        gComputeSeconds = std::min(gComputeSeconds, qmbench::seconds([&] {
            y = daw::renderStretch(std::move(samples), info.channels, info.samplerate, 1.5, 0.0);
        }));
        SF_INFO format{};
        format.samplerate = info.samplerate;
        format.channels = info.channels;
        format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        if (SNDFILE* o = sf_open(out.c_str(), SFM_WRITE, &format)) {
            sf_writef_float(o, y.data(), static_cast<sf_count_t>(y.size() / static_cast<std::size_t>(info.channels)));
            sf_close(o);
        }
    });
}

double fftwColumns(const std::vector<float>& samples) {
    constexpr int kSize = 4096;
    float* in = fftwf_alloc_real(kSize);
    fftwf_complex* out = fftwf_alloc_complex(kSize / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kSize, in, out, FFTW_ESTIMATE);
    std::vector<float> w(kSize);
    for (int j = 0; j < kSize; ++j) w[static_cast<std::size_t>(j)] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * j / kSize));
    const std::size_t hop = samples.size() / 1600;
    const double t = qmbench::seconds([&] {
        double keep = 0.0;
        for (std::size_t c = 0; c < 1600; ++c) {
            for (std::size_t j = 0; j < kSize; ++j) in[j] = samples[c * hop + j] * w[j];
            fftwf_execute(plan);
            for (int k = 1; k < kSize / 2; ++k) keep += std::hypot(out[k][0], out[k][1]);
        }
        gSink = keep;
    });
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return t;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "qm-analysis-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path in = dir / "in.wav";
    const fs::path out = dir / "out.wav";
    if (std::system(("sox -n -r 48000 -c 2 -b 16 '" + in.string() + "' synth 60 sine 220 sine 330 vol 0.4").c_str()) != 0) {
        std::printf("sox cannot make the input\n");
        return 1;
    }
    const double ours = best(3, [&] { return ourStretch(in, out); });
    const double sox = best(3, [&] { return qmbench::command("sox '" + in.string() + "' '" + out.string() + "' tempo 1.5"); });
    const double ffmpeg = best(3, [&] {
        return qmbench::command("ffmpeg -nostdin -y -loglevel error -i '" + in.string() + "' -af atempo=1.5 '" + out.string() + "'");
    });
    std::printf("stretch 60 s stereo by 1.5: ours %.3f s (%.3f s without the files), sox %.3f s, ffmpeg %.3f s\n", ours,
                gComputeSeconds, sox, ffmpeg);
    if (sox > 0.0) std::printf("ratio audio_stretch_vs_sox %.3f\n", ours / sox);
    if (ffmpeg > 0.0) std::printf("ratio audio_stretch_vs_ffmpeg %.3f\n", ours / ffmpeg);
    const double faster = sox > 0.0 && ffmpeg > 0.0 ? std::min(sox, ffmpeg) : std::max(sox, ffmpeg);
    if (faster > 0.0) std::printf("ratio audio_stretch_vs_faster %.3f\n", ours / faster);

    std::vector<float> samples(48000u * 600u);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i % 48000) * 0.0576f);
    const double spectrogram = best(3, [&] {
        return qmbench::seconds([&] { gSink = daw::computeSpectrogram(samples, 48000, 160, 1600).bytes[0]; });
    });
    const double fftw = best(3, [&] { return fftwColumns(samples); });
    std::printf("spectrogram 600 s into 1600 columns: ours %.4f s, FFTW %.4f s\n", spectrogram, fftw);
    std::printf("ratio audio_spectrogram_vs_fftw %.3f\n", spectrogram / fftw);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
