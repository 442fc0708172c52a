// Session edits racing the audio thread; built with ThreadSanitizer.

#include "core/daw_engine.h"
#include "core/tests/engine_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace daw {
namespace {

TEST(CoreThreading, EditsAndSnapshotsWhileTheAudioThreadApplies) {
    DawEngine engine;
    ASSERT_TRUE(test::startHeadless(engine, 64, 48000.0));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto snap = engine.tracksSnapshot();
            ASSERT_LE(snap->tracks.size(), kMaxAudioTracks);
            std::uint32_t notice = 0;
            while (engine.popClipNotice(notice)) {
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        switch (i % 9) {
            case 0: engine.addTrack("t" + std::to_string(i)); break;
            case 1: engine.insertClipFromBuffer(static_cast<std::uint64_t>(i % 3), 1, i * 0.5, 1.0); break;
            case 2: engine.splitClipAt(static_cast<std::uint64_t>(i % 3), i * 0.5 - 4.25); break;
            case 3: engine.setVolumeAutomationPoint(1, kAppendPoint, i, -3.0); break;
            case 4: engine.setMasterVoiceEnabled(0, i % 2 == 0); break;
            case 5: engine.reorderTrack(0, 1); break;
            case 6: engine.setTrackGain(static_cast<std::uint64_t>(i % 4), 0.5f); break;
            case 7: engine.addBus("b"); engine.deleteTrack(33); break;
            case 8: engine.deleteTrack(1); break;
        }
    }
    stop = true;
    reader.join();
    engine.stop();
    EXPECT_LE(engine.trackCount(), kMaxAudioTracks);  // applies what the audio thread left
    EXPECT_EQ(engine.editsPosted(), engine.editsApplied());
}

TEST(CoreThreading, RecordingPassesWhileTheAudioThreadFeedsTheirWriters) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("qm-tsan-rec-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    DawEngine engine;
    engine.setRecordingFolder(folder);
    engine.armTrack(1);
    ASSERT_TRUE(test::startHeadless(engine, 64, 48000.0));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            for (const auto& report : engine.activeTakeReports()) ASSERT_LE(report.durableFrames, engine.capturedSamples());
        }
    });
    for (int pass = 0; pass < 4; ++pass) {
        std::string reason;
        ASSERT_TRUE(engine.startRecording(reason)) << reason;
        ASSERT_TRUE(test::waitForBlocks(engine, engine.renderSequence() / 2 + 8));
        ASSERT_TRUE(engine.stopRecording());
    }
    stop = true;
    reader.join();
    engine.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace daw
