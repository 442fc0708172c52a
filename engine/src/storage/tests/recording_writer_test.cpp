#include "storage/recording_writer.h"

#include "allocation_counter.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;
using daw::RecordingWriter;
using daw::test::readFile;
using daw::test::readLE;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

struct HeaderSizes {
    std::uint64_t riff, data, count;
};

HeaderSizes sizesOf(const fs::path& p) {
    const std::string bytes = readFile(p);
    return {readLE(bytes, 20, 8), readLE(bytes, 28, 8), readLE(bytes, 36, 8)};
}

void appendFrames(RecordingWriter& w, std::uint64_t frames, std::uint64_t block, float value = -1.0f) {
    std::vector<float> buffer(block * w.channels());
    std::uint64_t done = 0;
    while (done < frames) {
        const std::uint64_t n = std::min(block, frames - done);
        for (std::uint64_t f = 0; f < n; ++f) {
            for (std::uint32_t c = 0; c < w.channels(); ++c) {
                buffer[f * w.channels() + c] = value >= 0 ? value : static_cast<float>(done + f) + 0.25f * c;
            }
        }
        // Faster than real time: let the writer thread drain the 10 s disk ring down to half,
        // however slowly it is scheduled (a generous deadline ends a stuck run, which then overflows).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w.disk().pendingFrames() + n > w.disk().ringCapacityFrames() / 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.append(buffer.data(), n);
        done += n;
    }
}

TEST(RecordingWriter, OneSecondOfStereoGivesExactSizesAndReadsBack) {
    TempFolder dir;
    const fs::path path = dir / "take.wav";
    RecordingWriter w;
    ASSERT_TRUE(w.begin(path, 48000, 2));
    appendFrames(w, 48000, 480);
    ASSERT_TRUE(w.finish());

    EXPECT_EQ(fs::file_size(path), 80u + 384000u);
    const HeaderSizes s = sizesOf(path);
    EXPECT_EQ(s.riff, 72u + 384000u);
    EXPECT_EQ(s.data, 384000u);
    EXPECT_EQ(s.count, 48000u);
    EXPECT_EQ(w.durableFrames(), 48000u);

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    std::vector<float> frames(48000 * 2);
    EXPECT_EQ(sf_readf_float(f, frames.data(), 48000), 48000);
    sf_close(f);
    for (std::size_t i : {std::size_t(0), std::size_t(12345), std::size_t(47999)}) {
        EXPECT_EQ(frames[i * 2], static_cast<float>(i));
        EXPECT_EQ(frames[i * 2 + 1], static_cast<float>(i) + 0.25f);
    }
}

TEST(RecordingWriter, WriterStoppedWithoutAudioDeclaresNothing) {
    TempFolder dir;
    RecordingWriter w;
    ASSERT_TRUE(w.begin(dir / "empty.wav", 44100, 1));
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(fs::file_size(dir / "empty.wav"), 80u);
    const HeaderSizes s = sizesOf(dir / "empty.wav");
    EXPECT_EQ(s.riff, 72u);
    EXPECT_EQ(s.data, 0u);
    EXPECT_EQ(s.count, 0u);
}

