// Recording passes on the headless audio loop: take files on disk, the clips they become, the
// refusals, and the running takes a save journals.

#include "core/daw_engine.h"
#include "core/recorded_clips.h"
#include "core/wav_codec.h"
#include "core/engine_graph.h"
#include "engine_test_util.h"
#include "base/data_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <functional>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qm-rec-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Told of every block the audio thread renders (it takes the engine's transcript feed, so the
// engine must have transcription on), so tests wait on blocks instead of sleeping.
class BlockSignal : public TranscriptFeed {
public:
    void push(const float*, std::int32_t, std::uint64_t, std::uint64_t, std::int64_t, double) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++blocks_;
        }
        rendered_.notify_all();
    }
    // Waits, block by block, until `done` holds (checked under the signal's lock, so it must be
    // a cheap read); false when a minute passes without it.
    [[nodiscard]] bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return rendered_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::minutes(1), done);
    }
    // Waits for `count` more blocks.
    [[nodiscard]] bool waitBlocks(std::uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t target = blocks_ + count;
        return rendered_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::minutes(1),
                                    [&] { return blocks_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable rendered_;
    std::uint64_t blocks_ = 0;
};

BlockSignal& blockSignal() {
    static BlockSignal signal;
    return signal;
}

// Starts the headless loop (256-frame blocks at 48 kHz) with the block signal attached.
[[nodiscard]] bool startSignalled(DawEngine& engine) {
    engine.setTranscriptFeed(&blockSignal());
    engine.setTranscriptionEnabled(true);
    return test::startHeadless(engine, 256, 48000.0);
}

// Waits for the pass to capture the frames; false only when a minute passes without them.
[[nodiscard]] bool waitForCaptured(const DawEngine& engine, std::uint64_t frames) {
    return blockSignal().waitFor([&] { return engine.capturedSamples() >= frames; });
}

std::string fileHead(const fs::path& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::vector<EngineClip> clipsOf(DawEngine& engine, std::size_t track) {
    std::vector<EngineClip> clips;
    engine.flushPendingEdits([&] { clips = engine.tracks().at(track).clips; });
    return clips;
}

TEST(TakeNames, BaseNameFromTitle) {
    const std::string accent = "\xC3\xA9";  // two bytes
    const struct {
        std::string title;
        std::string expected;
    } cases[] = {
        {"", "session"},
        {"session", "session"},
        {"..hidden", "hidden"},
        {"...", "session"},
        {"a/b\\c", "a_b_c"},
        {std::string(200, 'x'), std::string(96, 'x')},
        {std::string(95, 'x') + accent, std::string(95, 'x')},
        {std::string(94, 'x') + accent, std::string(94, 'x') + accent},
    };
    for (const auto& c : cases) EXPECT_EQ(takeBaseNameFor(c.title), c.expected) << c.title;
}

TEST(RecordedClips, RegionsBecomeClipsCutAtTheCapturedCount) {
    std::vector<RecordedClip> clips;
    std::string error;
    EXPECT_FALSE(buildRecordedClips({}, 10, 0.0, 0.0, {}, {}, clips, error));
    EXPECT_EQ(error, "Invalid recording sample rate");

    // A played region with a fade-out, a hidden one, and a last one cut by the captured count.
    const std::vector<TakeRegion> regions = {
        {0, 48000, 0, 0, 480, false},
        {48000, 72000, 48000, 0, 0, true},
        {72000, 120000, 47520, 480, 480, false},
    };
    ASSERT_TRUE(buildRecordedClips(regions, 96000, 48000.0, 2.0, {}, {}, clips, error));
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_DOUBLE_EQ(clips[0].timelineStart, 2.0);
    EXPECT_DOUBLE_EQ(clips[0].length, 1.0);
    EXPECT_DOUBLE_EQ(clips[0].fadeOut, 0.01);
    EXPECT_DOUBLE_EQ(clips[1].sourceOffset, 1.5);
    EXPECT_DOUBLE_EQ(clips[1].length, 0.5);
    EXPECT_DOUBLE_EQ(clips[1].timelineStart, 2.0 + 47520.0 / 48000.0);
    EXPECT_DOUBLE_EQ(clips[1].fadeIn, 0.01);
    EXPECT_DOUBLE_EQ(clips[1].fadeOut, 0.0);
}

TEST(RecordedClips, EnvelopePointsMoveUntilTheIntervalPasses) {
    const auto run = [](const std::vector<float>& values, double step) {
        std::vector<TakePoint> points(16);
        std::atomic<std::size_t> count{0};
        for (std::size_t i = 0; i < values.size(); ++i) captureTakePoint(points, count, i * step, values[i], 0.04);
        points.resize(count.load());
        return points;
    };
    // A constant value keeps the first and the latest time.
    const auto flat = run({-6.0f, -6.0f, -6.0f, -6.0f, -6.0f}, 0.01);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_DOUBLE_EQ(flat[1].seconds, 0.04);
    // A change every 10 ms moves the last point until 40 ms separate it from the one before.
    const auto moving = run({0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, 0.01);
    ASSERT_EQ(moving.size(), 3u);
    EXPECT_DOUBLE_EQ(moving[1].seconds, 0.04);
    EXPECT_FLOAT_EQ(moving[1].value, 4.0f);
    EXPECT_DOUBLE_EQ(moving[2].seconds, 0.06);
    EXPECT_FLOAT_EQ(moving[2].value, 6.0f);
}

TEST(RecordedClips, CurvesBecomeClipEnvelopes) {
    const std::vector<TakePoint> curve = {{0.0, -10.0f}, {1.0, 0.0f}, {2.0, 0.0f}, {3.0, -20.0f}};
    const struct {
        double x;
        float value;
    } cases[] = {{-1.0, -10.0f}, {0.5, -5.0f}, {1.5, 0.0f}, {2.5, -10.0f}, {9.0, -20.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(interpolateCurve(curve, c.x), c.value) << c.x;

    std::vector<RecordedClip> clips;
    std::string error;
    const std::vector<TakeRegion> regions = {{24000, 144000, 0, 0, 0, false}};
    ASSERT_TRUE(buildRecordedClips(regions, 144000, 48000.0, 0.0, curve, {}, clips, error));
    ASSERT_EQ(clips.size(), 1u);
    const auto& env = clips[0].volumeEnvelope;
    ASSERT_EQ(env.size(), 4u);  // both ends and the two points strictly inside (0.5, 3.0)
    EXPECT_FLOAT_EQ(env[0].value, -5.0f);
    EXPECT_DOUBLE_EQ(env[1].seconds, 0.5);
    EXPECT_DOUBLE_EQ(env[3].seconds, 2.5);
    EXPECT_FLOAT_EQ(env[3].value, -20.0f);
    EXPECT_TRUE(clips[0].panEnvelope.empty());
}

TEST(RecordingPasses, TakesBecomeClipsAndNumbersGrow) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    ASSERT_TRUE(startSignalled(engine));
    const std::string stamp = engine.sessionStamp();
    ASSERT_EQ(stamp.size(), 15u);

    for (int pass = 1; pass <= 2; ++pass) {
        std::string reason;
        ASSERT_TRUE(engine.startRecording(reason)) << reason;
        EXPECT_TRUE(engine.recording());
        EXPECT_FALSE(engine.startRecording(reason));
        EXPECT_EQ(reason, "already recording");

        const auto reports = engine.activeTakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].trackIndex, 0);
        EXPECT_EQ(reports[0].sampleRate, 48000u);
        EXPECT_EQ(reports[0].channels, 1u);
        const fs::path take = t.path / "session" / ("session_" + stamp + "_take_0" + std::to_string(pass) + ".wav");
        EXPECT_EQ(fs::path(reports[0].path), take);

        ASSERT_TRUE(waitForCaptured(engine, 48000));
        ASSERT_TRUE(engine.stopRecording());
        EXPECT_FALSE(engine.recording());
        EXPECT_TRUE(engine.activeTakeReports().empty());

        ASSERT_TRUE(fs::exists(take));
        EXPECT_EQ(fileHead(take, 4), "RF64");
        const std::uint64_t frames = (fs::file_size(take) - 80) / 4;
        EXPECT_EQ(fs::file_size(take), 80 + frames * 4);
        EXPECT_GE(frames, 48000u);
        EXPECT_EQ(fileHead(take, 80).substr(72, 4), "data");

        const auto clips = clipsOf(engine, 0);
        ASSERT_EQ(clips.size(), static_cast<std::size_t>(pass));
        const EngineClip& clip = clips.back();
        EXPECT_DOUBLE_EQ(clip.duration, static_cast<double>(frames) / 48000.0);
        EXPECT_EQ(clip.sourcePath, take.string());
        // The gain did not move: a flat 0 dB envelope over the clip.
        ASSERT_GE(clip.volumeEnvelope.size(), 2u);
        EXPECT_FLOAT_EQ(clip.volumeEnvelope.front().value, 0.0f);
        EXPECT_DOUBLE_EQ(clip.volumeEnvelope.back().seconds, clip.duration);
        EXPECT_NE(clip.bufferId, 0u);
        if (pass == 2) {
            EXPECT_DOUBLE_EQ(clip.timelineStart, clips[0].timelineStart + clips[0].duration);
        }
    }
    EXPECT_EQ(engine.recordingGeneration(), 2u);
    EXPECT_TRUE(clipsOf(engine, 1).empty());
    engine.stop();
}

TEST(RecordingPasses, EveryArmedTrackGetsItsOwnTake) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    engine.armTrack(2);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    const auto reports = engine.activeTakeReports();
    ASSERT_EQ(reports.size(), 2u);
    // The primary armed track's take carries the base name, the other one its position.
    const int other = reports[0].trackIndex == 0 ? 2 : 0;
    EXPECT_EQ(reports[1].trackIndex, other);
    EXPECT_EQ(fs::path(reports[0].path).parent_path(), t.path / "session");
    EXPECT_EQ(fs::path(reports[1].path).parent_path(), t.path / ("session_track" + std::to_string(other)));
    ASSERT_TRUE(waitForCaptured(engine, 4800));
    ASSERT_TRUE(engine.stopRecording());
    EXPECT_EQ(clipsOf(engine, 0).size(), 1u);
    EXPECT_TRUE(clipsOf(engine, 1).empty());
    EXPECT_EQ(clipsOf(engine, 2).size(), 1u);
    engine.stop();
}

TEST(RecordingPasses, InsertModeOpensAGapOnEveryTrack) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    const std::uint32_t buffer = engine.sampleLibrary().addBuffer(std::vector<float>(96000, 0.0f), 2, 48000, "tone");
    engine.insertClipFromBuffer(1, buffer, 1.0, 1.0);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.insertAndRecord(reason)) << reason;
    ASSERT_TRUE(waitForCaptured(engine, 4800));
    ASSERT_TRUE(engine.stopRecording());
    const auto take = clipsOf(engine, 0);
    ASSERT_EQ(take.size(), 1u);
    const auto moved = clipsOf(engine, 1);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NEAR(moved[0].timelineStart, 1.0 + take[0].duration, 1e-9);
    engine.stop();
}

