// The engine's own voice analysis over real sound: tones and noise made here or by sox, speech
// made by espeak-ng, resonant pulses for the formant tracker.

#include "voicefx/engine/voice_analysis.h"

#include <fftw3.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;

struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qm_voice_analysis_" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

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

std::vector<float> sine(double seconds, double hz, double amplitude) {
    std::vector<float> v(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return v;
}

std::unique_ptr<VoiceAnalysis> analysed(const std::vector<float>& samples, double rate = kRate) {
    auto a = std::make_unique<VoiceAnalysis>();
    a->prepare(rate);
    a->push(samples.data(), static_cast<int>(samples.size()));
    return a;
}

std::vector<VoiceEvent> drain(VoiceAnalysis& a) {
    std::vector<VoiceEvent> events;
    for (; a.eventRead != a.eventWrite; ++a.eventRead) events.push_back(a.events[a.eventRead & 63]);
    return events;
}

int countOf(const std::vector<VoiceEvent>& events, std::uint32_t type) {
    int n = 0;
    for (const auto& e : events) n += e.type == type;
    return n;
}

}  // namespace

TEST(VoiceAnalysisFrontEnd, SilenceToneNoiseAndEdges) {
    auto silent = analysed(std::vector<float>(4096, 0.0f));
    const auto& s = silent->features;
    EXPECT_EQ(s.levelDb, -120.0f);
    EXPECT_EQ(s.bandLevelDb, -120.0f);
    EXPECT_EQ(s.tilt, 1.0f);
    EXPECT_EQ(s.centroid + s.flux + s.noisiness + s.highRatio, 0.0f);

    TempDir dir;
    ASSERT_TRUE(runs("sox -n -r 48000 -c 1 -b 24 " + dir.file("tone.wav") + " synth 0.5 sine 1000 vol -23dB"));
    auto tone = analysed(readMono(dir.file("tone.wav")));
    EXPECT_NEAR(tone->features.centroid, 0.5255f, 0.02f);
    EXPECT_LT(tone->features.noisiness, 0.1f);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(8192);
    for (auto& x : noise) x = uniform(random);
    EXPECT_GT(analysed(noise)->features.noisiness, 0.9f);

    const struct {
        double rate;
        int edges[6];
    } edges[] = {{44100, {1, 2, 12, 23, 46, 93}}, {16000, {3, 5, 32, 64, 128, 256}}, {8000, {1, 2, 11, 21, 43, 85}}};
    for (const auto& c : edges) {
        VoiceAnalysis a;
        a.prepare(c.rate);
        const int got[6] = {a.edge100, a.edge150, a.edge1000, a.edge2000, a.edge4000, a.edge8000};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.edges[i]) << c.rate << " edge " << i;
    }
}

TEST(VoiceAnalysisFrontEnd, MagnitudesMatchFftw) {
    std::vector<float> input = sine(0.05, 440.0, 0.3);
    std::mt19937 random(3);
    std::normal_distribution<float> jitter(0.0f, 0.05f);
    for (auto& x : input) x += jitter(random);
    auto a = analysed(std::vector<float>(input.begin(), input.begin() + 1024));

    // The same 512 windowed samples, oldest first, through an FFTW real transform.
    std::vector<float> windowed(512);
    for (int n = 0; n < 512; ++n) windowed[static_cast<std::size_t>(n)] = input[static_cast<std::size_t>(512 + n)] * a->window[static_cast<std::size_t>(n)];
    auto* out = fftwf_alloc_complex(257);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, windowed.data(), out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    for (int i = 1; i <= 256; ++i) {
        const float expected = std::hypot(out[i][0], out[i][1]);
        EXPECT_NEAR(a->magnitudes[static_cast<std::size_t>(i)], expected, 1e-4f * expected + 1e-6f) << "bin " << i;
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
}

TEST(VoiceAnalysisEvents, DurationsPhraseOfAToneAndLeaps) {
    VoiceAnalysis a;
    a.prepare(kRate);
    const int frames[] = {a.framesOnsetGap, a.framesPhraseStart, a.framesPhraseEnd, a.framesBreathMin,
                          a.framesBreathMax, a.framesUnpitched, a.framesLeapCooldown};
    const int expected[] = {15, 8, 66, 23, 300, 28, 47};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(frames[i], expected[i]) << i;

    // 1 s silence, 1.2 s of 1 kHz at -20 dBFS, 0.6 s silence.
    std::vector<float> signal(static_cast<std::size_t>(kRate), 0.0f);
    const auto tone = sine(1.2, 1000.0, 0.1);
    signal.insert(signal.end(), tone.begin(), tone.end());
    signal.insert(signal.end(), static_cast<std::size_t>(0.6 * kRate), 0.0f);
    auto toneRun = analysed(signal);
    const auto events = drain(*toneRun);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, Onset) << "a steady tone gives no second onset";
    EXPECT_EQ(events[1].type, PhraseStart);
    EXPECT_EQ(events[2].type, PhraseEnd);
    EXPECT_NEAR(events[2].value, 1.2f, 0.05f);

    // A steady pitch, then a rise of 4 semitones (no leap) and of 5 more (a leap).
    auto b = std::make_unique<VoiceAnalysis>();
    b->prepare(kRate);
    b->pitchConfidence = 0.9f;
    const std::vector<float> quiet(256 * 40, 0.0f);
    const struct {
        float hz;
        int leaps;
    } steps[] = {{200.0f, 0}, {200.0f * std::exp2(4.0f / 12.0f), 0}, {200.0f * std::exp2(9.0f / 12.0f), 1}};
    for (const auto& step : steps) {
        b->pitchHz = step.hz;
        b->push(quiet.data(), static_cast<int>(quiet.size()));
        EXPECT_EQ(countOf(drain(*b), Leap), step.leaps) << step.hz;
    }
}

