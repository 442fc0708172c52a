#include "dsp/loudness_meter.h"
#include "dsp/peak_meter.h"
#include "dsp/peak_pyramid.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

std::vector<float> stereoSine(double hz, double amplitude, double seconds, double rate = 48000.0) {
    std::vector<float> out(2 * std::size_t(seconds * rate));
    for (std::size_t i = 0; i < out.size() / 2; ++i)
        out[2 * i] = out[2 * i + 1] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return out;
}

void feed(qm::LoudnessMeter& m, const std::vector<float>& interleaved, std::size_t block = 512) {
    const std::size_t frames = interleaved.size() / m.channels();
    for (std::size_t f = 0; f < frames; f += block)
        m.addFrames(interleaved.data() + f * m.channels(), std::min(block, frames - f));
}

TEST(LoudnessMeter, ValuesStayUnsetUntilTheFirstHundredMilliseconds) {
    qm::LoudnessMeter m(2, 0);
    EXPECT_EQ(m.sampleRate(), 48000u);
    EXPECT_EQ(m.updateInterval(), 4800u);
    std::vector<float> tone = stereoSine(1000.0, 0.5, 0.1);
    m.addFrames(tone.data(), 4799);
    EXPECT_EQ(m.momentaryLufs(), kNegInf);
    EXPECT_EQ(m.integratedLufs(), kNegInf);
    EXPECT_EQ(m.truePeakDbfs(), kNegInf);
    m.addFrames(tone.data() + 2 * 4799, 1);
    EXPECT_GT(m.truePeakDbfs(), -6.1);

    m.init(2, 48000);
    EXPECT_EQ(m.truePeakDbfs(), kNegInf);
    feed(m, std::vector<float>(2 * 48000, 0.0f));
    EXPECT_EQ(m.truePeakDbfs(), kNegInf) << "silence has no peak";

    EXPECT_TRUE(m.init(1, 16));
    EXPECT_EQ(m.updateInterval(), 1u);
}

TEST(LoudnessMeter, RatesTheLibraryRefusesAreARefusalNotAThrow) {
    // libebur128 opens no measurement below 16 Hz or without channels.
    const std::vector<float> loud(64, 0.9f);
    for (auto [channels, rate] : {std::pair{1u, 8u}, std::pair{2u, 15u}, std::pair{0u, 48000u}}) {
        SCOPED_TRACE(rate);
        qm::LoudnessMeter m;
        EXPECT_FALSE(m.init(channels, rate));
        EXPECT_FALSE(m.measuring());
        EXPECT_EQ(m.sampleRate(), rate);
        EXPECT_EQ(m.updateInterval(), std::max(1u, rate / 10));
        if (channels > 0) m.addFrames(loud.data(), loud.size() / channels);  // ignored
        EXPECT_EQ(m.truePeakDbfs(), kNegInf);
        EXPECT_EQ(m.momentaryLufs(), kNegInf);
        EXPECT_TRUE(m.init(2, 48000));  // and it measures again
        EXPECT_TRUE(m.measuring());
        m.addFrames(loud.data(), 32);
    }
    qm::LoudnessMeter built(1, 8);  // construction does the same
    EXPECT_FALSE(built.measuring());
    EXPECT_EQ(built.updateInterval(), 1u);
}

TEST(LoudnessMeter, OneKilohertzAtOneTenthOnBothChannelsReadsMinus20) {
    qm::LoudnessMeter m(2, 48000);
    std::vector<float> tone = stereoSine(1000.0, 0.1, 5.0);
    tone[1001] = std::nanf(""); // a broken sample must not poison the measurement
    tone[5002] = INFINITY;
    feed(m, tone);
    EXPECT_NEAR(m.integratedLufs(), -20.0, 0.1);
    EXPECT_NEAR(m.momentaryLufs(), -20.0, 0.1);
    EXPECT_NEAR(m.truePeakDbfs(), -20.0, 0.1);
}

std::string runAndCapture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Passages at different levels, so both gates of the integrated measurement matter.
TEST(LoudnessMeter, AgreesWithFfmpegOnTheSameFile) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed; the comparison with its ebur128 filter is skipped";
    const double rate = 48000.0;
    std::vector<float> audio;
    auto append = [&](const std::vector<float>& part) { audio.insert(audio.end(), part.begin(), part.end()); };
    append(stereoSine(440.0, 0.3, 3.0));
    append(std::vector<float>(2 * 48000 * 2, 0.0f));
    std::mt19937 rng(12);
    std::normal_distribution<float> gauss(0.0f, 0.05f);
    std::vector<float> noise(2 * 48000 * 4);
    for (auto& v : noise)
        v = gauss(rng);
    append(noise);
    append(stereoSine(3000.0, 0.01, 3.0));
    append(stereoSine(100.0, 0.2, 2.0));

    const auto path = std::filesystem::temp_directory_path() /
                      ("qm_loudness_" + std::to_string(::getpid()) + ".wav");
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(file, audio.data(), sf_count_t(audio.size() / 2)), sf_count_t(audio.size() / 2));
    sf_close(file);

    qm::LoudnessMeter m(2, 48000);
    feed(m, audio, 256);

    const std::string out = runAndCapture("ffmpeg -hide_banner -nostats -i '" + path.string() +
                                          "' -af ebur128=peak=true -f null - 2>&1");
    std::filesystem::remove(path);
    const auto summary = out.find("Summary:");
    ASSERT_NE(summary, std::string::npos) << out;
    const auto at = out.find("I:", summary);
    ASSERT_NE(at, std::string::npos) << out;
    const double ffmpegLufs = std::stod(out.substr(at + 2));
    EXPECT_NEAR(m.integratedLufs(), ffmpegLufs, 0.1);
    const auto peakAt = out.find("Peak:", summary);
    ASSERT_NE(peakAt, std::string::npos) << out;
    EXPECT_NEAR(m.truePeakDbfs(), std::stod(out.substr(peakAt + 5)), 0.2);
}