TEST(RecordingPasses, TakesBeforeAProjectGoToTheDataFolder) {
    TempDir t;
    setDataDirOverride(t.path);
    DawEngine engine;
    engine.setAudioTitle("../..Interview");
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    const auto reports = engine.activeTakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(fs::path(reports[0].path).parent_path(), t.path / "takes" / "_..Interview");
    ASSERT_TRUE(waitForCaptured(engine, 4800));
    // Stopping the audio ends the pass and keeps its take.
    engine.stop();
    EXPECT_FALSE(engine.recording());
    EXPECT_EQ(clipsOf(engine, 0).size(), 1u);
    setDataDirOverride({});
}

TEST(RecordingPasses, Refusals) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    std::string reason;
    EXPECT_FALSE(engine.startRecording(reason));
    EXPECT_EQ(reason, "the audio engine is not running");
    EXPECT_FALSE(fs::exists(t.path / "session"));

    // A start arms the first regular track when none is armed, and records it.
    engine.armTrack(0);
    ASSERT_TRUE(startSignalled(engine));
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    ASSERT_EQ(engine.activeTakeReports().size(), 1u);
    EXPECT_EQ(engine.activeTakeReports()[0].trackIndex, 0);
    ASSERT_TRUE(engine.stopRecording());
    EXPECT_TRUE(engine.stopRecording());

    // A take folder that cannot be made refuses the pass and leaves nothing running.
    std::ofstream(t.path / "blocked") << "a file, not a folder";
    engine.setRecordingFolder(t.path / "blocked");
    EXPECT_FALSE(engine.startRecording(reason));
    EXPECT_EQ(reason, "failed to start a new take for \"session\"");
    EXPECT_FALSE(engine.recording());
    EXPECT_TRUE(engine.activeTakeReports().empty());
    engine.stop();
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

