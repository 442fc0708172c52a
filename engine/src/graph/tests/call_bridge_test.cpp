// The call bridge on the scripted core: start, capture and room audio, the packet path and
// announcements, pumped by hand on a hand-driven clock.

#include "call_bridge_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace daw::calltest {
namespace {

TEST_F(CallBridgeTest, StartChecksRateStateAndTheCoreHostStart) {
    ASSERT_TRUE(start(44100.0)) << lastError;
    EXPECT_TRUE(bridge.active());
    EXPECT_TRUE(bridge.packetMode());
    EXPECT_FALSE(start(48000.0));
    EXPECT_EQ(lastError, "the call audio bridge is already active");
    bridge.stop();
    EXPECT_EQ(fake.hostStops, 1u);

    EXPECT_FALSE(start(22050.0));
    EXPECT_EQ(lastError, "the Friends call audio cannot convert between 48 kHz and the device rate of 22050 Hz");
    struct HostCase {
        std::int32_t result;
        const char* error;
    };
    for (const HostCase& c : {HostCase{-2, "the audio core is already running on an audio device; stop it before a call"},
                              HostCase{-3, "the audio core is already running another host session"},
                              HostCase{-1, "the audio core has not been created yet"},
                              HostCase{0, "the audio core could not start for the call"}}) {
        fake.startResult = c.result;
        EXPECT_FALSE(start());
        EXPECT_EQ(lastError, c.error);
        EXPECT_FALSE(bridge.active());
    }
    fake.startResult = 1;
    bridge.stop();
    EXPECT_EQ(fake.hostStops, 1u);  // a failed start left nothing to stop
}

TEST_F(CallBridgeTest, CaptureReachesTheCoreAsRounded16BitSamples) {
    ASSERT_TRUE(start());
    std::vector<float> block(960, 0.0f);
    block[0] = 0.5f;
    block[1] = -1.2f;
    block[2] = 1.0f;
    bridge.writeCaptureBlock(block.data(), block.size());
    bridge.writeCaptureBlock(nullptr, 960);  // no samples: silence
    pump();
    ASSERT_EQ(fake.captured.size(), 1920u);
    EXPECT_EQ(fake.captured[0], 16384);
    EXPECT_EQ(fake.captured[1], -32767);
    EXPECT_EQ(fake.captured[2], 32767);
    EXPECT_EQ(fake.captureCalls, 2u);  // chunks of 960 frames
    EXPECT_EQ(bridge.acceptedFrames(), 1920u);

    bridge.setMuted(true);
    EXPECT_EQ(fake.muted, 1);
    bridge.writeCaptureBlock(block.data(), block.size());
    pump();
    EXPECT_EQ(fake.captured.size(), 2880u);  // still sent; the core mutes it
    EXPECT_EQ(bridge.acceptedFrames(), 1920u);
}

TEST_F(CallBridgeTest, CaptureAt44100IsResampledTo48kHz) {
    ASSERT_TRUE(start(44100.0));
    std::vector<float> block(441, 0.5f);
    for (int i = 0; i < 90; ++i) bridge.writeCaptureBlock(block.data(), block.size());  // 0.9 s
    pump();
    EXPECT_NEAR(static_cast<double>(fake.captured.size()), 43200.0, 4.0);
    ASSERT_GT(fake.captured.size(), 1000u);
    EXPECT_EQ(fake.captured[1000], 16384);
}

TEST_F(CallBridgeTest, AnAutomaticBypassChangeSplitsTheChunkWhereItHappened) {
    ASSERT_TRUE(start());
    std::vector<float> block(480, 0.1f);
    bridge.writeCaptureBlock(block.data(), block.size());
    bridge.setAutoBypass(true);
    bridge.writeCaptureBlock(block.data(), block.size());
    pump();
    EXPECT_EQ(fake.chunks, (std::vector<std::uint32_t>{480, 480}));
    ASSERT_FALSE(fake.bypasses.empty());
    EXPECT_EQ(fake.bypasses.back(), 1u);
}

TEST_F(CallBridgeTest, StereoSendWaitsForTheStereoWriterAndSendsThePair) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(bridge.setStereoSend(2, false));
    std::vector<float> left(960, 0.5f), right(960, -0.25f);
    bridge.writeCaptureBlock(left.data(), left.size());
    advance(std::chrono::milliseconds(5));
    EXPECT_TRUE(bridge.pumpRound());  // no stereo block yet: nothing sent, and no idle sleep
    EXPECT_EQ(fake.captureCalls, 0u);
    bridge.writeCaptureBlock(left.data(), left.size());
    bridge.writeStereoBlock(nullptr, left.data(), right.data(), left.size());
    pump();
    EXPECT_EQ(fake.channels, 2);
    ASSERT_EQ(fake.capturedStereo.size(), 2u * 1920u);
    EXPECT_EQ(fake.capturedStereo[2 * 960], 16384);
    EXPECT_EQ(fake.capturedStereo[2 * 960 + 1], -8192);
    bridge.stop();
    EXPECT_EQ(fake.channels, 1);  // stop sends mono again
}

