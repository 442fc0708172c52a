#include "instruments/drum_kit.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

void renderBlocks(DrumKit& kit, int frames) {
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left);
    kit.render(left.data(), right.data(), frames);
}

TEST(DrumKit, SampleFilesAreCheckedAndTheirSettingsClamped) {
    TempFolder dir;
    const auto seven = writeWavFixture(dir.path / "seven.wav", std::vector<float>(7, 0.5f), 48000);
    const auto eight = writeWavFixture(dir.path / "eight.wav", std::vector<float>(8, 0.5f), 4000);
    const auto slow = writeWavFixture(dir.path / "slow.wav", std::vector<float>(800, 0.5f), 3999);
    const auto text = (dir.path / "notes.txt").string();
    std::ofstream(text) << "not a sound";
    struct Case {
        std::string path;
        int note;
        bool ok;
        std::string error;
    } cases[] = {{seven, 36, false, "bad pad settings"},
                 {eight, 36, true, ""},
                 {slow, 36, false, "bad pad settings"},
                 {eight, 128, false, "bad pad settings"},
                 {text, 36, false, "cannot read the sample " + text + " (WAV files only)"},
                 {(dir.path / "missing.wav").string(), 36, false,
                  "cannot read the sample " + (dir.path / "missing.wav").string() + " (WAV files only)"}};
    for (const auto& c : cases) {
        DrumKit kit;
        std::string error;
        EXPECT_EQ(kit.loadNoteSample(c.note, c.path, 0, 0, 0, error), c.ok) << c.path;
        EXPECT_EQ(error, c.error);
    }

    DrumKit kit;
    std::string error;
    const auto stereo = writeWavFixture(dir.path / "long.wav", std::vector<float>(8000 * 40, 0.25f), 8000, 2);
    ASSERT_TRUE(kit.loadPadSample(2, 40, stereo, 20.0f, -30.0f, 9, true, error)) << error;
    const PadSample* s = kit.padSample(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->samples.size(), 8000u * 30u);
    EXPECT_FLOAT_EQ(s->samples[0], 0.25f);  // the mean of the channels
    EXPECT_NEAR(s->gain, std::pow(10.0, 12.0 / 20.0), 1e-5);
    EXPECT_EQ(s->tune, -24.0f);
    EXPECT_EQ(s->choke, 8);
    EXPECT_EQ(s->note, 40);
    EXPECT_TRUE(s->gate);
}

TEST(DrumKit, ChokeGroupFadesTheEarlierSampleOver3Ms) {
    TempFolder dir;
    const auto tone = writeWavFixture(dir.path / "tone.wav", std::vector<float>(48000, 0.5f), 48000);
    DrumKit kit;
    std::string error;
    ASSERT_TRUE(kit.loadNoteSample(60, tone, 0, 0, 3, error));
    ASSERT_TRUE(kit.loadNoteSample(61, tone, 0, 0, 3, error));
    kit.noteOn(60, 1.0f, 0);
    renderBlocks(kit, 100);
    kit.noteOn(61, 1.0f, 0);
    renderBlocks(kit, 143);
    EXPECT_EQ(kit.activeVoices(), 2);
    renderBlocks(kit, 1);
    EXPECT_EQ(kit.activeVoices(), 1);
}

TEST(DrumKit, ClosedHiHatStopsTheOpenOneAndOutOfRangeNotesAreSilent) {
    DrumKit kit;
    kit.noteOn(46, 1.0f, 0);
    renderBlocks(kit, 256);
    kit.noteOn(42, 1.0f, 0);
    EXPECT_EQ(kit.activeVoices(), 1);
    DrumKit other;
    other.noteOn(46, 1.0f, 0);
    other.noteOn(38, 1.0f, 0);
    EXPECT_EQ(other.activeVoices(), 2);
    DrumKit silent;
    for (int note : {0, 34, 82, 127}) silent.noteOn(note, 1.0f, 0);
    EXPECT_EQ(silent.activeVoices(), 0);
}

TEST(DrumKit, EveryKitSoundDecaysAndStaysWithinTheClip) {
    DrumKit kit;
    std::vector<float> left(48000), right(48000);
    for (int note = 35; note <= 81; ++note) {
        kit.noteOn(note, 1.0f, 0);
        kit.render(left.data(), right.data(), 2048);
    }
    float peak = 0.0f;
    for (float x : left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
    for (int i = 0; i < 10; ++i) kit.render(left.data(), right.data(), 48000);
    EXPECT_EQ(kit.activeVoices(), 0);
}

TEST(DrumKit, AReplacedSampleStopsItsVoiceAndIsFreedAfterTwoRenders) {
    TempFolder dir;
    const auto tone = writeWavFixture(dir.path / "tone.wav", std::vector<float>(48000, 0.5f), 48000);
    DrumKit kit;
    std::string error;
    ASSERT_TRUE(kit.loadPadSample(0, 50, tone, 0, 0, 0, false, error));
    kit.noteOn(50, 1.0f, 0);
    renderBlocks(kit, 64);
    ASSERT_TRUE(kit.loadPadSample(0, 50, tone, 0, 0, 0, false, error));
    EXPECT_EQ(kit.retiredCount(), 1u);
    renderBlocks(kit, 64);
    EXPECT_EQ(kit.activeVoices(), 0);
    renderBlocks(kit, 64);
    kit.clearNoteSample(3);  // an empty slot: nothing happens, but the retired list is swept
    kit.clearPadSample(0);
    EXPECT_EQ(kit.retiredCount(), 1u);  // the first is freed, the cleared one waits
}

}  // namespace
