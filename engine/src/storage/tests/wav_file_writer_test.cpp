#include "storage/wav_file_writer.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

namespace daw {
namespace {

using test::readFile;
using test::readLE;

TEST(WavFileWriter, HeaderDeclaresExactlyTheAudioAfterEveryWrite) {
    test::TempFolder dir;
    const auto path = dir / "take.wav";
    auto writer = WavFileWriter::open(path, WavDataFormat{kWavFormatPcm, 1, 48000, 24});
    ASSERT_TRUE(writer);
    EXPECT_EQ(readFile(path).size(), 44u);
    EXPECT_EQ(readLE(readFile(path), 4, 4), 36u);

    const unsigned char frame[3] = {1, 2, 3};
    struct Step {
        std::size_t fileSize;
        std::uint64_t riffSize;
        std::uint64_t dataSize;
    };
    // An odd data size is followed by a pad byte the next write overwrites.
    for (const Step& step : {Step{48, 40, 3}, Step{50, 42, 6}}) {
        EXPECT_EQ(writer->writeFrames(1, frame), 1u);
        const std::string bytes = readFile(path);
        EXPECT_EQ(bytes.size(), step.fileSize);
        EXPECT_EQ(readLE(bytes, 4, 4), step.riffSize);
        EXPECT_EQ(readLE(bytes, 40, 4), step.dataSize);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(readLE(bytes, 34, 2), 24u);
        EXPECT_EQ(bytes.substr(36, 4), "data");
    }
    // Nothing to write changes nothing.
    EXPECT_EQ(writer->writeFrames(0, frame), 0u);
    EXPECT_EQ(writer->writeFrames(4, nullptr), 0u);
    EXPECT_EQ(readFile(path).size(), 50u);
    EXPECT_TRUE(writer->close());
}

TEST(WavFileWriter, OpenFailsWithoutItsFolder) {
    test::TempFolder dir;
    EXPECT_FALSE(WavFileWriter::open(dir / "missing" / "a.wav", WavDataFormat{}));
}

}  // namespace
}  // namespace daw
