#include "midi/groove_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qm::midi;

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qm_groove_audio_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<std::uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 16-bit mono WAV written by libsndfile: silence with short noise bursts at the given times.
std::vector<std::uint8_t> hitsWav(const fs::path& dir, const std::vector<double>& times, const std::vector<float>& levels = {}) {
    const int sr = 48000;
    std::vector<float> s(sr * 4, 0.0f);
    std::uint32_t rng = 1;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto start = static_cast<std::size_t>(times[i] * sr);
        const float level = levels.empty() ? 0.8f : levels[i];
        for (std::size_t k = 0; k < 960 && start + k < s.size(); ++k) {
            rng = rng * 1664525u + 1013904223u;
            s[start + k] = level * (static_cast<float>(rng >> 8) / 8388608.0f - 1.0f) * std::exp(-static_cast<float>(k) / 300.0f);
        }
    }
    const fs::path file = dir / "hits.wav";
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return readFile(file);
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

struct Chunk {
    const char* id;
    std::vector<std::uint8_t> data;
    std::uint32_t size = 0xFFFFFFFF;  // the data size unless given
};

std::vector<std::uint8_t> fmt(unsigned tag, unsigned channels, unsigned bits) {
    std::vector<std::uint8_t> d;
    put16(d, tag);
    put16(d, channels);
    put32(d, 8000);
    put32(d, 8000 * channels * bits / 8);
    put16(d, channels * bits / 8);
    put16(d, bits);
    return d;
}

std::vector<std::uint8_t> wav(const std::vector<Chunk>& chunks, const char* riff = "RIFF") {
    std::vector<std::uint8_t> b(riff, riff + 4);
    put32(b, 0);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    for (const auto& c : chunks) {
        b.insert(b.end(), c.id, c.id + 4);
        put32(b, c.size == 0xFFFFFFFF ? static_cast<std::uint32_t>(c.data.size()) : c.size);
        b.insert(b.end(), c.data.begin(), c.data.end());
        if (c.data.size() % 2) b.push_back(0);
    }
    return b;
}

}  // namespace

TEST(GrooveAudio, ReadWavMonoByteCases) {
    const std::vector<std::uint8_t> pcm24 = {0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
    auto ok = readWavMono(wav({{"LIST", {1, 2, 3}}, {"fmt ", fmt(1, 1, 24)}, {"data", pcm24}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, 8000);
    ASSERT_EQ(ok->second.size(), 4u);
    EXPECT_EQ(ok->second[0], -1.0f);
    EXPECT_FLOAT_EQ(ok->second[1], 8388607.0f / 8388608.0f);

    std::vector<std::uint8_t> stereo;
    for (int i = 0; i < 12; ++i) put16(stereo, i % 2 ? static_cast<std::uint16_t>(-16384) : 16384);
    auto st = readWavMono(wav({{"fmt ", fmt(1, 2, 16)}, {"data", stereo}}));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->second, std::vector<float>(6, 0.0f));

    // A data size running past the end reads what is there; a partial frame is dropped.
    auto cut = readWavMono(wav({{"fmt ", fmt(1, 1, 24)}, {"data", {1, 0, 0, 2, 0, 0, 3}, 4000}}));  // 8 bytes with the pad
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->second.size(), 2u);

    const std::vector<std::uint8_t> data(16, 0);
    EXPECT_FALSE(readWavMono(std::vector<std::uint8_t>(43, 0)));
    EXPECT_FALSE(readWavMono(wav({{"fmt ", fmt(1, 1, 16)}, {"data", data}}, "RIFX")));
    EXPECT_FALSE(readWavMono(wav({{"data", data}, {"fmt ", fmt(1, 1, 16)}})));
    EXPECT_FALSE(readWavMono(wav({{"fmt ", fmt(1, 1, 8)}, {"data", data}})));
    EXPECT_FALSE(readWavMono(wav({{"fmt ", fmt(1, 1, 16)}, {"junk", data}})));
}

TEST(GrooveAudio, SoxFilesRead) {
    TempDir dir;
    const fs::path file = dir.path / "tone.wav";
    const std::string cmd = "sox -n -r 48000 -c 2 -b 24 " + file.string() + " synth 0.1 sine 1000 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto read = readWavMono(readFile(file));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, 48000);
    EXPECT_EQ(read->second.size(), 4800u);
    const fs::path fl = dir.path / "float.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -e floating-point -b 32 " + fl.string() + " synth 0.05 sine 440 2>/dev/null").c_str()), 0);
    auto f = readWavMono(readFile(fl));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->second.size(), 2205u);
}

TEST(GrooveAudio, OnsetsAndGroove) {
    TempDir dir;
    EXPECT_TRUE(detectOnsets(std::vector<float>(48000, 0.0f), 48000).empty());
    EXPECT_TRUE(detectOnsets(std::vector<float>(100, 0.5f), 48000).empty());

    auto close = readWavMono(hitsWav(dir.path, {0.5, 0.54}, {0.3f, 0.9f}));
    ASSERT_TRUE(close);
    const auto one = detectOnsets(close->second, close->first);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].time, 0.54, 0.01);
    EXPECT_EQ(one[0].strength, 1.0);

    const TimeMaps time;
    auto five = readWavMono(hitsWav(dir.path, {0.25, 0.75, 1.25, 1.75, 2.25}));
    EXPECT_EQ(detectOnsets(five->second, five->first).size(), 5u);
    EXPECT_FALSE(extractGrooveFromAudio(five->second, five->first, time, 0.0));
    auto six = readWavMono(hitsWav(dir.path, {0.25, 0.75, 1.25, 1.75, 2.25, 2.75}));
    const auto groove = extractGrooveFromAudio(six->second, six->first, time, 0.0);
    ASSERT_TRUE(groove);
    EXPECT_EQ(groove->name, "Groove of this clip");
    EXPECT_EQ(groove->timingOffsets.size(), 16u);
}
