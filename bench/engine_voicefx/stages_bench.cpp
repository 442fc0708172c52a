// The voice effect stages' cost per sample over 10 s of synthesised speech at 48 kHz in 32-sample
// chunks, as a share of one core (20.8 us per sample); the pitch shifter against sox's pitch and
// the saturation against sox's overdrive on the same file, and every stage against memcpy, all
// measured in the same run.

#include "common/run_timing.h"
#include "voicefx/engine/block_settings.h"
#include "voicefx/engine/stages.h"
#include "voicefx/engine/vocoder_stage.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr double kNsPerSample = 1e9 / kRate;

using qmbench::command;
using qmbench::seconds;

std::vector<float> readMono(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * static_cast<std::size_t>(info.channels)];
    return mono;
}

// Ten seconds of espeak-ng speech resampled to 48 kHz (repeated to length), or noise without it.
std::vector<float> speech(const std::string& dir) {
    const std::string raw = dir + "/raw.wav", wav = dir + "/speech.wav";
    const std::string text =
        "The quick brown fox jumps over the lazy dog while the singer holds a long note and the choir answers softly.";
    std::vector<float> x;
    if (command("espeak-ng -w " + raw + " '" + text + "'") >= 0 && command("sox " + raw + " -r 48000 " + wav) >= 0) x = readMono(wav);
    if (x.empty()) {
        std::printf("espeak-ng or sox is missing: noise stands in for speech\n");
        vfx::NoiseGen g{1};
        x.resize(480000);
        for (auto& v : x) v = 0.3f * g.bipolar();
    }
    std::vector<float> out(480000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = x[i % x.size()];
    return out;
}

double nsPerSample(const std::vector<float>& input, const std::function<void(const float*, float*, float*, int)>& render) {
    std::vector<float> l(32), r(32);
    const double t = seconds([&] {
        for (std::size_t i = 0; i + 32 <= input.size(); i += 32) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            render(input.data() + i, l.data(), r.data(), 32);
        }
    });
    return t * 1e9 / static_cast<double>(input.size());
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_voicefx_stages_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto input = speech(dir.string());
    const vfx::VoiceState voice{180.0f, true, 0.8f, false};

    // memcpy of the chunk into both outputs: the floor of any stage.
    const double copy = nsPerSample(input, [](const float* in, float* l, float* r, int n) {
        std::memcpy(l, in, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(r, in, sizeof(float) * static_cast<std::size_t>(n));
    });

    struct Result {
        const char* name;
        double ns, budget;
    };
    std::vector<Result> results;
    const auto measure = [&](const char* name, double budget, const std::function<void(const float*, float*, float*, int)>& render) {
        results.push_back({name, nsPerSample(input, render), budget});
    };

    {
        auto cloud = std::make_unique<vfx::GrainCloud>();
        cloud->prepare(kRate);
        cloud->reset(1);
        vfx::HistoryRing ring;
        ring.prepare(kRate, 4.0f);
        vfx::GrainParams p;
        p.density = 400.0f;
        p.sizeMs = 500.0f;  // 200 grains would overlap: the cloud runs at its cap of 128
        measure("grain", 0.05, [&](const float* in, float* l, float* r, int n) {
            for (int i = 0; i < n; ++i) {
                ring.samples[ring.writeCount++ & ring.mask] = in[i];
                cloud->process(ring, p, l[i], r[i]);
            }
        });
        std::printf("grain cloud: %d grains running at the end\n", cloud->activeCount);
    }
    vfx::FreezeStage freeze;
    freeze.prepare(kRate, 32, 505);
    freeze.settings.hold = true;
    measure("freeze", 0.02, [&](const float* in, float* l, float* r, int n) { freeze.process(in, nullptr, l, r, n); });
    vfx::SpectralStage spectral;
    spectral.prepare(kRate, 606);
    spectral.freeze = true;
    measure("spectral", 0.02, [&](const float* in, float* l, float* r, int n) { spectral.process(in, nullptr, l, r, n); });
    vfx::ShimmerStage shimmer;
    shimmer.prepare(kRate, 707);
    measure("shimmer", 0.02, [&](const float* in, float* l, float* r, int n) { shimmer.process(in, nullptr, l, r, n); });
    vfx::FormantStage formant;
    formant.prepare(kRate, 32);
    formant.settings.bandCount = 5;
    measure("formant", 0.02, [&](const float* in, float* l, float* r, int n) { formant.process(in, nullptr, l, r, n); });
    vfx::VocoderStage vocoder;
    vocoder.prepare(kRate, 32);
    vocoder.reset(1);
    vocoder.buildBank(24, vfx::VocoderStage::kLowHz, vfx::VocoderStage::kHighHz);
    measure("vocoder", 0.02, [&](const float* in, float* l, float* r, int n) { vocoder.process(in, nullptr, l, r, n); });
    vfx::ModalBank modal;
    modal.prepare(kRate, 32);
    vfx::ModalSettings ms;
    ms.modeCount = 24;
    ms.baseHz = 100.0f;
    modal.configure(ms);
    measure("modal", 0.02, [&](const float* in, float* l, float* r, int n) { modal.process(in, l, r, n); });
    vfx::StringBank strings;
    strings.prepare(kRate, 32);
    strings.reset(909);
    vfx::StringSettings ss;
    ss.stringCount = 12;
    strings.configure(ss);
    measure("strings", 0.02, [&](const float* in, float* l, float* r, int n) { strings.process(in, l, r, n); });
    vfx::SaturationStage saturation;
    saturation.prepare(kRate, 32);
    saturation.reset(1010);
    saturation.settings.lowHz = 300.0f;
    saturation.settings.toneHz = 3000.0f;
    saturation.settings.bits = 8.0f;
    measure("saturation", 0.02, [&](const float* in, float* l, float* r, int n) { saturation.process(in, l, r, n); });
    vfx::SynthVoice synth;
    synth.prepare(kRate, 32);
    synth.reset(1111);
    synth.follow(voice);
    measure("synth", 0.02, [&](const float*, float* l, float* r, int n) { synth.process(l, r, n); });
    vfx::PitchShifter shifter;
    shifter.prepare(kRate, 32);
    shifter.settings.shiftSt = 12.0f;
    shifter.follow(voice);
    measure("pitchshift", 0.02, [&](const float* in, float* l, float* r, int n) { shifter.process(in, l, r, n); });
    vfx::EarlyReflections reflections;
    reflections.prepare(kRate);
    reflections.configure(7.0f, 9.0f, 3.2f, 0.35f, 2.0f);
    measure("reflections", 0.02, [&](const float* in, float* l, float* r, int n) { reflections.process(in, l, r, nullptr, n, 1.0f); });

    std::printf("memcpy into both outputs: %.2f ns per sample\n", copy);
    for (const auto& r : results) {
        const double share = r.ns / kNsPerSample;
        std::printf("%-12s %8.1f ns per sample, %.2f %% of a core (budget %.0f %%)%s\n", r.name, r.ns, 100.0 * share,
                    100.0 * r.budget, share <= r.budget ? "" : "  OVER");
        std::printf("ratio voicefx_%s_vs_memcpy %.1f\n", r.name, r.ns / copy);
        std::printf("ratio voicefx_%s_core_share %.4f\n", r.name, share);
    }

    // sox on the same speech: the whole program per sample, file reading and writing included.
    const std::string in = (dir / "speech.wav").string(), out = (dir / "out.wav").string();
    const auto find = [&](const char* name) {
        for (const auto& r : results)
            if (std::strcmp(r.name, name) == 0) return r.ns;
        return 0.0;
    };
    for (const auto& [name, effect] : {std::pair{"pitchshift", "pitch 1200"}, std::pair{"saturation", "overdrive 10"}}) {
        const double t = command("sox " + in + " " + out + " " + effect);
        if (t < 0) {
            std::printf("sox %s did not run\n", effect);
            continue;
        }
        const double soxNs = t * 1e9 / static_cast<double>(input.size());
        std::printf("sox %s: %.1f ns per sample\n", effect, soxNs);
        std::printf("ratio voicefx_%s_vs_sox %.3f\n", name, find(name) / soxNs);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
