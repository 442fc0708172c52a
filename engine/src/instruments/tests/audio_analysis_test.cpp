// The offline analysis on generated signals: transform, decimation, spectrogram, stretch, pitch
// shift and transcription.

#include "instruments/audio_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

using namespace daw;

namespace {

std::vector<float> sine(double hz, double seconds, float amplitude, std::uint32_t rate = 48000, int channels = 1) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return out;
}

// The strongest frequency of the mono signal by an 8192-point transform, to a bin's precision.
double peakFrequency(const std::vector<float>& mono, double rate) {
    const Fft fft(65536);
    std::vector<std::complex<float>> data(65536);
    for (std::size_t i = 0; i < data.size() && i < mono.size(); ++i) data[i] = {mono[i], 0.0f};
    fft.transform(data);
    std::size_t best = 1;
    for (std::size_t k = 1; k < data.size() / 2; ++k) {
        if (std::abs(data[k]) > std::abs(data[best])) best = k;
    }
    return static_cast<double>(best) * rate / static_cast<double>(data.size());
}

}  // namespace

TEST(AudioAnalysis, FftAndDecimation) {
    const Fft fft(1024);
    std::vector<std::complex<float>> impulse(1024);
    impulse[0] = 1.0f;
    fft.transform(impulse);
    std::vector<std::complex<float>> ones(1024, {1.0f, 0.0f});
    fft.transform(ones);
    for (std::size_t k = 0; k < 1024; ++k) {
        EXPECT_NEAR(impulse[k].real(), 1.0f, 1e-6f);
        EXPECT_NEAR(impulse[k].imag(), 0.0f, 1e-6f);
        EXPECT_NEAR(std::abs(ones[k]), k == 0 ? 1024.0f : 0.0f, 1e-3f) << k;
    }
    const auto d = downsampleByAveraging({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3);
    EXPECT_EQ(d, (std::vector<float>{2, 5, 8}));
    EXPECT_EQ(downsampleByAveraging({1, 2}, 1).size(), 2u);
}

TEST(AudioAnalysis, SpectrogramGrid) {
    struct Case {
        std::size_t samples;
        std::int32_t rate, bands, maxColumns;
        std::int32_t columns, bandsOut;
        double secondsPerColumn;
    };
    const Case cases[] = {
        {8192, 48000, 160, 1600, 9, 160, 512.0 / 48000},
        {8192, 48000, 4, 1600, 9, 8, 512.0 / 48000},
        {4000, 48000, 1000, 0, 1, 512, 512.0 / 48000},
        {48000u * 600u, 48000, 160, 1600, 1600, 160, 18000.0 / 48000},
        {8192, 7999, 160, 1600, 0, 160, 0.0},
    };
    for (const auto& c : cases) {
        const auto s = computeSpectrogram(sine(1000, static_cast<double>(c.samples) / c.rate, 0.5f,
                                                static_cast<std::uint32_t>(c.rate)),
                                           c.rate, c.bands, c.maxColumns);
        EXPECT_EQ(s.columns, c.columns) << c.samples;
        EXPECT_EQ(s.bands, c.bandsOut);
        EXPECT_EQ(s.bytes.size(), static_cast<std::size_t>(c.columns * c.bandsOut));
        EXPECT_DOUBLE_EQ(s.secondsPerColumn, c.secondsPerColumn);
    }
    // The loudest band is the 1 kHz one; silence is all 255.
    const auto tone = computeSpectrogram(sine(1000, 0.2, 0.5f), 48000, 160, 8);
    const auto loudest = std::max_element(tone.bytes.begin(), tone.bytes.begin() + 160) - tone.bytes.begin();
    const double low = 30.0 * std::pow(20000.0 / 30.0, static_cast<double>(loudest) / 160);
    const double high = 30.0 * std::pow(20000.0 / 30.0, static_cast<double>(loudest + 1) / 160);
    EXPECT_LT(low, 1030.0);
    EXPECT_GT(high, 970.0);
    const auto silence = computeSpectrogram(std::vector<float>(10000, 0.0f), 48000, 8, 8);
    for (auto b : silence.bytes) EXPECT_EQ(b, 255);
}

TEST(AudioAnalysis, StretchAndPitch) {
    struct Case {
        std::size_t frames;
        double ratio, semitones;
        std::size_t expected;
    };
    const Case cases[] = {
        {10000, 2.0, 0.0, 20000}, {10000, 0.1, 0.0, 2500}, {10000, 10.0, 0.0, 40000},
        {3000, 1.5, 0.0, 4500},   {10000, 1.0, 30.0, 10000},
    };
    for (const auto& c : cases) {
        const auto in = sine(440, static_cast<double>(c.frames) / 48000, 0.5f, 48000, 2);
        const auto out = renderStretch(in, 2, 48000, c.ratio, c.semitones);
        EXPECT_EQ(out.size(), 2 * c.expected) << c.ratio;
    }
    // Neutral values copy the input; samples that are not numbers become silence.
    std::vector<float> in = sine(440, 0.1, 0.5f);
    in[7] = std::nanf("");
    const auto copy = renderStretch(in, 1, 48000, 1.0, 0.0);
    EXPECT_EQ(copy[7], 0.0f);
    EXPECT_EQ(copy[100], in[100]);

    const auto octave = renderStretch(sine(440, 1.0, 0.5f), 1, 48000, 1.0, 12.0);
    ASSERT_EQ(octave.size(), 48000u);
    EXPECT_NEAR(peakFrequency(octave, 48000), 880.0, 5.0);
    const auto slower = renderStretch(sine(440, 1.0, 0.5f), 1, 48000, 1.5, 0.0);
    EXPECT_NEAR(peakFrequency(slower, 48000), 440.0, 5.0);
}

TEST(AudioAnalysis, TranscriptionModes) {
    auto only = [](const std::vector<TranscribedNote>& notes) {
        EXPECT_EQ(notes.size(), 1u);
        return notes.empty() ? TranscribedNote{} : notes.front();
    };
    const auto voice = only(transcribeAudio(0, sine(440, 1.0, 0.5f), 48000, 0.5));
    EXPECT_EQ(voice.pitch, 69);
    EXPECT_NEAR(voice.start, 0.5 * 291 / 16000, 1e-9);
    EXPECT_NEAR(voice.duration, 0.97, 0.011);
    EXPECT_NEAR(voice.velocity, 107, 1);
    EXPECT_TRUE(transcribeAudio(0, sine(440, 1.0, 0.00005f), 48000, 0.5).empty());

    for (int mode : {1, 5}) {
        const auto chord = only(transcribeAudio(mode, sine(220, 1.0, 0.5f), 48000, 0.5));
        EXPECT_EQ(chord.pitch, 57);
        EXPECT_EQ(chord.velocity, 127);
    }
    const auto twoNotes = transcribeAudio(1, [] {
        auto a = sine(220, 1.0, 0.4f);
        const auto b = sine(330, 1.0, 0.4f);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
    }(), 48000, 0.5);
    std::vector<int> pitches;
    for (const auto& n : twoNotes) pitches.push_back(n.pitch);
    EXPECT_EQ(pitches, (std::vector<int>{57, 64}));

    // One decaying low hit in silence at 0.5 s.
    std::vector<float> hit(48000, 0.0f);
    for (std::size_t i = 0; i < 4800; ++i) {
        hit[24000 + i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 800.0) *
                                            std::sin(2.0 * std::numbers::pi * 60.0 * static_cast<double>(i) / 48000));
    }
    const auto drum = only(transcribeAudio(2, hit, 48000, 0.5));
    EXPECT_EQ(drum.pitch, 36);
    EXPECT_EQ(drum.velocity, 127);
    EXPECT_DOUBLE_EQ(drum.duration, 0.1);
    EXPECT_NEAR(drum.start, 0.5, 0.005);

    EXPECT_EQ(transcriptionJson({}, 1.0, 48000), R"({"notes":[],"sec":1.0,"sr":48000})");
    EXPECT_EQ(transcriptionJson({{0.5, 0.1, 36, 127}}, 2.5, 44100),
              R"({"notes":[{"d":0.1,"p":36,"t":0.5,"v":127}],"sec":2.5,"sr":44100})");
}