// Records into `folder` on the headless loop (256-frame blocks at 48 kHz).
void startPass(DawEngine& engine, const fs::path& folder) {
    engine.setRecordingFolder(folder);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
}

// The pass has run at least `blocks` more blocks than when asked (so a raised request is served).
[[nodiscard]] bool waitForMoreBlocks(DawEngine&, std::uint64_t blocks) {
    return blockSignal().waitBlocks(blocks);
}

TEST(TakeDecisions, RedoWithoutRollJoinsTheNewAttemptToTheGoodTakeWithACrossfade) {
    TempDir t;
    DawEngine engine;
    startPass(engine, t.path);
    ASSERT_TRUE(waitForCaptured(engine, 24000));
    engine.goodTake();
    ASSERT_TRUE(waitForMoreBlocks(engine, 4));
    const std::vector<TakeMarker> markers = engine.takeMarkers();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].id, 1);
    EXPECT_EQ(markers[0].label, "");
    EXPECT_EQ(markers[0].startSample, 0u);
    EXPECT_GE(markers[0].endSample, 24000u);
    EXPECT_TRUE(fs::exists(t.path / ("daw_session_" + engine.sessionStamp() + ".takes.json")));

    // The good take was served by now, so it lies at or before this count.
    const std::uint64_t afterGood = engine.capturedSamples();
    ASSERT_TRUE(waitForCaptured(engine, afterGood + 4800));
    engine.redoTake(false);
    engine.badTakeUp();
    ASSERT_TRUE(waitForMoreBlocks(engine, 2));
    EXPECT_EQ(engine.badTakeState(), 0);
    ASSERT_TRUE(waitForCaptured(engine, afterGood + 12000));
    ASSERT_TRUE(engine.stopRecording());

    const std::vector<EngineClip> clips = clipsOf(engine, 0);
    ASSERT_EQ(clips.size(), 2u);
    const double fade = 1440.0 / 48000.0;  // the recorded take crossfade preference, 30 ms
    EXPECT_DOUBLE_EQ(clips[0].timelineStart, 0.0);
    EXPECT_NEAR(clips[0].fadeOut.length, fade, 1e-9);
    const double goodPoint = clips[0].timelineStart + clips[0].duration;
    EXPECT_NEAR(clips[1].timelineStart, goodPoint - fade, 1e-9) << "the next attempt starts one crossfade earlier";
    EXPECT_NEAR(clips[1].fadeIn.length, fade, 1e-9);
    // The marker ends where the take stood when asked; the writers commit at their next block.
    EXPECT_GE(std::llround(goodPoint * 48000.0), static_cast<long long>(markers[0].endSample));
    EXPECT_LE(std::llround(goodPoint * 48000.0), static_cast<long long>(afterGood)) << "the attempt after it is gone";
}