TEST_F(CallBridgeTest, ABlockThatWouldOverfillTheRingIsDroppedWhole) {
    ASSERT_TRUE(start());
    std::vector<float> block(1000, 0.25f);
    for (int i = 0; i < 49; ++i) {
        block[0] = static_cast<float>(i) / 100.0f;
        bridge.writeCaptureBlock(block.data(), block.size());
    }
    bridge.writeStereoBlock(nullptr, block.data(), nullptr, block.size());  // skipped: its block was not placed
    pump();
    ASSERT_EQ(fake.captured.size(), 48000u);
    EXPECT_EQ(fake.captured[47000], static_cast<std::int16_t>(std::lround(static_cast<double>(0.47f) * 32767.0)));
    // The ring has room again: the next block is written.
    bridge.writeCaptureBlock(block.data(), block.size());
    pump();
    EXPECT_EQ(fake.captured.size(), 49000u);
}

TEST_F(CallBridgeTest, RoomAudioAt48kHzWithoutGaugePassesUnchanged) {
    ASSERT_TRUE(start());
    pump(4);
    ASSERT_EQ(room.size(), fake.renderedFrames);
    ASSERT_GT(room.size(), 0u);
    for (std::size_t i = 0; i < room.size(); ++i) ASSERT_EQ(room[i], static_cast<float>(i) / 32768.0f) << i;
}

TEST_F(CallBridgeTest, RenderPacingKeepsTheClockAndCutsTheBacklog) {
    ASSERT_TRUE(start());
    // One second of rounds at uneven intervals: 2, 9, 1, 7, 6 ms ... (sum 25 ms per pattern).
    const int pattern[] = {2, 9, 1, 7, 6};
    for (int i = 0; i < 200; ++i) pump(1, std::chrono::milliseconds(pattern[i % 5]));
    EXPECT_NEAR(static_cast<double>(fake.renders), 200.0, 10.0);
    const auto before = fake.renders;
    pump(1, std::chrono::seconds(10));  // a stalled pump renders at most 0.2 s (9,600 frames)
    EXPECT_EQ(fake.renders - before, 9600u / 240u);
}

TEST_F(CallBridgeTest, PluginBindMovesPcmButNoPackets) {
    void* plugin = dlopen(fakeCorePath("plugin", "libquillmere_audio_").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr);
    auto& pluginCore = *reinterpret_cast<FakeCallCore* (*)()>(dlsym(plugin, "qm_fake_call_core"))();
    pluginCore.reset();
    ASSERT_TRUE(CallBridge::bindLoadedAudioPlugin(table));
    ASSERT_TRUE(start());
    EXPECT_FALSE(bridge.packetMode());
    std::vector<float> block(960, 0.5f);
    bridge.writeCaptureBlock(block.data(), block.size());
    pump(2);
    EXPECT_EQ(pluginCore.captured.size(), 960u);
    EXPECT_GT(room.size(), 0u);
    const std::uint8_t data[4] = {};
    EXPECT_FALSE(bridge.pushRemoteFrames(0, data, sizeof data));
    bridge.stop();
    dlclose(plugin);
}

// ---- packets ----

