// The ambience bed player: transitions between beds and the looped read.

#include "core/ambience_bed.h"
#include "core/daw_engine.h"
#include "storage/sample_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace daw {
namespace {

const SampleEntry* constantBed(SampleLibrary& library, float value, std::size_t frames) {
    const std::uint32_t id = library.addBuffer(std::vector<float>(2 * frames, value), 2, 48000, "bed");
    return library.find(id);
}

std::vector<float> renderFrames(AmbienceBedPlayer& player, int frames, const AmbienceBedPlayer::Timing& timing) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    player.render(out.data(), frames, 48000.0, timing);
    return out;
}

TEST(AmbienceBed, ABedFadesInAndSilenceFadesItOut) {
    SampleLibrary library;
    AmbienceBedPlayer player;
    AmbienceBedPlayer::Timing timing;
    timing.fadeOut = 0.0;
    timing.gap = 0.0;
    timing.fadeIn = 0.01;  // 480 frames
    timing.loopCrossfade = 0.001;
    ASSERT_TRUE(player.queue(constantBed(library, 0.5f, 4800)));
    auto out = renderFrames(player, 960, timing);
    EXPECT_FLOAT_EQ(out[0], 0.0f) << "the fade-in starts from silence";
    EXPECT_NEAR(out[2 * 240], 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(out[2 * 900], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 900 + 1], 0.5f);
    EXPECT_FALSE(player.transitioning());

    // Silence: fade out over 480 frames, then nothing.
    timing.fadeOut = 0.01;
    timing.fadeIn = 0.0;
    ASSERT_TRUE(player.queue(nullptr));
    out = renderFrames(player, 960, timing);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out[2 * 240], 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(out[2 * 600], 0.0f);
    EXPECT_EQ(player.current(), nullptr);
}

TEST(AmbienceBed, ALoopedBedCrossfadesItsEndIntoItsStart) {
    SampleLibrary library;
    // A ramp 0..1 over 1000 frames.
    std::vector<float> ramp(2000);
    for (int i = 0; i < 1000; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<float>(i) / 1000.0f;
    const SampleEntry* bed = library.find(library.addBuffer(ramp, 2, 48000, "ramp"));
    const double X = 100;  // crossfade frames
    // Past the crossfade the loop reads from X on; in the last X of the loop it blends into the start.
    EXPECT_NEAR(AmbienceBedPlayer::loopSample(*bed, 0.0, 0, X), 0.1f, 1e-6f);
    EXPECT_NEAR(AmbienceBedPlayer::loopSample(*bed, 799.0, 0, X), 0.899f, 1e-6f);
    EXPECT_NEAR(AmbienceBedPlayer::loopSample(*bed, 850.0, 0, X), 0.5f * 0.95f + 0.5f * 0.05f, 1e-5f);
    EXPECT_NEAR(AmbienceBedPlayer::loopSample(*bed, 900.0, 0, X), 0.1f, 1e-6f) << "the next pass";
    // A bed shorter than two crossfades uses half its length and never divides by zero.
    const SampleEntry* tiny = constantBed(library, 0.25f, 3);
    EXPECT_FLOAT_EQ(AmbienceBedPlayer::loopSample(*tiny, 7.5, 1, 1e6), 0.25f);
}

TEST(AmbienceBed, SelectionRefusesEmptyAudioAndQueuesSilence) {
    DawEngine engine(false);
    std::string error;
    EXPECT_TRUE(engine.selectAmbience("", error)) << error;
    const auto dir = std::filesystem::temp_directory_path() / ("qm-bed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto empty = dir / "empty.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + empty.string() + "' trim 0 0").c_str()), 0);
    EXPECT_FALSE(engine.selectAmbience(empty.string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(engine.selectAmbience((dir / "missing.wav").string(), error));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daw
