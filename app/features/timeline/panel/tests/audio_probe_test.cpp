// Duration probes against files that ffmpeg writes, measured by ffprobe.

#include "timeline_panel/audio_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace qm::timeline_panel;
namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("command -v ffmpeg ffprobe").empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        dir = fs::temp_directory_path() / ("qm_probe_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path write(const std::string& name, const std::string& options) {
        const auto path = dir / name;
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2.37 " + options + " '" + path.string() + "' 2>&1");
        return path;
    }
    static double ffprobe(const fs::path& path) {
        return std::atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path.string() + "'").c_str());
    }
    fs::path dir;
};

TEST_F(ProbeTest, WavMatchesFfprobe) {
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"plain.wav", "-ar 48000 -ac 2 -c:a pcm_s16le"},
        {"odd.wav", "-ar 44100 -ac 1 -c:a pcm_s24le -metadata title=abc"},  // a LIST chunk of odd length before "data"
        {"float.wav", "-ar 22050 -ac 2 -c:a pcm_f32le"},
    };
    for (const auto& c : cases) {
        const auto path = write(c.name, c.options);
        EXPECT_NEAR(probeAudioDurationSeconds(c.name, readAll(path)), ffprobe(path), 1.0 / 22050) << c.name;
    }
}

TEST_F(ProbeTest, Mp3MatchesFfprobeWithinOneFrame) {
    const struct {
        const char* name;
        const char* options;
        double frame;
    } cases[] = {
        {"mpeg1.mp3", "-ar 44100 -c:a libmp3lame -b:a 128k", 1152.0 / 44100},
        {"mpeg2.mp3", "-ar 22050 -c:a libmp3lame -b:a 64k", 576.0 / 22050},
        {"bare.mp3", "-ar 48000 -c:a libmp3lame -b:a 192k -id3v2_version 0 -write_xing 0", 1152.0 / 48000},
    };
    for (const auto& c : cases) {
        const auto path = write(c.name, c.options);
        const auto bytes = readAll(path);
        ASSERT_FALSE(bytes.empty()) << c.name;
        EXPECT_NEAR(mp3DurationSeconds(bytes), ffprobe(path), c.frame * 1.01) << c.name;
    }
    // The same stream behind an ID3v2 tag with a footer.
    auto bytes = readAll(write("tagged.mp3", "-ar 44100 -c:a libmp3lame -b:a 128k -id3v2_version 0"));
    const double plain = mp3DurationSeconds(bytes);
    std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01};
    tagged.insert(tagged.end(), 257, 0xFF);  // sync-like bytes inside the tag must not count
    const std::vector<std::uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0x02, 0x01};
    tagged.insert(tagged.end(), footer.begin(), footer.end());
    tagged.insert(tagged.end(), bytes.begin(), bytes.end());
    EXPECT_DOUBLE_EQ(mp3DurationSeconds(tagged), plain);
}

TEST(Probe, NamesAndForeignBytes) {
    const struct {
        const char* name;
        const char* extension;
        bool accepted;
    } names[] = {{"archive.tar.wav", ".wav", true}, {"Take.MP3", ".mp3", true}, {"take.flac", ".flac", false}, {"noext", "", false}, {".wav", ".wav", true}};
    for (const auto& n : names) {
        EXPECT_EQ(fileExtension(n.name), n.extension) << n.name;
        EXPECT_EQ(isWavOrMp3Name(n.name), n.accepted) << n.name;
    }
    EXPECT_EQ(probeAudioDurationSeconds("x.ogg", std::vector<std::uint8_t>(64, 7)), 0.0);
    EXPECT_EQ(wavDurationSeconds({'R', 'I', 'F', 'F'}), 0.0);
}

}  // namespace

#include "timeline_panel/clip_transcript.h"

namespace {

TEST(ClipTranscript, VisibleWordsOnTheTimeline) {
    qm::timeline::TimelineClip clip;
    clip.timelineStart = 10.0;
    clip.sourceOffset = 2.0;
    clip.duration = 3.0;
    clip.transcript = {
        {4.9, 5.2, "late", 0.9}, {1.5, 2.5, " cut ", 0.49}, {1.0, 2.0, "before", 1.0}, {5.0, 5.5, "after", 1.0}, {3.0, 3.5, "  ", 1.0},
    };
    const auto entries = qm::timeline_panel::clipTranscriptEntries(clip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "cut");
    EXPECT_DOUBLE_EQ(entries[0].seconds, 10.0) << "a word cut by the left edge starts with the clip";
    EXPECT_EQ(entries[1].text, "late");
    EXPECT_DOUBLE_EQ(entries[1].seconds, 12.9);
    EXPECT_TRUE(qm::timeline_panel::clipHasTranscript(clip));
    clip.transcript.clear();
    EXPECT_FALSE(qm::timeline_panel::clipHasTranscript(clip));
}

}  // namespace