TEST_F(CallBridgeTest, ReadBufferGrowsToTheNeededSizeAndMore) {
    ASSERT_TRUE(start());
    fake.encoded.push_back(packet(20000 - 4));
    pump();
    EXPECT_EQ(bridge.readBufferSize(), 21024u);
    ASSERT_EQ(fake.readCapacities.size(), 2u);
    EXPECT_EQ(fake.readCapacities[0], 16384);
    EXPECT_EQ(fake.readCapacities[1], 21024);
    std::vector<std::uint8_t> taken;
    ASSERT_TRUE(bridge.takeOutgoingPackets(taken));
    EXPECT_EQ(taken.size(), 20000u);
}

TEST_F(CallBridgeTest, TheQueueKeeps100PacketsAndEvictsTheOldest) {
    ASSERT_TRUE(start());
    for (std::uint32_t i = 0; i < 101; ++i) {
        auto p = packet(8, i == 0 ? 3 : 1);  // the first (oldest) packet holds three records
        p[4] = static_cast<std::uint8_t>(i);
        fake.encoded.push_back(p);
        pump();
    }
    EXPECT_EQ(bridge.queuedPackets(), 100u);
    EXPECT_EQ(bridge.droppedFrames(), 3u);
    std::vector<std::uint8_t> taken;
    ASSERT_TRUE(bridge.takeOutgoingPackets(taken));
    EXPECT_EQ(taken[4], 1);  // packet 0 is gone
    EXPECT_EQ(bridge.deliveredFrames(), 1u);
    // With a sink, packets go straight to it.
    std::vector<std::vector<std::uint8_t>> sent;
    bridge.setPacketSink([&](std::vector<std::uint8_t>&& p) { sent.push_back(std::move(p)); });
    fake.encoded.push_back(packet(3, 2));
    pump();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bridge.deliveredFrames(), 3u);
    bridge.setPacketSink({});
}

TEST_F(CallBridgeTest, RemoteFramesOutOfRangeNeverReachTheCore) {
    ASSERT_TRUE(start());
    std::vector<std::uint8_t> data(8193, 1);
    EXPECT_FALSE(bridge.pushRemoteFrames(0, data.data(), 8193));
    EXPECT_FALSE(bridge.pushRemoteFrames(8, data.data(), 10));
    EXPECT_FALSE(bridge.pushRemoteFrames(0, nullptr, 10));
    EXPECT_EQ(fake.enqueueCalls, 0u);
    EXPECT_TRUE(bridge.pushRemoteFrames(7, data.data(), 8192));
    EXPECT_EQ(fake.enqueueCalls, 1u);
    bridge.releaseRemoteSlot(8);
    bridge.releaseRemoteSlot(3);
    EXPECT_EQ(fake.releaseCalls, 1u);
}

TEST(CallFrameRecords, CountsOnlyCompleteRecords) {
    const std::uint8_t data[] = {2, 0, 0, 0, 9, 9, 1, 0, 0, 0, 7, 5, 0, 0, 0, 1, 2};
    EXPECT_EQ(countFrameRecords(data, sizeof data), 2u);
    EXPECT_EQ(countFrameRecords(data, 3), 0u);
}

// ---- announcements ----

TEST_F(CallBridgeTest, AnnouncementRefusalsAndIdsThatSurviveStop) {
    std::vector<float> tone(48000, 0.1f);
    std::uint64_t id = 0;
    std::string error;
    EXPECT_FALSE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    EXPECT_EQ(error, "the call audio bridge is not active");
    ASSERT_TRUE(start());
    std::vector<float> tooLong(1440001, 0.0f);
    for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1440001}}) {
        EXPECT_FALSE(bridge.playAnnouncement(tooLong.data(), count, id, error));
        EXPECT_EQ(error, "invalid announcement audio (1 frame to 30 s of 48 kHz mono)");
    }
    ASSERT_TRUE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    EXPECT_EQ(id, 1u);
    EXPECT_FALSE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    EXPECT_EQ(error, "an announcement is already playing");
    bridge.writeCaptureBlock(nullptr, 960);  // playing now
    bridge.stop();
    EXPECT_EQ(bridge.lastFailedId(), 1u);
    EXPECT_EQ(bridge.lastFailReason(), 1u);
    ASSERT_TRUE(start());
    ASSERT_TRUE(bridge.playAnnouncement(tone.data(), 960, id, error));
    EXPECT_EQ(id, 2u);
}

