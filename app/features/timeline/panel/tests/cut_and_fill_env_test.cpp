// The cut-and-fill environment over a scripted engine: the room-tone take on a temporary track,
// the arming around it, the trim of a take that came out too long, and the temporary track's end.

#include "panel_fixture.h"
#include "timeline_panel/cut_and_fill_env.h"

namespace {

using namespace qm::timeline_panel;
using namespace qm::timeline_panel::test;
using namespace std::chrono_literals;
using qm::history::EngineCommand;
namespace proto = qm::protocol;
namespace st = qm::state;

class EnvTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        setTracks({track(1, 0, 200, true), track(2), track(3, 0, 200, true)});
        take();
        env = std::make_unique<CutAndFillEnv>(*controller, ImportFile{"fill.wav", [] { return proto::Bytes{}; }});
    }
    // Runs a room-tone take of 1 s at 5 s; the engine's clip comes out with the given length.
    std::optional<qm::timeline::RecordedTake> record(double clipDuration, bool deleteArmedTrack = false) {
        std::optional<qm::timeline::RecordedTake> result;
        bool finished = false;
        env->recordRoomToneTake(5.0, 1.0, [&](std::optional<qm::timeline::RecordedTake> t) {
            result = t;
            finished = true;
        });
        EXPECT_EQ(types(), std::vector<std::string>{"C2S_AddTrack"});
        setTracks({track(1, 0, 200, true), track(2), track(3, 0, 200, true), track(9)});
        EXPECT_EQ(withoutClipLists(), (std::vector<EngineCommand>{
                              EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{0}}}),
                              EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{2}}}),
                              EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{3}}}),
                              EngineCommand("C2S_SetTimelinePlayhead", {{"value", 5.0}}),
                              EngineCommand("C2S_StartRecording", {}),
                          }));
        scheduler.advance(1000ms);
        EXPECT_EQ(types(), std::vector<std::string>{"C2S_StopRecording"});
        if (deleteArmedTrack) setTracks({track(2), track(3), track(9)});  // the track with id 1 went meanwhile
        scheduler.advance(200ms);
        rearmed = withoutClipLists();
        EXPECT_FALSE(finished);
        const std::int64_t temp = deleteArmedTrack ? 2 : 3;
        setClips(temp, {clip(40, 77, static_cast<std::uint32_t>(temp), 5.0, clipDuration)});
        scheduler.advance(250ms);
        EXPECT_TRUE(finished);
        return result;
    }
    // The sent commands without the requests the controller makes for new tracks and buffers.
    std::vector<EngineCommand> withoutClipLists() {
        std::vector<EngineCommand> out;
        for (auto& c : take())
            if (c.type() != "C2S_RequestClipList" && c.type() != "C2S_RequestAudioBufferPeaks") out.push_back(std::move(c));
        return out;
    }
    std::unique_ptr<CutAndFillEnv> env;
    std::vector<EngineCommand> rearmed;
};

TEST_F(EnvTest, ArmedTracksComeBackAfterTheTake) {
    const auto takeResult = record(1.0005);
    ASSERT_TRUE(takeResult);
    EXPECT_EQ(takeResult->bufferId, 77);
    const std::vector<EngineCommand> expected{EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{0}}}),
                                              EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{2}}})};
    EXPECT_EQ(rearmed, expected);
    EXPECT_TRUE(withoutClipLists().empty()) << "a take 0.0005 s too long is kept";
    bool ended = false;
    env->deleteTempTrack([&] { ended = true; });
    env->deleteTempTrack([] {});
    EXPECT_TRUE(ended);
    EXPECT_EQ(take(), std::vector{EngineCommand("C2S_DeleteTrack", {{"trackIndex", std::int64_t{3}}})}) << "twice sends one";
}

TEST_F(EnvTest, ALongTakeIsTrimmedAndADeletedTrackIsSkipped) {
    ASSERT_TRUE(record(1.01, true));
    // Only the track with id 3 (now at index 1) is armed again.
    EXPECT_EQ(rearmed, std::vector{EngineCommand("C2S_ArmTrack", {{"trackIndex", std::int64_t{1}}})});
    EXPECT_EQ(withoutClipLists(),
              std::vector{EngineCommand("C2S_TrimClipRight", {{"trackIndex", std::int64_t{2}}, {"clipId", std::int64_t{40}}, {"newDuration", 1.0}})});
    // The temporary track moved up to index 2 with the deletion; that is the one removed.
    env->deleteTempTrack([] {});
    EXPECT_EQ(take(), std::vector{EngineCommand("C2S_DeleteTrack", {{"trackIndex", std::int64_t{2}}})});
}

TEST_F(EnvTest, CrossfadeFromTheRecordingPreferences) {
    EXPECT_DOUBLE_EQ(controller->cutAndFillFadeSeconds(), 0.03);
    change([](st::AppState& s) { s.recordingPreferences = std::make_shared<const std::vector<double>>(std::vector<double>{1000, 5000, 12}); });
    EXPECT_DOUBLE_EQ(controller->cutAndFillFadeSeconds(), 0.012);
}

TEST_F(EnvTest, ARefusedImportSaysSo) {
    std::optional<qm::timeline::ImportedClip> imported;
    bool finished = false;
    env->importIntoGap(0, 2.0, [&](std::optional<qm::timeline::ImportedClip> c) {
        imported = c;
        finished = true;
    });
    EXPECT_EQ(types(), std::vector<std::string>{"C2S_ImportAudioFile"});
    auto result = std::make_shared<proto::S2C_ImportAudioResult>();
    result->error = "bad file";
    messages.publish(result);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(imported);
    EXPECT_EQ(notices, std::vector<std::string>{"Import failed for fill.wav: bad file"});
}

}  // namespace
