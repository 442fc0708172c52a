#include "storage/recording_journal.h"
#include "storage/recording_writer.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using daw::RecordingJournal;
using daw::TakeRecord;
using daw::test::readFile;
using daw::test::readLE;
using daw::test::TempFolder;
using daw::test::writeFile;

extern char** environ;

namespace {

TakeRecord sampleRecord() {
    TakeRecord r;
    r.path = "/tmp/a \"quoted\" \\take.wav";
    r.sampleRate = 48000;
    r.channels = 2;
    r.durableFrames = 48000;
    r.startSeconds = 1.0 / 3.0;
    r.timeline.recordedFrames = 50000;
    r.timeline.cursor = 50000;
    r.timeline.regions = {{0, 30000, 0, 0, 1440, false}, {30000, 50000, 28560, 1440, 0, false}};
    r.volumePoints = {{0.0, -6.0f}, {0.04, -5.5f}};
    r.panPoints = {{0.5, 0.25f}};
    return r;
}

std::string journalText(const TakeRecord& r) {
    std::ostringstream out;
    EXPECT_TRUE(RecordingJournal::write(r, out));
    return out.str();
}

bool parses(const std::string& text, TakeRecord& r) {
    std::istringstream in(text);
    return RecordingJournal::parse(in, r);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(RecordingJournal, RoundTripsAndAcceptsAnyWhitespace) {
    const TakeRecord r = sampleRecord();
    const std::string text = journalText(r);
    EXPECT_EQ(text.substr(0, text.find('\n', 16)), "DAW_RECORDING 1\n\"/tmp/a \\\"quoted\\\" \\\\take.wav\"");
    TakeRecord back;
    ASSERT_TRUE(parses(text, back));
    EXPECT_EQ(back.path, r.path);
    EXPECT_EQ(back.startSeconds, r.startSeconds);
    EXPECT_EQ(back.timeline.regions, r.timeline.regions);
    EXPECT_EQ(back.volumePoints[1].value, -5.5f);
    EXPECT_EQ(back.panPoints.size(), 1u);

    std::string spaced = text;
    for (std::size_t i = spaced.find('\n', 40); i != std::string::npos; i = spaced.find('\n', i + 4)) {
        spaced.replace(i, 1, "  \n\t");
    }
    EXPECT_TRUE(parses(spaced, back));
}

TEST(RecordingJournal, RejectsInvalidJournalsWithoutTouchingTheRecord) {
    const std::string text = journalText(sampleRecord());
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no end marker", replaced(text, "END_RECORDING\n", "")},
        {"wrong end marker", replaced(text, "END_RECORDING", "END")},
        {"checkpoint beyond recorded", replaced(text, "48000 2 48000", "48000 2 50001")},
        {"no regions", replaced(replaced(text, "\n2\n0 30000", "\n0\n"), "30000 50000 28560 1440 0 0\n", "")},
        {"region beyond recorded", replaced(text, "30000 50000 28560", "30000 50001 28560")},
        {"volume point earlier", replaced(text, "0.040000000000000001", "-0.5")},
        {"9 channels", replaced(text, "48000 2 48000", "48000 9 48000")},
        {"rate 384001", replaced(text, "48000 2 48000", "384001 2 48000")},
        {"negative frames", replaced(text, "50000 50000 0", "-1 50000 0")},
        {"wrong magic", replaced(text, "DAW_RECORDING 1", "DAW_RECORDING 2")},
    };
    for (const auto& c : cases) {
        TakeRecord r;
        r.path = "untouched";
        EXPECT_FALSE(parses(c.text, r)) << c.what;
        EXPECT_EQ(r.path, "untouched") << c.what;
    }
}

// A finished one-second stereo take and its journal, in a project folder.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        daw::RecordingWriter w;
        ASSERT_TRUE(w.begin(take, 48000, 2));
        std::vector<float> block(480 * 2, 0.5f);
        for (int i = 0; i < 100; ++i) w.append(block.data(), 480);
        ASSERT_TRUE(w.finish());
        record = w.takeRecord(0.0, {}, {});
        record.durableFrames = 24000;
        ASSERT_TRUE(RecordingJournal::commit(record, take.string() + ".journal"));
        snapshot.tracks.emplace_back();
        snapshot.tracks[0].clips.resize(2);
        snapshot.tracks[0].clips[0].sourcePath = "take.wav";
        snapshot.tracks[0].clips[1].sourcePath = take.string();
    }
    void setSizes(std::uint64_t riff, std::uint64_t data, std::uint64_t count) {
        int fd = ::open(take.c_str(), O_WRONLY);
        unsigned char b[24];
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<unsigned char>(riff >> (8 * i));
            b[8 + i] = static_cast<unsigned char>(data >> (8 * i));
            b[16 + i] = static_cast<unsigned char>(count >> (8 * i));
        }
        ASSERT_EQ(::pwrite(fd, b, 24, 20), 24);
        ::close(fd);
    }
    std::uint64_t declaredFrames() { return readLE(readFile(take), 36, 8); }

    TempFolder dir;
    fs::path take = dir / "take.wav";
    TakeRecord record;
    daw::ProjectSnapshot snapshot;
};