TEST(VoiceAnalysisEvents, SpokenWordsAreThreePhrases) {
    TempDir dir;
    std::string parts;
    ASSERT_TRUE(runs("sox -n -r 48000 -c 1 " + dir.file("pause.wav") + " trim 0 0.6"));
    for (const char* word : {"one", "two", "three"}) {
        const std::string raw = dir.file((std::string(word) + "_raw.wav").c_str());
        const std::string fixed = dir.file((std::string(word) + ".wav").c_str());
        ASSERT_TRUE(runs("espeak-ng -w " + raw + " '" + word + ".'"));
        ASSERT_TRUE(runs("sox " + raw + " -r 48000 -c 1 " + fixed));
        parts += " " + dir.file("pause.wav") + " " + fixed;
    }
    ASSERT_TRUE(runs("sox" + parts + " " + dir.file("pause.wav") + " " + dir.file("speech.wav")));
    auto a = analysed(readMono(dir.file("speech.wav")));
    const auto events = drain(*a);
    EXPECT_EQ(countOf(events, PhraseStart), 3);
    EXPECT_EQ(countOf(events, PhraseEnd), 3);
}

TEST(FormantTracker, PreparationSilenceAndTwoResonances) {
    const struct {
        double rate;
        int decimation, length;
    } prepared[] = {{48000, 3, 344}, {44100, 3, 316}, {22050, 1, 474}, {16000, 1, 344}};
    for (const auto& c : prepared) {
        FormantTracker t;
        t.prepare(c.rate);
        EXPECT_EQ(t.decimation, c.decimation) << c.rate;
        EXPECT_EQ(t.windowLength, c.length) << c.rate;
    }

    auto tracker = std::make_unique<FormantTracker>();
    tracker->prepare(kRate);
    const std::vector<float> silence(256 * 8, 0.0f);
    tracker->push(silence.data(), 256 * 8);  // a full frame of silence
    tracker->result = {620.0f, 1400.0f, 0.8f, 0.5f, 0.5f};
    tracker->push(silence.data(), 256 * 2);
    EXPECT_FLOAT_EQ(tracker->result.confidence, 0.8f * 0.85f * 0.85f);
    EXPECT_EQ(tracker->result.f1Hz, 620.0f);
    EXPECT_EQ(tracker->result.f2Hz, 1400.0f);

    // 120 Hz pulses through resonators at 700 and 1200 Hz, 80 Hz wide, in cascade.
    std::vector<float> voice(static_cast<std::size_t>(0.5 * kRate));
    struct Resonator {
        double a1, a2, y1 = 0, y2 = 0;
        Resonator(double hz) {
            const double r = std::exp(-std::numbers::pi * 80.0 / kRate);
            a1 = 2 * r * std::cos(2 * std::numbers::pi * hz / kRate);
            a2 = -r * r;
        }
        double run(double x) {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    } first(700.0), second(1200.0);
    const int period = static_cast<int>(kRate / 120.0);
    for (std::size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<float>(0.001 * second.run(first.run(i % static_cast<std::size_t>(period) == 0 ? 1.0 : 0.0)));
    auto fresh = std::make_unique<FormantTracker>();
    fresh->prepare(kRate);
    const auto& result = fresh->push(voice.data(), static_cast<int>(voice.size()));
    EXPECT_GT(result.f1Hz, 600.0f);
    EXPECT_LT(result.f1Hz, 800.0f);
    EXPECT_GT(result.f2Hz, 1050.0f);
    EXPECT_LT(result.f2Hz, 1350.0f);
    EXPECT_GT(result.confidence, 0.3f);
}