TEST(TakeDecisions, RedoAndStopKeepsOnlyTheAudioUpToTheGoodTake) {
    TempDir t;
    DawEngine engine;
    startPass(engine, t.path);
    ASSERT_TRUE(waitForCaptured(engine, 12000));
    engine.goodTake();
    ASSERT_TRUE(waitForMoreBlocks(engine, 4));
    const std::uint64_t afterGood = engine.capturedSamples();
    ASSERT_TRUE(waitForCaptured(engine, afterGood + 12000));
    ASSERT_TRUE(engine.redoTakeAndStop());
    EXPECT_FALSE(engine.recording());

    const std::vector<EngineClip> clips = clipsOf(engine, 0);
    ASSERT_EQ(clips.size(), 1u);
    const auto kept = std::llround(clips[0].duration * 48000.0);
    EXPECT_GE(kept, static_cast<long long>(engine.takeMarkers().at(0).endSample));
    EXPECT_LE(kept, static_cast<long long>(afterGood)) << "nothing after the good take";
}

TEST(TakeDecisions, UndoBringsTheThrownAwayAttemptBackAndDecisionsOutsideAPassAreIgnored) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    engine.goodTake();
    engine.redoTake(false);
    EXPECT_TRUE(engine.takeMarkers().empty());
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    EXPECT_EQ(engine.badTakeState(), 0) << "a request raised before the pass is not served by it";
    ASSERT_TRUE(waitForCaptured(engine, 9600));
    engine.badTakeDown();
    ASSERT_TRUE(waitForMoreBlocks(engine, 2));
    EXPECT_EQ(engine.badTakeState(), 1);
    EXPECT_EQ(engine.capturedSamples(), 0u) << "rolled back to the start: no good take yet";
    engine.goodTake();
    EXPECT_TRUE(engine.takeMarkers().empty()) << "no good take while a redo is held";

    // Held, the roll-back cannot be undone yet; once recording again it can.
    engine.redoTake(false);
    engine.badTakeUp();
    ASSERT_TRUE(waitForMoreBlocks(engine, 3));
    engine.undo();
    ASSERT_TRUE(waitForMoreBlocks(engine, 2));
    EXPECT_TRUE(engine.takeUndoResult());
    EXPECT_EQ(engine.badTakeState(), 0);
    EXPECT_GE(engine.capturedSamples(), 9600u) << "the attempt is back";
    ASSERT_TRUE(engine.stopRecording());
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