TEST_F(RecoveryTest, BringsTheHeaderInLineWithTheCheckpoint) {
    const struct {
        const char* what;
        std::uint64_t riff, data, count;
        std::uint64_t expected;
    } cases[] = {
        {"sizes at creation", 72, 0, 0, 24000},
        {"declares more than the file holds", 72 + 480000, 480000, 60000, 24000},
        {"inconsistent sizes", 72, 384000, 48000, 24000},
        {"more than the checkpoint, consistent", 72 + 384000, 384000, 48000, 48000},
    };
    for (const auto& c : cases) {
        setSizes(c.riff, c.data, c.count);
        std::string error;
        ASSERT_TRUE(RecordingJournal::recover(snapshot, dir.path(), error)) << c.what << ": " << error;
        const std::string bytes = readFile(take);
        EXPECT_EQ(readLE(bytes, 36, 8), c.expected) << c.what;
        EXPECT_EQ(readLE(bytes, 28, 8), c.expected * 8) << c.what;
        EXPECT_EQ(readLE(bytes, 20, 8), c.expected * 8 + 72) << c.what;
        EXPECT_EQ(bytes.size(), 80u + 384000u) << c.what;
    }
}

TEST_F(RecoveryTest, RefusesLinkedOrBrokenJournalsAndShortSources) {
    const fs::path journal = take.string() + ".journal";
    const std::string good = readFile(journal);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"journal is a link",
         [&] {
             fs::rename(journal, dir / "elsewhere");
             fs::create_symlink(dir / "elsewhere", journal);
         },
         "Recording recovery journal must not be a symbolic link"},
        {"no end marker", [&] { writeFile(journal, good.substr(0, good.find("END_RECORDING"))); },
         "Invalid recording recovery journal: " + journal.string()},
        {"checkpoint beyond the file",
         [&] { writeFile(journal, replaced(replaced(good, "48000 2 24000", "48000 2 48001"), "\n48000 0 0\n", "\n48001 0 0\n")); },
         "Recording source is shorter than its durable checkpoint"},
        {"other channel count", [&] { writeFile(journal, replaced(good, "48000 2 24000", "48000 1 24000")); },
         "Journal does not match the recording source format"},
    };
    for (const auto& c : cases) {
        fs::remove(journal);
        fs::remove(dir / "elsewhere");
        writeFile(journal, good);
        c.arrange();
        setSizes(72, 0, 0);
        std::string error;
        EXPECT_FALSE(RecordingJournal::recover(snapshot, dir.path(), error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(declaredFrames(), 0u) << c.what;
    }
}

TEST_F(RecoveryTest, NeverExaminesTakesOutsideTheProjectFolder) {
    TempFolder outside;
    writeFile(outside / "x.wav", "not a take");
    writeFile(outside / "x.wav.journal", "garbage");
    fs::create_directories(dir / "sub");
    fs::create_symlink(outside / "x.wav", dir / "sub" / "linked.wav");
    daw::ProjectSnapshot s;
    s.tracks.emplace_back();
    for (const std::string& path : {"../" + outside.path().filename().string() + "/x.wav",
                                   (outside / "x.wav").string(), std::string("sub/linked.wav"),
                                   std::string("sub/../../x.wav")}) {
        daw::ProjectClip clip;
        clip.sourcePath = path;
        s.tracks[0].clips.push_back(clip);
    }
    std::string error;
    EXPECT_TRUE(RecordingJournal::recover(s, dir.path(), error)) << error;
    EXPECT_EQ(readFile(outside / "x.wav"), "not a take");
}

#ifdef QM_CRASH_WRITER
TEST(RecordingCrash, KilledWriterLeavesAReadableTakeThatRecoveryRestoresExactly) {
    TempFolder dir;
    const fs::path take = dir / "take.wav";
    const std::string journal = take.string() + ".journal";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string program = QM_CRASH_WRITER;
    std::string takeArg = take.string();
    std::string journalArg = journal;
    char* argv[] = {program.data(), takeArg.data(), journalArg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    FILE* out = ::fdopen(pipeFds[0], "r");
    unsigned long long appended = 0, journalled = 0, value = 0;
    char word[32];
    const auto started = std::chrono::steady_clock::now();
    while (std::fscanf(out, "%31s %llu", word, &value) == 2) {
        if (std::string(word) == "appended") appended = value;
        if (std::string(word) == "journal") journalled = value;
        if (journalled > 0 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(3300)) break;
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(out);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(journalled, 0u);

    // All but at most one header period (plus scheduling slack) of the audio is declared.
    const std::string bytes = readFile(take);
    const std::uint64_t declared = readLE(bytes, 36, 8);
    EXPECT_GE(declared + static_cast<std::uint64_t>(2.1 * 48000), appended);
    EXPECT_LE(declared, appended);
    EXPECT_GE(bytes.size(), 80 + declared * 8);

    SF_INFO info{};
    SNDFILE* f = sf_open(take.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), declared);
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    bool ramp = true;
    for (std::size_t i = 0; i < declared && ramp; i += 997) ramp = frames[i * 2] == float(i) && frames[i * 2 + 1] == -float(i);
    EXPECT_TRUE(ramp);

    if (FILE* sox = ::popen(("sox --i -s '" + take.string() + "' 2>/dev/null").c_str(), "r")) {
        unsigned long long soxFrames = 0;
        if (std::fscanf(sox, "%llu", &soxFrames) == 1) {
            EXPECT_EQ(soxFrames, declared);
        }
        ::pclose(sox);
    }

    // A header write lost in the crash: recovery puts back exactly the journal's checkpoint.
    int fd = ::open(take.c_str(), O_WRONLY);
    unsigned char zeroSizes[24] = {72};
    ASSERT_EQ(::pwrite(fd, zeroSizes, 24, 20), 24);
    ::close(fd);
    daw::ProjectSnapshot s;
    s.tracks.emplace_back();
    s.tracks[0].clips.emplace_back();
    s.tracks[0].clips[0].sourcePath = "take.wav";
    std::string error;
    ASSERT_TRUE(RecordingJournal::recover(s, dir.path(), error)) << error;
    EXPECT_EQ(readLE(readFile(take), 36, 8), journalled);
    EXPECT_EQ(readLE(readFile(take), 28, 8), journalled * 8);
}
#endif

}  // namespace

namespace {

TEST(RecordingJournalCommit, ReplacesThroughPendingAndKeepsTheOldJournalOnFailure) {
    TempFolder dir;
    const fs::path journal = dir / "take.wav.journal";
    const fs::path pending = dir / "take.wav.journal.pending";
    TakeRecord r = sampleRecord();
    r.path = "C:\\takes\\take.wav";
    ASSERT_TRUE(RecordingJournal::commit(r, journal));
    EXPECT_FALSE(fs::exists(pending));
    const std::string text = readFile(journal);
    EXPECT_NE(text.find("\"C:\\\\takes\\\\take.wav\""), std::string::npos) << "backslashes doubled";
    TakeRecord back;
    ASSERT_TRUE(parses(text, back));
    EXPECT_EQ(back.path, r.path);

    // A journal name the final rename cannot replace (a folder holding the older journal).
    const fs::path blocked = dir / "held.wav.journal";
    fs::create_directories(blocked);
    writeFile(blocked / "older", "old");
    EXPECT_FALSE(RecordingJournal::commit(r, blocked));
    EXPECT_EQ(readFile(blocked.string() + ".pending"), text) << "the new journal waits under .pending";
    EXPECT_EQ(readFile(blocked / "older"), "old");
    // The next attempt overwrites the leftover.
    fs::remove_all(blocked);
    r.durableFrames = 1;
    ASSERT_TRUE(RecordingJournal::commit(r, blocked));
    EXPECT_FALSE(fs::exists(blocked.string() + ".pending"));
    ASSERT_TRUE(parses(readFile(blocked), back));
    EXPECT_EQ(back.durableFrames, 1u);
}

}  // namespace