TEST(RecordingWriter, RateAndChannelLimits) {
    TempFolder dir;
    struct Case {
        std::uint32_t rate, channels;
        bool ok;
    };
    const Case cases[] = {
        {384000, 8, true}, {1, 1, true}, {384001, 2, false}, {48000, 9, false}, {0, 2, false}, {48000, 0, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path path = dir / (std::to_string(i++) + "t.wav");
        RecordingWriter w;
        EXPECT_EQ(w.begin(path, c.rate, c.channels), c.ok) << c.rate << " Hz " << c.channels << " ch";
        EXPECT_EQ(w.failed(), !c.ok);
        EXPECT_EQ(fs::exists(path), c.ok);
        w.closeFile();
    }
}

TEST(RecordingWriter, NeverOverwritesAnExistingFileOrFollowsALink) {
    TempFolder dir;
    writeFile(dir / "existing.wav", "precious");
    writeFile(dir / "target", "also precious");
    fs::create_symlink(dir / "target", dir / "link.wav");
    for (const char* name : {"existing.wav", "link.wav"}) {
        RecordingWriter w;
        EXPECT_FALSE(w.begin(dir / name, 48000, 2)) << name;
        EXPECT_TRUE(w.failed());
        float frame[2] = {1, 1};
        w.append(frame, 1);
        EXPECT_FALSE(w.finish());
    }
    EXPECT_EQ(readFile(dir / "existing.wav"), "precious");
    EXPECT_EQ(readFile(dir / "target"), "also precious");
}

TEST(RecordingWriter, TakeFilesAreNumberedInsideTheTakesFolder) {
    TempFolder dir;
    for (const char* expected : {"take_01.wav", "take_02.wav"}) {
        RecordingWriter w;
        ASSERT_TRUE(w.init(dir.path().string(), "../../evil/x", "mic", 1, 48000));
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(w.path().parent_path(), dir.path() / ".._.._evil_x");
        EXPECT_EQ(w.path().filename().string(), ".._.._evil_x_mic_" + std::string(expected));
    }
}

TEST(RecordingWriter, PushBeyondTheDiskRingOverflowsAndFailsTheTake) {
    TempFolder dir;
    const std::uint32_t rate = 1000;
    {
        RecordingWriter w;
        ASSERT_TRUE(w.begin(dir / "full.wav", rate, 2));
        std::vector<float> tenSeconds(rate * 10 * 2, 0.5f);
        w.append(tenSeconds.data(), rate * 10);  // exactly the free room
        EXPECT_FALSE(w.failed());
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(sizesOf(dir / "full.wav").count, rate * 10);
    }
    {
        RecordingWriter w;
        ASSERT_TRUE(w.begin(dir / "over.wav", rate, 2));
        std::vector<float> tooMuch((rate * 10 + 1) * 2, 0.5f);
        w.append(tooMuch.data(), rate * 10 + 1);
        EXPECT_TRUE(w.overflow());
        EXPECT_TRUE(w.failed());
        float frame[2] = {1, 1};
        w.append(frame, 1);
        EXPECT_FALSE(w.finish());
        EXPECT_EQ(sizesOf(dir / "over.wav").count, 0u);
    }
}

TEST(RecordingWriter, FullDiskFailsTheTakeButKeepsAValidHeader) {
    // A file-size limit makes the data writes fail the way a full disk does.
    TempFolder dir;
    const fs::path path = dir / "full-disk.wav";
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 80 + 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RecordingWriter w;
    const bool began = w.begin(path, 48000, 2);
    if (began) appendFrames(w, 48000, 480);
    const bool finished = began && w.finish();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(began);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(w.writeError());
    const HeaderSizes s = sizesOf(path);
    EXPECT_GE(s.count, w.durableFrames());  // the final sync still declares what reached the file
    EXPECT_EQ(s.data, s.count * 8);
    EXPECT_EQ(s.riff, s.data + 72);
    EXPECT_LE(80 + s.data, fs::file_size(path));
    EXPECT_LT(s.count, 48000u);
}

TEST(RecordingWriter, HeaderCheckpointReachesDiskWhileRecordingWithoutNewAudio) {
    TempFolder dir;
    const fs::path path = dir / "live.wav";
    RecordingWriter w;
    ASSERT_TRUE(w.begin(path, 48000, 2));
    appendFrames(w, 24000, 480);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.durableFrames() < 24000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(w.durableFrames(), 24000u);
    const HeaderSizes s = sizesOf(path);  // still recording: the file is open
    EXPECT_EQ(s.count, 24000u);
    EXPECT_EQ(s.data, 24000u * 8);
    EXPECT_EQ(s.riff, 24000u * 8 + 72);
    EXPECT_TRUE(w.finish());
}

// Waits, with a generous deadline, until the condition holds; returns whether it did.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(RecordingWriter, WritesWholeStagingChunksAndThePartChunkOnPause) {
    TempFolder dir;
    const fs::path path = dir / "chunks.wav";
    RecordingWriter w;
    w.disk().setSyncPeriod(std::chrono::hours(1));  // no checkpoint flushes during the test
    ASSERT_TRUE(w.begin(path, 48000, 2));
    const std::uint64_t chunk = w.disk().stagingChunkFrames();
    ASSERT_EQ(chunk, 4800u);
    appendFrames(w, 3 * chunk + 1000, 480);
    // Three whole chunks reach the file; the last 1000 frames wait for a fourth.
    ASSERT_TRUE(eventually([&] { return w.disk().pendingFrames() == 1000; }));
    EXPECT_EQ(fs::file_size(path), 80u + 3 * chunk * 8);
    // A pause hands the part chunk over without waiting for the checkpoint.
    w.pause();
    ASSERT_TRUE(eventually([&] { return fs::file_size(path) == 80u + (3 * chunk + 1000) * 8; }));
    EXPECT_EQ(w.disk().pendingFrames(), 0u);
    EXPECT_EQ(w.durableFrames(), 0u);
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(sizesOf(path).count, 3 * chunk + 1000);
}

