#include "storage/sample_library.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace fs = std::filesystem;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

void writeWav(const fs::path& path, const std::vector<float>& interleaved, int channels, int rate,
              int subformat = SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

TEST(SampleLibrary, ImportsOncePerPathAndNamesWhatItRefuses) {
    TempFolder dir;
    writeWav(dir / "a.wav", {0.1f, 0.2f, 0.3f, 0.4f}, 1, 48000);
    writeFile(dir / "notes.txt", "text");
    writeFile(dir / ".wav", "x");
    writeFile(dir / "fake.wav", "not a wave file");
    daw::SampleLibrary library;
    std::string error;

    const std::uint32_t id = daw::importAudioFile(library, dir / "a.wav", 48000, error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_EQ(daw::importAudioFile(library, dir / "a.wav", 44100, error), id);
    const std::uint32_t other = daw::importAudioFile(library, dir / "." / "a.wav", 48000, error);
    EXPECT_NE(other, id);  // another spelling is another source
    EXPECT_EQ(library.find(id)->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(library.find(0), nullptr);
    EXPECT_EQ(library.find(999), nullptr);

    const struct {
        fs::path path;
        std::string error;
    } refused[] = {
        {dir / "notes.txt", "unsupported audio format: .txt"},
        {dir / ".wav", "unsupported audio format: "},
        {dir / "fake.wav", "failed to open " + (dir / "fake.wav").string()},
        {dir / "missing.MP3", "failed to open " + (dir / "missing.MP3").string()},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(daw::importAudioFile(library, r.path, 48000, error), 0u) << r.path;
        EXPECT_EQ(error, r.error);
    }
}

TEST(SampleLibrary, DownmixAndLinearResampling) {
    const float g = 0.70710677f;
    const struct {
        int channels;
        std::vector<float> frame;
        float left, right;
    } cases[] = {
        {3, {1, 2, 4}, 1 + g * 4, 2 + g * 4},
        {4, {1, 2, 4, 8}, 1 + g * 4, 2 + g * 8},
        {5, {1, 2, 4, 8, 16}, 1 + g * 4, 2 + g * 4},
        {6, {1, 2, 4, 8, 16, 32}, 1 + g * 4 + g * 16, 2 + g * 4 + g * 32},
        {7, {1, 2, 4, 8, 16, 32, 64}, 1 + g * 4 + g * 16, 2 + g * 4 + g * 32},
    };
    for (const auto& c : cases) {
        const auto out = daw::downmixToStereo(c.frame, c.channels);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_FLOAT_EQ(out[0], c.left) << c.channels;
        EXPECT_FLOAT_EQ(out[1], c.right) << c.channels;
    }
    EXPECT_EQ(daw::resampleLinear({0.5f}, 1, 24000, 48000), (std::vector<float>{0.5f}));
    EXPECT_EQ(daw::resampleLinear({0, 1, 2, 3}, 2, 24000, 48000), (std::vector<float>{0, 1, 1, 2, 2, 3, 2, 3}));
    EXPECT_EQ(daw::resampleLinear({0, 1, 2, 3}, 1, 48000, 24000), (std::vector<float>{0, 2}));
}

TEST(SampleLibrary, ChunkedResamplingMatchesTheWholeBufferOne) {
    std::vector<float> source(2 * 1000);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.01f * static_cast<float>(i));
    const struct {
        std::uint32_t from, to;
        std::uint64_t chunk;
    } cases[] = {{48000, 44100, 7}, {44100, 48000, 64}, {22050, 48000, 1000}, {48000, 48000, 3}};
    for (const auto& c : cases) {
        daw::StreamingResampler resampler(2, c.from, c.to, 1000);
        std::vector<float> chunked, part;
        for (std::uint64_t at = 0; at < 1000; at += c.chunk) {
            const std::uint64_t n = std::min<std::uint64_t>(c.chunk, 1000 - at);
            resampler.process(source.data() + at * 2, n, at + n == 1000, part);
            chunked.insert(chunked.end(), part.begin(), part.end());
        }
        const auto whole = daw::resampleLinear(source, 2, c.from, c.to);
        ASSERT_EQ(chunked.size(), whole.size()) << c.from << "->" << c.to;
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(chunked[i], whole[i], 1e-5) << i;
    }
}

TEST(SampleLibrary, RelocateMovesOnlyEntriesUnderTheOldRoot) {
    TempFolder dir;
    fs::create_directories(dir / "old" / "takes");
    writeWav(dir / "old" / "takes" / "t.wav", {0.5f}, 1, 48000);
    writeWav(dir / "elsewhere.wav", {0.5f}, 1, 48000);
    daw::SampleLibrary library;
    std::string error;
    const auto inside = daw::RecordingReadAhead::open(library, dir / "old" / "takes" / "t.wav", error);
    const auto outside = daw::RecordingReadAhead::open(library, dir / "elsewhere.wav", error);
    ASSERT_NE(inside, 0u);
    ASSERT_NE(outside, 0u);
    library.relocate(dir / "old", dir / "new");
    EXPECT_EQ(library.find(inside)->path, (dir / "new" / "takes" / "t.wav").string());
    EXPECT_EQ(library.find(outside)->path, (dir / "elsewhere.wav").string());
    EXPECT_EQ(daw::RecordingReadAhead::open(library, dir / "new" / "takes" / "t.wav", error), inside);
}

// A stereo ramp whose left sample is frame / 2^22, exact in float and in 24-bit PCM.
std::vector<float> stereoRamp(std::size_t frames) {
    std::vector<float> data(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        data[f * 2] = static_cast<float>(f % 4194304) / 4194304.0f;
        data[f * 2 + 1] = -0.5f;
    }
    return data;
}

// Mono float frames 0, 1, 2, ... after an 80-byte header of zeros.
fs::path writeRawFloats(const fs::path& path, std::size_t frames, float offset = 0) {
    std::vector<float> data(frames);
    for (std::size_t i = 0; i < frames; ++i) data[i] = static_cast<float>(i) + offset;
    writeFile(path, std::string(80, '\0') + std::string(reinterpret_cast<const char*>(data.data()), frames * 4));
    return path;
}

TEST(FloatWaveStream, PagesBlocksInOnRequestAndReadsSilenceUntilThen) {
    TempFolder dir;
    constexpr std::uint64_t block = daw::FloatWaveStream::kBlockFrames;
    const fs::path file = writeRawFloats(dir / "raw.f32", block * 2 + 100);
    daw::FloatWaveStream stream(file, 80, block * 2 + 100, 1);
    ASSERT_FALSE(stream.failed());
    EXPECT_TRUE(stream.holds(0));
    EXPECT_TRUE(stream.holds(1));
    EXPECT_EQ(stream.sampleAt(block + 7, 0), static_cast<float>(block + 7));

    const std::uint64_t inTail = block * 2 + 5;
    if (!stream.holds(2)) {
        EXPECT_EQ(stream.sampleAt(inTail, 0), 0.0f);
        EXPECT_EQ(stream.misses(), 1u);
    }
    ASSERT_TRUE(stream.waitForBlocks(inTail, inTail + 1));
    EXPECT_EQ(stream.sampleAt(inTail, 0), static_cast<float>(inTail));
    EXPECT_EQ(stream.sampleAt(block * 2 + 100, 0), 0.0f);  // past the end

    const fs::path moved = writeRawFloats(dir / "moved.f32", block * 2 + 100, 0.5f);
    ASSERT_TRUE(stream.reopen(moved));
    EXPECT_FALSE(stream.reopen(dir / "missing"));
    EXPECT_EQ(stream.path(), moved);

    daw::FloatWaveStream small(writeRawFloats(dir / "small.f32", block), 80, block, 1);
    EXPECT_TRUE(small.holds(0));
    EXPECT_FALSE(small.holds(1));

    // The header claims four blocks, the file holds two: the read error stops the stream.
    daw::FloatWaveStream truncated(file, 80, block * 4, 1);
    ASSERT_FALSE(truncated.failed());
    EXPECT_FALSE(truncated.waitForBlocks(block * 3, block * 3 + 1));
    EXPECT_TRUE(truncated.failed());
    EXPECT_TRUE(daw::FloatWaveStream(dir / "missing", 80, block, 1).failed());
}

TEST(SampleLibrary, LargeSourcesAreStreamedOrDecodedIntoTheCache) {
    TempFolder dir;
    constexpr std::size_t limitFrames = 2097152;  // 16 MiB of stereo float
    writeWav(dir / "fits.wav", stereoRamp(limitFrames), 2, 48000);
    writeWav(dir / "float.wav", stereoRamp(limitFrames + 1), 2, 48000);
    const std::string pcmName = std::string("take\x01one.wav");
    writeWav(dir / pcmName, stereoRamp(limitFrames + 48000), 2, 48000, SF_FORMAT_PCM_24);
    daw::SampleLibrary library;
    std::string error;

    const auto* fits = library.find(daw::importAudioFile(library, dir / "fits.wav", 24000, error));
    ASSERT_NE(fits, nullptr) << error;
    EXPECT_EQ(fits->stream, nullptr);
    EXPECT_EQ(fits->frames(), limitFrames / 2);

    const auto* streamed = library.find(daw::importAudioFile(library, dir / "float.wav", 24000, error));
    ASSERT_NE(streamed, nullptr) << error;
    ASSERT_NE(streamed->stream, nullptr);
    EXPECT_EQ(streamed->sampleRate, 48000u);  // its own rate, no cache
    EXPECT_EQ(streamed->frames(), limitFrames + 1);
    EXPECT_TRUE(streamed->cachePath.empty());
    ASSERT_TRUE(streamed->stream->waitForBlocks(limitFrames, limitFrames + 1));
    EXPECT_EQ(daw::sampleAt(*streamed, limitFrames, 0), static_cast<float>(limitFrames % 4194304) / 4194304.0f);

    const auto* cached = library.find(daw::importAudioFile(library, dir / pcmName, 44100, error));
    ASSERT_NE(cached, nullptr) << error;
    ASSERT_NE(cached->stream, nullptr);
    EXPECT_EQ(cached->cachePath, dir / ".import-cache" / "take_one.wav-44100hz.f32.wav");
    EXPECT_TRUE(fs::is_regular_file(cached->cachePath));
    EXPECT_EQ(cached->sampleRate, 44100u);
    EXPECT_EQ(cached->frames(), static_cast<std::uint64_t>(std::llround((limitFrames + 48000) * 44100.0 / 48000.0)));
    const std::uint64_t probe = 1500000;  // output frame; its source position is probe * 48000 / 44100
    ASSERT_TRUE(cached->stream->waitForBlocks(probe, probe + 1));
    EXPECT_NEAR(daw::sampleAt(*cached, probe, 0), probe * (48000.0 / 44100.0) / 4194304.0, 1e-5);
    EXPECT_FLOAT_EQ(daw::sampleAt(*cached, probe, 1), -0.5f);
    EXPECT_EQ(library.readAheadMisses(), streamed->stream->misses() + cached->stream->misses());
}

}  // namespace
