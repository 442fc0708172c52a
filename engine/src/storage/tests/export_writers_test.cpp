#include "storage/export_writers.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <opus/opusfile.h>

#include <csignal>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace daw {
namespace {

namespace fs = std::filesystem;

// The standard output of a shell command run on files of the test's own temporary folder.
std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string probe(const fs::path& file, const std::string& entry) {
    return capture("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + file.string() + "'");
}

double opusSeconds(const fs::path& file, int* channels = nullptr) {
    int error = 0;
    OggOpusFile* of = op_open_file(file.c_str(), &error);
    if (of == nullptr) return -1;
    const double seconds = static_cast<double>(op_pcm_total(of, -1)) / 48000.0;
    if (channels != nullptr) *channels = op_channel_count(of, -1);
    op_free(of);
    return seconds;
}

std::vector<float> sineStereo(std::uint64_t frames, int rate) {
    std::vector<float> out(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        out[2 * i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
        out[2 * i + 1] = 0.5f * out[2 * i];
    }
    return out;
}

TEST(ExportWriters, OneSecondInEveryFormatReadsBackAtOneSecond) {
    test::TempFolder dir;
    const auto mix = sineStereo(48000, 48000);
    const auto results =
        writeExportFiles(dir.path(), "mix", mix.data(), 48000, 48000, ExportFormats{1, 1, 1, 1}, nullptr, nullptr);
    EXPECT_TRUE(results.errors.empty()) << results.errors.front();
    ASSERT_EQ(results.written.size(), 8u);
    EXPECT_EQ(results.written.front(), (dir / "mix_mono.wav").string());

    for (const char* layout : {"mono", "stereo"}) {
        const int channels = std::string(layout) == "mono" ? 1 : 2;
        const auto name = [&](const char* ext) { return dir / ("mix_" + std::string(layout) + ext); };
        SCOPED_TRACE(layout);
        const auto wav = name(".wav").string();
        EXPECT_EQ(capture("sox --i -b " + wav), "24");
        EXPECT_EQ(capture("sox --i -e " + wav), "Signed Integer PCM");
        EXPECT_EQ(capture("sox --i -c " + wav), std::to_string(channels));
        EXPECT_NEAR(std::stod(capture("sox --i -D " + wav)), 1.0, 0.05);

        int opusChannels = 0;
        EXPECT_NEAR(opusSeconds(name(".opus"), &opusChannels), 1.0, 0.05);
        EXPECT_EQ(opusChannels, channels);
        for (const char* ext : {".m4a", ".mp3"}) {
            SCOPED_TRACE(ext);
            EXPECT_NEAR(std::stod("0" + probe(name(ext), "format=duration")), 1.0, 0.05);
            EXPECT_EQ(probe(name(ext), "stream=sample_rate"), "48000");
            EXPECT_EQ(probe(name(ext), "stream=channels"), std::to_string(channels));
        }
        EXPECT_EQ(probe(name(".m4a"), "stream=codec_name"), "aac");
        EXPECT_EQ(probe(name(".mp3"), "stream=codec_name"), "mp3");
    }
}

TEST(ExportWriters, Mp3KeepsTheAskedRate) {
    test::TempFolder dir;
    const auto mix = sineStereo(44100, 44100);
    const auto results =
        writeExportFiles(dir.path(), "song", mix.data(), 44100, 44100, ExportFormats{0, 0, 0, 1}, nullptr, nullptr);
    ASSERT_EQ(results.written.size(), 2u);
    for (const char* file : {"song_mono.mp3", "song_stereo.mp3"}) EXPECT_EQ(probe(dir / file, "stream=sample_rate"), "44100");
}

TEST(ExportWriters, AacRefusesOtherRatesWhileTheOtherFormatsAreWritten) {
    test::TempFolder dir;
    const auto mix = sineStereo(9600, 96000);
    std::vector<std::pair<int, int>> calls;
    const auto results = writeExportFiles(dir.path(), "hi", mix.data(), 9600, 96000, ExportFormats{1, 1, 1, 0},
                                          [&](int done, int total) { calls.emplace_back(done, total); }, nullptr);
    const std::string sentence = "AAC export requires 44100 or 48000 Hz input (got 96000 Hz) -- resample before "
                                 "exporting, this pipeline does not convert sample rate";
    EXPECT_EQ(results.errors, (std::vector<std::string>{"hi_mono.m4a: " + sentence, "hi_stereo.m4a: " + sentence}));
    EXPECT_EQ(results.written.size(), 4u);
    EXPECT_EQ(calls.back(), std::make_pair(6, 6));
    EXPECT_EQ(capture("sox --i -r " + (dir / "hi_stereo.wav").string()), "96000");
    EXPECT_GT(opusSeconds(dir / "hi_stereo.opus"), 0.05);
}

TEST(ExportWriters, AacBitrateSnapsToTheNearestEntryLowerOnATie) {
    const std::pair<int, int> cases[] = {{112000, 96000}, {150000, 160000}, {192000, 192000},
                                         {320000, 192000}, {0, 96000},        {144000, 128000}};
    for (const auto& [asked, expected] : cases) {
        int rate = 0, bitrate = 0;
        std::string error;
        ASSERT_TRUE(checkAacExportFormat(44100, asked, rate, bitrate, error));
        EXPECT_EQ(bitrate, expected) << asked;
        EXPECT_EQ(rate, 44100);
    }
}

TEST(ExportWriters, ZeroFramesGiveEmptyButValidFiles) {
    test::TempFolder dir;
    const float none[2] = {};
    const auto results =
        writeExportFiles(dir.path(), "empty", none, 0, 48000, ExportFormats{1, 1, 1, 0}, nullptr, nullptr);
    EXPECT_TRUE(results.errors.empty());
    EXPECT_EQ(results.written.size(), 6u);
    EXPECT_EQ(fs::file_size(dir / "empty_stereo.wav"), 44u);
    EXPECT_EQ(capture("sox --i -s " + (dir / "empty_stereo.wav").string()), "0");
    EXPECT_EQ(fs::file_size(dir / "empty_mono.opus"), 0u);
    // Finalized: the muxer wrote its index (a movie without samples), so ffprobe reads the file.
    EXPECT_NE(probe(dir / "empty_stereo.m4a", "format=format_name").find("mp4"), std::string::npos);
}

TEST(ExportWriters, NoFormatWritesNothingButMakesTheFolder) {
    test::TempFolder dir;
    int calls = 0;
    const float none[2] = {};
    const auto results = writeExportFiles(dir / "a" / "b", "x", none, 0, 48000, ExportFormats{},
                                          [&](int, int) { ++calls; }, nullptr);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_TRUE(results.written.empty() && results.errors.empty());
    EXPECT_EQ(calls, 0);
    // A folder that cannot be made is thrown to the caller.
    test::writeFile(dir / "file", "x");
    EXPECT_THROW(writeExportFiles(dir / "file" / "sub", "x", none, 0, 48000, ExportFormats{1}, nullptr, nullptr),
                 fs::filesystem_error);
}

TEST(ExportWriters, CancelDuringTheMonoWavStopsTheExport) {
    test::TempFolder dir;
    constexpr std::uint64_t frames = 48000 * 120;
    const auto mix = sineStereo(frames, 48000);
    std::atomic<bool> cancel{false};
    std::vector<std::pair<int, int>> calls;
    ExportFileResults results;
    std::thread exporter([&] {
        results = writeExportFiles(dir.path(), "long", mix.data(), frames, 48000, ExportFormats{1, 1, 0, 0},
                                   [&](int done, int total) { calls.emplace_back(done, total); }, &cancel);
    });
    // Cancel once the mono file holds audio.
    const auto mono = dir / "long_mono.wav";
    std::error_code ec;
    while (!(fs::exists(mono, ec) && fs::file_size(mono, ec) > 44 && !ec)) std::this_thread::yield();
    cancel = true;
    exporter.join();

    EXPECT_EQ(results.errors, std::vector<std::string>{"long_mono.wav: Export cancelled"});
    EXPECT_TRUE(results.written.empty());
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 4}}));
    EXPECT_FALSE(fs::exists(dir / "long_stereo.wav"));
    EXPECT_FALSE(fs::exists(dir / "long_mono.opus"));
    // The partial file stays a readable WAV of whole blocks.
    const auto samples = std::stoull(capture("sox --i -s " + mono.string()));
    EXPECT_GT(samples, 0u);
    EXPECT_LT(samples, frames);
    EXPECT_EQ(samples % 4096, 0u);
}