TEST(RecordingWriter, AppendNeitherAllocatesNorFaultsAPage) {
    TempFolder dir;
    RecordingWriter w;
    ASSERT_TRUE(w.begin(dir / "quiet.wav", 48000, 2));
    const std::uint64_t block = 480;
    std::vector<float> buffer(block * 2, 0.5f);
    long allocations = 0, faults = 0;
    // Eleven seconds: both 10 s rings wrap once.
    for (std::uint64_t done = 0; done < 11 * 48000; done += block) {
        ASSERT_TRUE(eventually([&] { return w.disk().pendingFrames() + block <= w.disk().ringCapacityFrames() / 2; }));
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        const long allocated = daw::test::threadAllocations();
        w.append(buffer.data(), block);
        if (done % (10 * block) == 0) w.pause(), w.resume(0.01);
        allocations += daw::test::threadAllocations() - allocated;
        getrusage(RUSAGE_THREAD, &after);
        faults += (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    }
    EXPECT_FALSE(w.failed());
    EXPECT_EQ(allocations, 0);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(faults, 0);
#else
    (void)faults;  // a thread sanitiser faults its shadow pages in on first use
#endif
    EXPECT_TRUE(w.finish());
}

// A 1 kHz take keeps the frame arithmetic of fades readable.
class TakeTimelineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(w.init(dir.path().string(), "s", "l", 1, 1000)); }
    std::vector<float> rendered(std::uint64_t position, std::uint64_t frames, bool viaRead = false) {
        std::vector<float> out(frames, -9.0f);
        if (viaRead) {
            w.read(position, out.data(), frames);
        } else {
            w.render(position, out.data(), frames);
        }
        return out;
    }
    TempFolder dir;
    RecordingWriter w;
};

TEST_F(TakeTimelineTest, ResumeCrossfadesWithEqualPowerSineFades) {
    appendFrames(w, 100, 10, 1.0f);
    w.preparePlayback();
    w.pause();
    ASSERT_TRUE(w.resume(0.004));  // four frames
    appendFrames(w, 50, 10, 1.0f);
    const auto t = w.timeline();
    ASSERT_EQ(t.regions.size(), 3u);  // the first, the hidden pause marker, the resumed one
    EXPECT_EQ(t.regions[0].fadeOut, 4u);
    EXPECT_EQ((t.regions[2]), (daw::TakeRegion{100, 150, 96, 4, 0, false}));

    const double pi = 3.14159265358979323846;
    const auto out = rendered(96, 4);
    for (int k = 0; k < 4; ++k) {
        const double fadeOut = k == 0 ? 1.0 : std::sin((4 - k) * pi / 8);
        const double fadeIn = std::sin(k * pi / 8);
        EXPECT_NEAR(out[k], fadeOut + fadeIn, 1e-6) << k;
        EXPECT_NEAR(fadeOut * fadeOut + fadeIn * fadeIn, 1.0, 1e-9);
    }
    EXPECT_FLOAT_EQ(rendered(95, 1)[0], 1.0f);
    EXPECT_FLOAT_EQ(rendered(100, 1)[0], 1.0f);
    EXPECT_FLOAT_EQ(rendered(146, 1)[0], 0.0f);  // past the take's end
}