TEST_F(CallBridgeTest, AnAnnouncementIsConfirmedOnceEncodedAndSent) {
    ASSERT_TRUE(start());
    fake.packetPerFrame = true;
    std::vector<std::vector<std::uint8_t>> sent;
    bridge.setPacketSink([&](std::vector<std::uint8_t>&& p) { sent.push_back(std::move(p)); });
    std::vector<float> tone(4800, 0.25f);
    std::uint64_t id = 0;
    std::string error;
    ASSERT_TRUE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    std::vector<float> voice(480, 0.0f);
    for (int i = 0; i < 12 && bridge.lastCompletedId() != id; ++i) {
        bridge.writeCaptureBlock(voice.data(), voice.size());
        pump();
    }
    EXPECT_EQ(bridge.lastCompletedId(), id);
    EXPECT_EQ(bridge.lastFailedId(), 0u);
    ASSERT_GE(fake.captured.size(), 4800u);
    EXPECT_EQ(fake.captured[0], 8192);  // 0.25 of full scale, mixed into the silent voice
    EXPECT_EQ(sent.size(), fake.produced);
    bridge.setPacketSink({});
}

TEST_F(CallBridgeTest, MutingWhileAnAnnouncementPlaysFailsItWithReason3) {
    ASSERT_TRUE(start());
    std::vector<float> tone(960, 0.25f);
    std::uint64_t id = 0;
    std::string error;
    ASSERT_TRUE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    bridge.setMuted(true);
    for (int i = 0; i < 3; ++i) {
        bridge.writeCaptureBlock(nullptr, 960);
        pump();
    }
    EXPECT_EQ(bridge.lastFailedId(), id);
    EXPECT_EQ(bridge.lastFailReason(), 3u);
}

TEST_F(CallBridgeTest, BackpressureHoldsTheAnnouncementAndGivesUpAfterThreeSeconds) {
    const auto diag = std::filesystem::temp_directory_path() / ("callbridge_diag_" + std::to_string(::getpid()));
    std::filesystem::remove(diag);
    setenv("QM_CALLBRIDGE_DIAG", diag.c_str(), 1);
    ASSERT_TRUE(start());
    for (int i = 0; i < 75; ++i) fake.encoded.push_back(packet(4));
    pump(75);
    ASSERT_EQ(bridge.queuedPackets(), 75u);
    std::vector<float> tone(48000, 0.25f);
    std::uint64_t id = 0;
    std::string error;
    ASSERT_TRUE(bridge.playAnnouncement(tone.data(), tone.size(), id, error));
    // Each 5 ms round carries one 240-frame block; held, the announcement does not move.
    for (int i = 0; i < 700 && bridge.lastFailedId() != id; ++i) {
        bridge.writeCaptureBlock(nullptr, 240);
        pump();
    }
    EXPECT_EQ(bridge.lastFailedId(), id);
    EXPECT_EQ(bridge.lastFailReason(), 8u);
    for (std::int16_t s : fake.captured) ASSERT_EQ(s, 0);  // nothing of it was mixed
    pump();
    std::ifstream in(diag);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[callbridge] announcement failed reason=8 (pump gave up)\n");
    unsetenv("QM_CALLBRIDGE_DIAG");
    std::filesystem::remove(diag);
}

TEST(CallBridgeDiagnostic, FollowsNoLinkAndEmptyMeansNoFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("callbridge_diag_dir_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto target = dir / "target.txt";
    const auto link = dir / "link.txt";
    { std::ofstream(target) << ""; }
    std::filesystem::create_symlink(target, link);
    setenv("QM_CALLBRIDGE_DIAG", link.c_str(), 1);
    CallBridge::writeDiagnostic("through the link %d\n", 1);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);

    const auto file = dir / "diag.txt";
    setenv("QM_CALLBRIDGE_DIAG", file.c_str(), 1);
    CallBridge::writeDiagnostic("line %d\n", 2);
    EXPECT_EQ(std::filesystem::file_size(file), 7u);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    setenv("QM_CALLBRIDGE_DIAG", "", 1);
    setenv("TMPDIR", dir.c_str(), 1);
    CallBridge::writeDiagnostic("stderr only\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "callbridge_diag.txt"));
    unsetenv("QM_CALLBRIDGE_DIAG");
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daw::calltest