// Lowers this process's file-size limit for as long as it lives, so take files fail to grow.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

TEST(RecordingPasses, AFailedTakeWriteSetsTheStorageErrorAndTheStopKeepsWhatReachedTheDisk) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    {
        FileSizeLimit limit(96 * 1024);
        ASSERT_TRUE(engine.startRecording(reason)) << reason;
        ASSERT_TRUE(blockSignal().waitFor([&] { return engine.recordingStorageError(); }));
    }
    EXPECT_FALSE(engine.stopRecording()) << "the stop reports the storage error";
    const std::vector<EngineClip> clips = clipsOf(engine, 0);
    ASSERT_FALSE(clips.empty()) << "what reached the disk is kept";
    EXPECT_GT(clips[0].duration, 0.0);
    EXPECT_LE(clips[0].duration * 48000.0 * 4.0, 96.0 * 1024.0);
}

}  // namespace
}  // namespace daw

#include "stt/stt_live.h"

namespace daw {
namespace {

SttPhrase phraseOf(std::vector<SttWord> words, bool replace = false, double spanStart = 0.0, double spanEnd = 0.0) {
    SttPhrase p;
    p.words = std::move(words);
    p.anchored = replace ? 1 : 0;
    p.spanStart = spanStart;
    p.spanEnd = spanEnd;
    return p;
}

std::vector<std::string> textsOf(const std::vector<TranscriptWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.w);
    return out;
}

TEST(TranscriptIntake, MergingReplacesTheWindowAndKeepsStartOrder) {
    std::vector<TranscriptWord> words = {{1.0, 1.2, "one", 0.9f}, {1.3, 1.5, "two", 0.9f}, {2.0, 2.2, "three", 0.9f}};
    // A replacing phrase over [1.0, 1.6] (offset 1) takes the place of "one" and "two".
    mergeTranscriptWords(words, phraseOf({{0.05, 0.2, "won", 0.8f}, {0.3, 0.5, "too", 0.8f}}, true, 0.0, 0.6), 1.0);
    EXPECT_EQ(textsOf(words), (std::vector<std::string>{"won", "too", "three"}));
    EXPECT_DOUBLE_EQ(words[0].s, 1.05);
    // A plain phrase with an earlier start goes in start order; an equal start stays after.
    mergeTranscriptWords(words, phraseOf({{0.0, 0.1, "zero", 0.8f}, {1.05, 1.1, "also", 0.8f}}), 0.0);
    EXPECT_EQ(textsOf(words), (std::vector<std::string>{"zero", "won", "also", "too", "three"}));
}

TEST(TranscriptIntake, OnlyPhrasesOfTheRunningTakeReachItsTranscriptAndClips) {
    TempDir t;
    DawEngine engine;
    startPass(engine, t.path);
    const std::uint64_t generation = engine.recordingGeneration();

    SttPhrase ours = phraseOf({{0.1, 0.2, "hello", 0.9f}});
    ours.recordingId = generation;
    ours.recordingPos = 4800;  // 0.1 s into the take
    SttPhrase untagged = ours;
    untagged.recordingId = 0;
    SttPhrase older = ours;
    older.recordingId = generation - 1;
    for (const SttPhrase* p : {&untagged, &older, &ours}) engine.takeInTranscriptPhrase(*p);
    const auto words = engine.recordingTranscript();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_DOUBLE_EQ(words[0].s, 0.2);

    ASSERT_TRUE(waitForCaptured(engine, 19200));
    ASSERT_TRUE(engine.stopRecording());
    engine.takeInTranscriptPhrase(ours);
    EXPECT_EQ(engine.recordingTranscript().size(), 1u) << "a phrase after the stop changes nothing";
    const auto clips = clipsOf(engine, 0);
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_EQ(clips[0].words.size(), 1u);
    EXPECT_EQ(clips[0].words[0].w, "hello");
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

TEST(RecordingPasses, ALoopPassKeepsOnlyItsChosenCycleWhenAskedTo) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    TakeSplitSettings options;
    options.loop = true;
    options.keepUnchosenCycles = false;
    options.loopStart = 0.5;
    options.loopEnd = 0.7;
    engine.setRecordingOptions(options);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    ASSERT_TRUE(waitForCaptured(engine, 26400));  // 0.55 s: over two and a half loop lengths
    ASSERT_TRUE(engine.stopRecording());
    const auto clips = clipsOf(engine, 0);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_DOUBLE_EQ(clips[0].timelineStart, 0.5) << "the pass starts at the loop start";
    // The last cycle covering at least half the loop plays; the others are gone.
    EXPECT_GE(clips[0].duration, 0.1 - 1e-9);
    EXPECT_LE(clips[0].duration, 0.2 + 1e-9);
    EXPECT_GE(clips[0].sourceOffset, 0.4 - 1e-9) << "a later cycle than the first two";
}

}  // namespace
}  // namespace daw