TEST_F(TakeTimelineTest, FramesThatLeftTheMemoryRingRenderSilent) {
    appendFrames(w, 10100, 100);
    ASSERT_FALSE(w.failed());
    const auto early = rendered(0, 100);
    for (float v : early) EXPECT_EQ(v, 0.0f);
    const auto late = rendered(100, 2);
    EXPECT_EQ(late[0], 100.0f);
    EXPECT_EQ(late[1], 101.0f);
}

TEST_F(TakeTimelineTest, ReadWhilePausedPlaysThePrerenderedTail) {
    appendFrames(w, 12000, 100);
    ASSERT_FALSE(w.failed());
    w.preparePlayback();  // keeps the last 10 s: frames 2000..12000
    w.pause();
    for (int i = 0; i < 10; ++i) w.prerender(2048);
    const auto before = rendered(1990, 20, true);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(before[i], 0.0f) << i;
    EXPECT_EQ(before[10], 2000.0f);
    const auto tail = rendered(11995, 10, true);
    EXPECT_EQ(tail[4], 11999.0f);
    for (int i = 5; i < 10; ++i) EXPECT_EQ(tail[i], 0.0f);
    const auto snapshot = w.timeline();
    EXPECT_TRUE(snapshot.paused);
    EXPECT_TRUE(snapshot.snapshot.valid);
}

TEST_F(TakeTimelineTest, RestoreHidesWhatWasRecordedSinceThePause) {
    appendFrames(w, 100, 10, 1.0f);
    w.preparePlayback();
    w.pause();
    EXPECT_FALSE(w.restore());  // not while paused
    ASSERT_TRUE(w.resume(0.0));
    appendFrames(w, 30, 10, 2.0f);
    ASSERT_TRUE(w.restore());
    const auto t = w.timeline();
    ASSERT_EQ(t.regions.size(), 3u);
    EXPECT_EQ(t.regions[1], (daw::TakeRegion{100, 130, 100, 0, 0, true}));
    EXPECT_EQ(t.regions[2], (daw::TakeRegion{130, 130, 100, 0, 0, false}));
    const auto out = rendered(98, 4);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 1.0f, 0.0f, 0.0f}));
    appendFrames(w, 2, 2, 3.0f);
    EXPECT_EQ(rendered(100, 3), (std::vector<float>{3.0f, 3.0f, 0.0f}));
    EXPECT_FALSE(w.failed());
}

TEST_F(TakeTimelineTest, ControlThreadCopiesAreNeverTornByTheAudioThread) {
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::atomic<bool> copiedDuringWrites{false};
    std::thread audio([&] {
        // 8000 frames in all: less than the disk ring holds, however slow the writer thread.
        std::vector<float> block(4, 0.5f);
        for (int i = 0; i < 2000; ++i) {
            w.append(block.data(), 4);
            if (i % 7 == 3) {
                w.preparePlayback();
                w.pause();
            } else if (i % 7 == 5) {
                w.resume(0.005);
            }
            if (i == 1000) {
                // However the threads are scheduled, the control thread copies while the writes run.
                const int seen = copies.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (copies.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                copiedDuringWrites = copies.load() >= seen + 2;
            }
        }
        done = true;
    });
    while (!done) {
        const daw::TakeTimeline t = w.timeline();
        ASSERT_FALSE(t.regions.empty());
        for (const auto& r : t.regions) {
            ASSERT_LE(r.srcStart, r.srcEnd);
            ASSERT_LE(r.srcEnd, t.recordedFrames);
        }
        if (!t.paused) {
            ASSERT_EQ(t.regions.back().srcEnd, t.recordedFrames);
        }
        ++copies;
    }
    audio.join();
    EXPECT_TRUE(copiedDuringWrites);
    EXPECT_FALSE(w.failed());
}

}  // namespace
