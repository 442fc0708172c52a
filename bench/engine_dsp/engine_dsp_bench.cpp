// Throughput of the master voice strip against a plain fourth-order high-pass over the same
// audio, and of the loudness meter against ffmpeg's ebur128 filter on the same file.
// Prints "ratio <name>: <value>" lines; the baselines run in the same process run.

#include "dsp/loudness_meter.h"
#include "dsp/master_voice_processor.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kBlock = 256;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> noise(std::size_t samples, unsigned seed, float sigma) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, sigma);
    std::vector<float> out(samples);
    for (auto& v : out)
        v = gauss(rng);
    return out;
}

// Two cascaded second-order Butterworth sections (Q 0.5412 and 1.3066) at 70 Hz, per channel.
double biquadBaseline(std::vector<float> left, std::vector<float> right) {
    struct Section {
        double b0, b1, b2, a1, a2, s1 = 0, s2 = 0;
    };
    auto design = [](double q) {
        const double w = 2.0 * M_PI * 70.0 / kRate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        return Section{(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    };
    Section sections[2][2] = {{design(0.5412), design(1.3066)}, {design(0.5412), design(1.3066)}};
    const auto start = Clock::now();
    float* planes[2] = {left.data(), right.data()};
    for (std::size_t i = 0; i < left.size(); i += kBlock) {
        const std::size_t n = std::min<std::size_t>(kBlock, left.size() - i);
        for (int ch = 0; ch < 2; ++ch) {
            float* x = planes[ch] + i;
            for (std::size_t k = 0; k < n; ++k) {
                double v = x[k];
                for (auto& s : sections[ch]) {
                    const double y = s.b0 * v + s.s1;
                    s.s1 = s.b1 * v - s.a1 * y + s.s2;
                    s.s2 = s.b2 * v - s.a2 * y;
                    v = y;
                }
                x[k] = float(v);
            }
        }
    }
    const double t = secondsSince(start);
    volatile float sink = left[left.size() / 2] + right[right.size() / 3];
    (void)sink;
    return t;
}

double stripTime(const qm::MasterVoiceParams& params, std::vector<float> left, std::vector<float> right) {
    auto p = qm::MasterVoiceProcessor::create();
    p->setParams(params);
    p->prepare(kRate, kBlock);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < left.size(); i += kBlock) {
        float* planes[2] = {left.data() + i, right.data() + i};
        p->process(planes, 2, int(std::min<std::size_t>(kBlock, left.size() - i)));
    }
    const double t = secondsSince(start);
    volatile float sink = left[left.size() / 2];
    (void)sink;
    return t;
}

void benchStrip() {
    const double seconds = 60.0;
    const std::size_t frames = std::size_t(seconds * kRate);
    const auto left = noise(frames, 1, 0.1f);
    const auto right = noise(frames, 2, 0.1f);

    qm::MasterVoiceParams full = qm::MasterVoiceParams::defaults();
    using S = qm::MasterVoiceSetting;
    full[S::spectral] = 1;
    full[S::spectralRange] = 12;
    full[S::expMode] = 2;
    full[S::eq] = 1;
    full[S::plosive] = 1;
    full[S::agc] = 1;
    for (std::size_t k = 0; k < qm::MasterVoiceParams::kNoiseBins; ++k)
        full.noisePrint()[k] = 1e-7f;

    // Best of three runs each, so other work on the machine disturbs the ratios less.
    double baseline = 1e9, defaults = 1e9, everything = 1e9;
    for (int run = 0; run < 3; ++run) {
        baseline = std::min(baseline, biquadBaseline(left, right));
        defaults = std::min(defaults, stripTime(qm::MasterVoiceParams::defaults(), left, right));
        everything = std::min(everything, stripTime(full, left, right));
    }
    std::printf("master strip, 60 s stereo in %d-frame blocks: default settings %.3f s, all stages on %.3f s, "
                "4th-order high-pass %.3f s\n", kBlock, defaults, everything, baseline);
    std::printf("ratio master_voice_default_vs_highpass4: %.2f\n", defaults / baseline);
    std::printf("ratio master_voice_full_vs_highpass4: %.2f\n", everything / baseline);
    std::printf("ratio master_voice_default_x_realtime: %.1f\n", seconds / defaults);
    std::printf("ratio master_voice_full_x_realtime: %.1f\n", seconds / everything);
}

void benchLoudness() {
    const double seconds = 600.0;
    const std::size_t frames = std::size_t(seconds * kRate);
    std::vector<float> audio = noise(2 * frames, 3, 0.05f);
    for (std::size_t f = 0; f < frames; ++f) { // a slow level swell so the gates have work
        const float g = float(0.5 + 0.5 * std::sin(2.0 * M_PI * double(f) / (20.0 * kRate)));
        audio[2 * f] *= g;
        audio[2 * f + 1] *= g;
    }

    const auto path = std::filesystem::temp_directory_path() /
                      ("qm_bench_loudness_" + std::to_string(::getpid()) + ".wav");
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::printf("loudness: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return;
    }
    sf_writef_float(file, audio.data(), sf_count_t(frames));
    sf_close(file);

    qm::LoudnessMeter meter(2, kRate);
    double ours = 1e9;
    for (int run = 0; run < 3; ++run) {
        meter.init(2, kRate);
        const auto start = Clock::now();
        for (std::size_t f = 0; f < frames; f += kBlock)
            meter.addFrames(audio.data() + 2 * f, std::min<std::size_t>(kBlock, frames - f));
        ours = std::min(ours, secondsSince(start));
    }
    std::printf("loudness meter, 10 min stereo in %d-frame blocks: %.3f s (integrated %.2f LUFS, "
                "true peak %.2f dBTP)\n",
                kBlock, ours, meter.integratedLufs(), meter.truePeakDbfs());

    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
        std::printf("loudness: ffmpeg is not installed, no baseline\n");
        std::filesystem::remove(path);
        return;
    }
    const std::string command = "ffmpeg -hide_banner -nostats -loglevel error -i '" + path.string() +
                                "' -af ebur128=peak=true -f null - > /dev/null 2>&1";
    double ffmpeg = 1e9;
    int rc = 0;
    for (int run = 0; run < 3 && rc == 0; ++run) {
        const auto ffStart = Clock::now();
        rc = std::system(command.c_str());
        ffmpeg = std::min(ffmpeg, secondsSince(ffStart));
    }
    std::filesystem::remove(path);
    if (rc != 0) {
        std::printf("loudness: ffmpeg failed (%d), no baseline\n", rc);
        return;
    }
    std::printf("ffmpeg -af ebur128=peak=true on the same audio: %.3f s\n", ffmpeg);
    std::printf("ratio loudness_meter_vs_ffmpeg_ebur128: %.2f\n", ours / ffmpeg);
}

} // namespace

int main() {
    benchStrip();
    benchLoudness();
    return 0;
}