namespace daw {
namespace {

TEST(RecordingPasses, ACountInDelaysThePassAndTheLiveViewShowsItsTake) {
    TempDir t;
    DawEngine engine;
    engine.setRecordingFolder(t.path);
    MetronomeSettings metronome = engine.metronomeSettings();
    metronome.countInBars = 1;
    engine.setMetronomeSettings(metronome);
    ASSERT_TRUE(startSignalled(engine));
    std::string reason;
    ASSERT_TRUE(engine.startRecording(reason)) << reason;
    EXPECT_TRUE(engine.countInPending());
    EXPECT_FALSE(engine.recording()) << "the pass waits for the count-in";
    EXPECT_FALSE(engine.startRecording(reason));
    EXPECT_EQ(reason, "already recording");

    // The session's push tick polls the count-in; one bar at 120 bpm.
    int polled = 0;
    for (int block = 0; block < 240000 && (polled = engine.pollCountIn(reason)) == 0; ++block)
        ASSERT_TRUE(blockSignal().waitBlocks(1));
    ASSERT_EQ(polled, 1) << reason;
    EXPECT_TRUE(engine.recording());

    ASSERT_TRUE(waitForCaptured(engine, 4800));
    const auto previews = engine.liveSegmentPreviews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].trackPosition, 0u);
    EXPECT_EQ(previews[0].recordingGeneration, engine.recordingGeneration());
    ASSERT_FALSE(previews[0].segments.empty());
    EXPECT_GE(previews[0].sourcePosition, 4800u);
    ASSERT_TRUE(engine.stopRecording());
    EXPECT_TRUE(engine.liveSegmentPreviews().empty());
}

