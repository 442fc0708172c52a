#include "storage/sampler_pads.h"

#include "allocation_counter.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace daw {
namespace {

namespace fs = std::filesystem;

void process(SamplerPads& pads, std::uint32_t frames = 0, double rate = 48000.0) {
    std::vector<float> left(frames), right(frames);
    pads.process(left.data(), right.data(), frames, rate);
}

int countEvents(SamplerPads& pads) {
    int n = 0;
    PadEvent e;
    while (pads.nextEvent(e)) ++n;
    return n;
}

TEST(SamplerPads, TriggersOutsideTheGridAreRefused) {
    SamplerPads pads;
    EXPECT_FALSE(pads.trigger(0, 9, 100));
    EXPECT_FALSE(pads.trigger(9, 0, 100));
    EXPECT_TRUE(pads.trigger(8, 8, 100));
    EXPECT_TRUE(pads.trigger(0, 0, 0));  // a release on a one-shot pad does nothing
    process(pads);
    EXPECT_EQ(std::count_if(pads.voices().begin(), pads.voices().end(), [](const PadVoice& v) { return v.active; }), 1);
}

TEST(SamplerPads, ToneFollowsFromPadAndCell) {
    SamplerPads pads;
    ASSERT_TRUE(pads.trigger(0, 0, 64));
    ASSERT_TRUE(pads.trigger(3, 4, 127));
    ASSERT_TRUE(pads.trigger(3, 4, 127));
    ASSERT_TRUE(pads.trigger(4, 3, 127));
    process(pads);
    const auto& v = pads.voices();
    EXPECT_NEAR(v[0].gain, 0.503937f, 1e-6);
    EXPECT_EQ(v[0].frequency, 660.0f);
    EXPECT_NEAR(v[0].noiseMix, 0.30f, 1e-6);
    // 60 dB in 0.285 s.
    EXPECT_NEAR(std::pow(1.0 - v[0].decay, 0.285 * 48000), 0.001, 1e-5);
    EXPECT_EQ(v[1].gain, 1.0f);
    EXPECT_EQ(v[1].frequency, v[2].frequency);
    EXPECT_EQ(v[1].noiseMix, v[2].noiseMix);
    EXPECT_EQ(v[1].decay, v[2].decay);
    EXPECT_NE(v[1].frequency, v[3].frequency);

    // The one-shot tones die away, each posting its end once, without an allocation.
    std::vector<float> left(4800), right(4800);
    const long before = test::threadAllocations();
    for (int i = 0; i < 30; ++i) pads.process(left.data(), right.data(), 4800, 48000);
    EXPECT_EQ(test::threadAllocations(), before);
    EXPECT_EQ(countEvents(pads), 4);
}

TEST(SamplerPads, HeldTonesStopOnASecondPressAndFadeOnRelease) {
    SamplerPads pads;
    ASSERT_TRUE(pads.trigger(6, 2, 100));  // default pad 7 holds its tone
    process(pads, 480);
    ASSERT_TRUE(pads.voices()[0].active && pads.voices()[0].held);
    ASSERT_TRUE(pads.trigger(6, 2, 100));
    process(pads);
    EXPECT_FALSE(pads.voices()[0].active);
    EXPECT_EQ(countEvents(pads), 1);

    ASSERT_TRUE(pads.trigger(6, 2, 100));
    process(pads, 48000);  // held: still sounding after a second
    ASSERT_TRUE(pads.voices()[0].active);
    ASSERT_TRUE(pads.trigger(6, 2, 0));
    process(pads, 4800);  // 100 ms, past the 80 ms release
    EXPECT_FALSE(pads.voices()[0].active);
    EXPECT_EQ(countEvents(pads), 1);
}

TEST(SamplerPads, TheTwentyFifthVoiceTakesOverTheOldest) {
    SamplerPads pads;
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(pads.trigger(static_cast<std::uint8_t>(i / 9), i % 9, 100));
    process(pads);
    const auto& v = pads.voices();
    EXPECT_EQ(v[0].startOrder, 25u);
    EXPECT_EQ(v[0].pad, 2);
    EXPECT_EQ(v[0].cell, 6);
    EXPECT_EQ(countEvents(pads), 0);
}

class FoleyScan : public ::testing::Test {
protected:
    void makeWav(const fs::path& path, int rate) {
        fs::create_directories(path.parent_path());
        const std::string command = "sox -n -r " + std::to_string(rate) + " -c 1 -b 16 -t wav '" + path.string() +
                                    "' synth 1 sine 440 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    test::TempFolder dir;
};

TEST_F(FoleyScan, TakesNumberedFoldersAndPlaysAtTheScanRate) {
    makeWav(dir / "1" / "KICK.WAV", 44100);
    makeWav(dir / "1" / "snare.wave", 44100);
    makeWav(dir / "1" / "nested" / "deep.wav", 44100);
    makeWav(dir / "10" / "ten.wav", 44100);
    makeWav(dir / "root.wav", 44100);
    SamplerPads pads;
    pads.pads()[0].mode = 0;
    pads.pads()[0].folderIndex = 1;

    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        FoleySampleRoot::Index index;
        std::string error;
        FoleySampleRoot::scan(pads, index, dir.path().string(), rate, error);
        EXPECT_TRUE(error.empty());
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index[0].first, 1);
        EXPECT_EQ(index[0].second, std::vector<std::string>{"KICK.WAV"});

        // A one-second sample lasts one second at the scan's rate.
        ASSERT_TRUE(pads.trigger(0, 0, 127));
        std::vector<float> left(rate * 2, 0.0f), right(rate * 2, 0.0f);
        pads.process(left.data(), right.data(), static_cast<std::uint32_t>(left.size()), rate);
        EXPECT_EQ(countEvents(pads), 1);
        const auto last = std::find_if(left.rbegin(), left.rend(), [](float s) { return s != 0.0f; });
        EXPECT_NEAR(static_cast<double>(left.rend() - last), rate, rate * 0.001);
        EXPECT_EQ(pads.sampleRate(), rate);
    }
}

TEST_F(FoleyScan, AMissingRootLeavesThePadsSilent) {
    makeWav(dir / "1" / "a.wav", 48000);
    SamplerPads pads;
    pads.pads()[0].mode = 0;
    pads.pads()[0].folderIndex = 1;
    FoleySampleRoot::Index index;
    std::string error;
    FoleySampleRoot::scan(pads, index, dir.path().string(), 48000, error);
    ASSERT_EQ(index.size(), 1u);
    const std::string missing = (dir / "gone").string();
    FoleySampleRoot::scan(pads, index, missing, 48000, error);
    EXPECT_EQ(error, "Foley sample root does not exist or is not a directory: " + missing);
    EXPECT_TRUE(index.empty());
    ASSERT_TRUE(pads.trigger(0, 0, 127));
    std::vector<float> left(480, 0.0f), right(480, 0.0f);
    pads.process(left.data(), right.data(), 480, 48000);
    EXPECT_EQ(left, std::vector<float>(480, 0.0f));
}

}  // namespace
}  // namespace daw
