#include "storage/sample_library.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace fs = std::filesystem;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

void writeWav(const fs::path& path, const std::vector<float>& interleaved, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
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

}  // namespace