TEST(RecordingPasses, TheAmbienceTakeHoldsWhileNoBedSounds) {
    TempDir t;
    DawEngine engine;
    // Bed changes without fades or gap, so the bed sounds and stops at the next block.
    std::array<double, 8> preferences = engine.recordingPreferences();
    preferences[4] = preferences[5] = preferences[6] = 0.0;
    ASSERT_TRUE(engine.setRecordingPreferences(preferences));
    const fs::path bed = t.path / "bed.wav";
    {
        const std::vector<std::uint8_t> bytes = encodeWav(std::vector<float>(2 * 4800, 0.25f), 2, 48000, WavFloat32);
        std::ofstream(bed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    startPass(engine, t.path);
    ASSERT_TRUE(waitForCaptured(engine, 4800));
    std::string error;
    const std::uint64_t bedOn = engine.capturedSamples();
    ASSERT_TRUE(engine.selectAmbience(bed.string(), error)) << error;
    ASSERT_TRUE(waitForCaptured(engine, bedOn + 9600));
    // While it sounds, the ambience take is journalled without envelopes and shown live.
    const auto reports = engine.activeTakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].trackIndex, static_cast<int>(engine.ambiencePosition()));
    EXPECT_EQ(reports[1].channels, 2u);
    EXPECT_TRUE(reports[1].volumePoints.empty());
    const auto live = engine.liveSegmentPreviews();
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const DawEngine::LiveSegmentPreview& p) {
        return p.trackPosition == engine.ambiencePosition();
    }));
    ASSERT_TRUE(engine.selectAmbience("", error)) << error;
    ASSERT_TRUE(blockSignal().waitFor([&] { return engine.ambienceBed().current() == nullptr; }));
    const std::uint64_t bedOff = engine.capturedSamples();
    ASSERT_TRUE(waitForCaptured(engine, bedOff + 4800));
    ASSERT_TRUE(engine.stopRecording());

    // Only the stretch the bed sounded becomes a clip, plain: no envelopes and no words.
    const std::vector<EngineClip> clips = clipsOf(engine, engine.ambiencePosition());
    ASSERT_EQ(clips.size(), 1u);
    // It lies where the bed sounded in the pass.
    EXPECT_NEAR(clips[0].timelineStart, static_cast<double>(bedOn) / 48000.0, 1024.0 / 48000.0);
    EXPECT_GE(clips[0].duration, (9600.0 - 512.0) / 48000.0);
    EXPECT_LE(clips[0].duration, static_cast<double>(bedOff - bedOn + 512) / 48000.0);
    EXPECT_TRUE(clips[0].volumeEnvelope.empty());
    EXPECT_TRUE(clips[0].panEnvelope.empty());
    EXPECT_TRUE(clips[0].words.empty());
    EXPECT_EQ(fs::path(clips[0].sourcePath).parent_path(), t.path / "session_ambience");
    // The pads never sounded: the Foley take file exists but places nothing.
    EXPECT_TRUE(clipsOf(engine, engine.foleyPosition()).empty());
    EXPECT_TRUE(fs::is_directory(t.path / "session_fx"));
    engine.stop();
}

}  // namespace
}  // namespace daw