TEST(PeakMeter, HoldsAndDecaysPerBlock) {
    qm::PeakMeter meter;
    std::vector<float> silence(256, 0.0f), hit(256, 0.0f), broken(256, 0.0f);
    hit[100] = -0.5f;
    broken[3] = std::nanf("");
    broken[4] = INFINITY;
    const float* silent[2] = {silence.data(), silence.data()};
    const float* loud[2] = {silence.data(), hit.data()};
    const float* bad[1] = {broken.data()};

    EXPECT_EQ(meter.update(silent, 2, 256), -100.0f);
    EXPECT_NEAR(meter.update(loud, 2, 256), -6.0206, 1e-3);
    float previous = meter.levelDb();
    for (int block = 0; block < 10; ++block) {
        const float level = meter.update(silent, 2, 256);
        EXPECT_NEAR(level - previous, 20.0 * std::log10(0.98), 1e-3);
        previous = level;
    }
    EXPECT_LT(meter.update(bad, 1, 256), previous) << "NaN and infinity do not count as peaks";
    EXPECT_TRUE(std::isfinite(meter.levelDb()));

    qm::PeakMeter quiet;
    std::vector<float> tiny(16, 0.000001f);
    const float* t[1] = {tiny.data()};
    EXPECT_EQ(quiet.update(t, 1, 16), -100.0f);
    EXPECT_EQ(quiet.update(t, 1, 0), -100.0f);
}

TEST(PeakPyramid, FiveBinsAndEdges) {
    qm::PeakPyramid p;
    EXPECT_EQ(p.query(0, 5), std::make_pair(0.0f, 0.0f));
    const float samples[] = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f, 0.7f, -0.8f, 0.9f};
    p.build(samples, 9, 1, 0, 2); // bins: 5 (the last one holds one sample)
    ASSERT_EQ(p.binCount(), 5u);
    ASSERT_EQ(p.levelCount(), 3u);
    EXPECT_EQ(p.levelSize(1), 2u);
    EXPECT_EQ(p.levelSize(2), 1u);
    struct Case {
        std::size_t a, b;
        float min, max;
    };
    const Case cases[] = {
        {0, 5, -0.8f, 0.9f}, {0, 4, -0.8f, 0.7f}, {4, 5, 0.9f, 0.9f}, {1, 3, -0.6f, 0.5f},
        {0, 100, -0.8f, 0.9f}, {7, 9, 0.9f, 0.9f}, {5, 6, 0.9f, 0.9f}, {3, 3, 0.0f, 0.0f}, {3, 1, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.query(c.a, c.b), std::make_pair(c.min, c.max)) << c.a << ".." << c.b;

    // Invalid layouts leave the pyramid empty.
    for (auto [stride, channel, perBin] : {std::tuple{0, 0, 2}, {2, 2, 2}, {2, -1, 2}, {1, 0, 0}}) {
        p.build(samples, 9, stride, channel, std::size_t(perBin));
        EXPECT_EQ(p.levelCount(), 0u);
    }
}

TEST(PeakPyramid, RangesMatchAPlainScan) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> interleaved(2 * 10007);
    for (auto& v : interleaved)
        v = dist(rng);
    qm::PeakPyramid p;
    p.build(interleaved.data(), 10007, 2, 1, 10);
    const std::size_t bins = p.binCount();
    ASSERT_EQ(bins, 1001u);
    std::uniform_int_distribution<std::size_t> pick(0, bins);
    for (int i = 0; i < 500; ++i) {
        std::size_t a = pick(rng), b = pick(rng);
        if (a > b)
            std::swap(a, b);
        if (a == b || a >= bins)
            continue;
        float lo = 3.4e38f, hi = -3.4e38f;
        for (std::size_t f = a * 10; f < std::min<std::size_t>(b * 10, 10007); ++f) {
            lo = std::min(lo, interleaved[2 * f + 1]);
            hi = std::max(hi, interleaved[2 * f + 1]);
        }
        ASSERT_EQ(p.query(a, b), std::make_pair(lo, hi)) << a << ".." << b;
    }
}

} // namespace
