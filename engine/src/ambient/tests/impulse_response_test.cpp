// Room recordings read from WAV files made by sox or written byte by byte, then fitted to the
// engine's rate and length.

#include "ambient/impulse_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ImpulseResponseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm-ir-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The synthesised input runs at the file's rate, so lengths in samples are the file's frames.
    std::string sox(const std::string& name, const std::string& rate, const std::string& format, const std::string& length) {
        const std::string path = (dir_ / name).string();
        const std::string command =
            "sox -r " + rate + " -n -r " + rate + " " + format + " '" + path + "' synth " + length + " sine 300 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    std::string bytes(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

std::string le(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le(static_cast<std::uint32_t>(body.size()), 4) + body;
    if (body.size() % 2 == 1) c += '\0';
    return c;
}

std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks; }

// An extensible "fmt " chunk of `size` bytes (40 holds the sub-format) for 32-bit float stereo.
std::string extensibleFormat(std::size_t size) {
    std::string f = le(0xFFFE, 2) + le(2, 2) + le(48000, 4) + le(48000 * 8, 4) + le(8, 2) + le(32, 2) + le(22, 2) + le(32, 2) +
                    le(3, 4) + le(3, 2) + std::string(14, '\0');
    return f.substr(0, size);
}

std::string floatFrames(int frames, float first) {
    std::string data;
    for (int i = 0; i < frames * 2; ++i) {
        const float v = i == 0 ? first : 0.25f;
        char b[4];
        std::memcpy(b, &v, 4);
        data.append(b, 4);
    }
    return data;
}

TEST_F(ImpulseResponseTest, FilesAreReadAndFittedOrRefusedWithTheirReason) {
    const std::string pcm16 = le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
    struct Case {
        std::string label;
        std::string path;
        std::size_t frames;  // after fitting to 48 kHz; 0 for a refused file
        std::string error;
    };
    const Case cases[] = {
        {"44.1 kHz stereo, 2 s", sox("a.wav", "44100", "-c 2 -b 16", "88200s"), 96000, ""},
        {"20 s at 48 kHz", sox("b.wav", "48000", "-c 1 -b 24", "20"), 576000, ""},
        {"48001 Hz", sox("c.wav", "48001", "-c 1 -b 16", "4800s"), 4800, ""},
        {"16 frames", sox("d.wav", "48000", "-c 2 -b 32", "16s"), 16, ""},
        {"15 frames", sox("e.wav", "48000", "-c 2 -b 16", "15s"), 0, "impulse response too short"},
        {"8 bits", sox("f.wav", "48000", "-c 1 -b 8", "100s"), 0, "unsupported WAV format"},
        {"43 bytes", bytes("g.wav", riff(std::string(31, 'x'))), 0, "not a WAV file"},
        {"missing", (dir_ / "none.wav").string(), 0, "cannot open " + (dir_ / "none.wav").string()},
        {"no data", bytes("h.wav", riff(chunk("fmt ", pcm16) + chunk("LIST", std::string(40, 'i')))), 0, "no audio data in WAV"},
        {"data first", bytes("i.wav", riff(chunk("data", std::string(64, '\0')) + chunk("fmt ", pcm16))), 0, "unsupported WAV format"},
        {"extensible float, LIST and odd chunk first",
         bytes("j.wav", riff(chunk("LIST", std::string(17, 'l')) + chunk("fmt ", extensibleFormat(40)) +
                             chunk("data", floatFrames(32, std::numeric_limits<float>::quiet_NaN())))),
         32, ""},
        {"extensible without its sub-format",
         bytes("k.wav", riff(chunk("fmt ", extensibleFormat(24)) + chunk("data", floatFrames(32, 0.5f)))), 0, "unsupported WAV format"},
    };
    for (const Case& c : cases) {
        std::vector<float> left, right;
        double rate = 0.0;
        std::string error;
        const bool ok = qm_ambient::readImpulseWav(c.path, left, right, rate, error);
        EXPECT_EQ(ok, c.error.empty()) << c.label << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.label;
            continue;
        }
        qm_ambient::fitImpulseToRate(left, right, rate, 48000.0);
        EXPECT_EQ(left.size(), c.frames) << c.label;
        EXPECT_EQ(right.size(), c.frames) << c.label;
    }

    // Mono gives both sides the same samples; a NaN sample reads as 0.
    std::vector<float> left, right;
    double rate = 0.0;
    std::string error;
    ASSERT_TRUE(qm_ambient::readImpulseWav(cases[1].path, left, right, rate, error));
    EXPECT_EQ(left, right);
    ASSERT_TRUE(qm_ambient::readImpulseWav(cases[10].path, left, right, rate, error));
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.25f);
}

}  // namespace
