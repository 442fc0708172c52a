// The clip editor's tools on sources held by a real SampleLibrary; files read back with libsndfile.

#include "core/audio_source_tools.h"
#include "wav_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace daw;
using qmtest::readWav;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "qm-analysis-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(AudioSourceTools, RangeReads) {
    SampleLibrary library;
    const auto stereo = library.addBuffer(std::vector<float>(2 * 48000, 0.0f), 2, 48000, "s");
    std::vector<float> lr(2 * 100);
    for (std::size_t i = 0; i < 100; ++i) {
        lr[2 * i] = 1.0f;
        lr[2 * i + 1] = -1.0f;
    }
    const auto opposite = library.addBuffer(lr, 2, 48000, "o");
    struct Case {
        std::uint32_t id;
        double start, end;
        bool ok;
        std::size_t frames;
        const char* error;
    };
    const Case cases[] = {
        {999, 0, 1, false, 0, "unknown audio source"},
        {stereo, 0, 16.0 / 48000, false, 0, "nothing in that range"},
        {stereo, 0, 17.0 / 48000, true, 17, ""},
        {stereo, 0.5, 0.25, true, 24000, ""},   // an end at or before the start reads to the end
        {stereo, -3, 0.5, true, 24000, ""},     // a negative start reads from frame 0
        {stereo, 2.0, 3.0, false, 0, "nothing in that range"},
        {opposite, 0, 0, true, 100, ""},
    };
    for (const auto& c : cases) {
        AudioRange range;
        std::string error;
        EXPECT_EQ(readAudioSourceRange(library, c.id, c.start, c.end, true, range, error), c.ok) << c.start;
        EXPECT_EQ(error, c.error);
        if (!c.ok) continue;
        EXPECT_EQ(range.mono.size(), c.frames);
        EXPECT_EQ(range.interleaved.size(), 2 * c.frames);
        EXPECT_EQ(range.channels, 2);
    }
    AudioRange range;
    std::string error;
    ASSERT_TRUE(readAudioSourceRange(library, opposite, 0, 0, false, range, error));
    EXPECT_TRUE(range.interleaved.empty());
    EXPECT_EQ(range.mono[5], 0.0f);

    // Twenty minutes over 0..1200 s yield the 600-second cap.
    const auto long20 = library.addBuffer(std::vector<float>(8000u * 1200u, 0.0f), 1, 8000, "long");
    ASSERT_TRUE(readAudioSourceRange(library, long20, 0, 1200, false, range, error));
    EXPECT_EQ(range.mono.size(), 8000u * 600u);
    EXPECT_EQ(range.sampleRate, 8000);
}

TEST(AudioSourceTools, RangeExportForwardsAndReversed) {
    TempFolder dir;
    SampleLibrary library;
    std::vector<float> ramp(2 * 100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
    const auto id = library.addBuffer(ramp, 2, 48000, "ramp");
    const fs::path out = dir.path / "range.wav";

    EXPECT_EQ(writeAudioRange(library, 77, 0, 1, false, out).error, "unknown audio source");
    const auto one = writeAudioRange(library, id, 0, 1.0 / 48000, false, out);
    EXPECT_EQ(one.code, -1);
    EXPECT_EQ(one.error, "nothing in that range");

    struct Case {
        bool reverse;
        float first;
    };
    for (const Case c : {Case{false, 0.010f}, Case{true, 0.012f}}) {
        ASSERT_EQ(writeAudioRange(library, id, 5.0 / 48000, 7.0 / 48000, c.reverse, out).code, 0);
        const auto wav = readWav(out);
        EXPECT_EQ(wav.info.frames, 2);
        EXPECT_EQ(wav.info.channels, 2);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(wav.samples.size(), 4u);
        EXPECT_FLOAT_EQ(wav.samples[0], c.first);
    }

    // A failed write leaves an existing file as it was and no temporary behind.
    const auto missing = writeAudioRange(library, id, 0, 1, false, dir.path / "nope" / "x.wav");
    EXPECT_EQ(missing.code, -7);
    EXPECT_EQ(missing.error, "cannot write the audio file");
    fs::create_directory(dir.path / "taken.wav");
    EXPECT_EQ(writeAudioRange(library, id, 0, 1, false, dir.path / "taken.wav").code, -7);
    EXPECT_TRUE(fs::is_directory(dir.path / "taken.wav"));
    EXPECT_FALSE(fs::exists(dir.path / "taken.wav.partial"));
}

TEST(AudioSourceTools, ZeroCrossing) {
    SampleLibrary library;
    std::vector<float> samples(48000, 0.25f);
    samples[10] = 0.5f;
    samples[11] = -0.5f;
    const auto id = library.addBuffer(samples, 1, 48000, "z");
    const auto silent = library.addBuffer(std::vector<float>(1000, 0.0f), 1, 48000, "s");
    std::vector<float> far(48000, 0.25f);
    far[1024] = -0.25f;  // crossings at frames 1023 and 1024
    const auto edge = library.addBuffer(far, 1, 48000, "e");
    struct Case {
        std::uint32_t id;
        double time, window, expected;
    };
    const Case cases[] = {
        {id, 10.0 / 48000, 0.01, 10.5 / 48000},
        {silent, 500.0 / 48000, 0.01, 500.0 / 48000},
        {edge, 998.0 / 48000, 0.0, 998.0 / 48000},  // a window of 0 searches 24 frames either side
        {edge, 999.0 / 48000, 0.0, 1023.5 / 48000},
    };
    for (const auto& c : cases) {
        double out = c.time;
        std::string error;
        EXPECT_TRUE(findZeroCrossing(library, c.id, c.time, c.window, out, error));
        EXPECT_NEAR(out, c.expected, 1e-9) << c.time * 48000;
    }
    double out = 0.3;
    std::string error;
    EXPECT_FALSE(findZeroCrossing(library, 99, 0.3, 0.01, out, error));
    EXPECT_EQ(error, "unknown audio source");
    EXPECT_EQ(out, 0.3);
}