// The stretch's search is arranged for speed; the straightforward form of the same search (every
// candidate in order, sums over every fourth guide value) must pick the same segments.
TEST(AudioAnalysis, StretchMatchesTheStraightforwardSearch) {
    std::uint32_t seed = 7;
    std::vector<float> x(2 * 12000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = 0.4f * std::sin(static_cast<float>(i / 2) * 0.05f) + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
    }
    for (double ratio : {0.6, 1.3, 2.5}) {
        const std::size_t C = 2, N = x.size() / C, L = 2208, Hs = 1104;
        const auto T = static_cast<std::int64_t>(L / 4);
        const auto M = static_cast<std::size_t>(std::llround(static_cast<double>(N) * ratio));
        std::vector<float> g(N), w(L), y(M * C, 0.0f);
        for (std::size_t f = 0; f < N; ++f) g[f] = (x[2 * f] + x[2 * f + 1]) / 2.0f;
        for (std::size_t j = 0; j < L; ++j) w[j] = 0.5f * (1.0f - std::cos(static_cast<float>(2.0 * std::numbers::pi * j / L)));
        auto add = [&](std::size_t in, std::size_t out) {
            for (std::size_t j = 0; j < L && out + j < M; ++j)
                for (std::size_t c = 0; c < C; ++c) y[(out + j) * C + c] += x[(in + j) * C + c] * w[j];
        };
        add(0, 0);
        const auto B = static_cast<std::int64_t>(N - L);
        std::int64_t prev = 0;
        for (std::size_t k = 1; k * Hs < M; ++k) {
            const std::int64_t A = std::llround(static_cast<double>(k) * (static_cast<double>(Hs) / ratio));
            std::int64_t D = std::clamp<std::int64_t>(A, 0, B);
            const std::int64_t ref = std::min<std::int64_t>(B, prev + static_cast<std::int64_t>(Hs));
            double best = -1e30;
            for (std::int64_t c = A - T; c <= A + T; c += 2) {
                if (c < 0 || c > B) continue;
                double cross = 0, energy = 0;
                for (std::size_t j = 0; j < L; j += 4) {
                    cross += static_cast<double>(g[static_cast<std::size_t>(ref) + j]) * g[static_cast<std::size_t>(c) + j];
                    energy += static_cast<double>(g[static_cast<std::size_t>(c) + j]) * g[static_cast<std::size_t>(c) + j];
                }
                const double score = cross / std::sqrt(1e-9 + energy);
                if (score > best + 1e-12) {
                    best = score;
                    D = c;
                }
            }
            add(static_cast<std::size_t>(D), k * Hs);
            prev = D;
        }
        const auto got = timeStretch(x, 2, 48000, ratio);
        ASSERT_EQ(got.size(), y.size());
        for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(got[i], y[i], 1e-6f) << ratio << " at " << i;
    }
}