TEST(ExportWriters, AShortWriteFailsTheWavAndLeavesItReadable) {
    test::TempFolder dir;
    const auto mono = downmixToMono(sineStereo(48000, 48000).data(), 48000);
    const auto path = dir / "full.wav";
    // The file-size limit stands in for a full disk: writes past it come back short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = writeExportWav(path, mono.data(), 48000, 1, 48000, error, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Could not write WAV audio");
    const std::string bytes = test::readFile(path);
    EXPECT_EQ(bytes.size(), 50000u);
    EXPECT_EQ(test::readLE(bytes, 40, 4), 50000u - 44);
    EXPECT_EQ(capture("sox --i -s " + path.string()), std::to_string((50000 - 44) / 3));
}

TEST(ExportWriters, BaseNamesStayInTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "export"}, {"a/b", "a_b"}, {"..\\x", ".._x"}, {"q?\"*:<>|", "q_______"}, {std::string("t\x01\n", 3), "t__"}};
    for (const auto& [base, expected] : cases) EXPECT_EQ(exportBaseName(base), expected);
    EXPECT_THROW(exportBaseName(".."), std::invalid_argument);
    EXPECT_THROW(exportBaseName("."), std::invalid_argument);
}

TEST(ExportDither, CodesStayInRangeAndRepeatFromTheSameState) {
    const float input[] = {1.5f, -1.5f, NAN, 0.0f, 1.0f, -1.0f};
    std::uint8_t out16[2 * 6], again16[2 * 6], out24[3 * 6];
    std::uint32_t s1 = kDitherSeed, s2 = kDitherSeed, s3 = kDitherSeed;
    floatToPcm16(input, 6, out16, &s1);
    floatToPcm16(input, 6, again16, &s2);
    floatToPcm24(input, 6, out24, &s3);
    EXPECT_EQ(0, std::memcmp(out16, again16, sizeof out16));
    EXPECT_EQ(s1, s2);
    EXPECT_NE(s1, kDitherSeed);
    const auto code16 = [&](int i) { return static_cast<std::int16_t>(out16[2 * i] | out16[2 * i + 1] << 8); };
    const auto code24 = [&](int i) {
        const std::int32_t v = out24[3 * i] | out24[3 * i + 1] << 8 | out24[3 * i + 2] << 16;
        return v >= 0x800000 ? v - 0x1000000 : v;
    };
    // Clamped to full scale before at most one step of dither; NaN is treated as -1.
    EXPECT_GE(code16(0), 32766);
    EXPECT_LE(code16(1), -32766);
    EXPECT_LE(code16(2), -32766);
    EXPECT_LE(std::abs(code16(3)), 1);
    EXPECT_GE(code24(0), 8388606);
    EXPECT_LE(code24(2), -8388606);
    EXPECT_LE(std::abs(code24(3)), 1);
}

}  // namespace
}  // namespace daw
