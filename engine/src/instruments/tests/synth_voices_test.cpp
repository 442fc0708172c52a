#include "instruments/synth_voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::vector<float> render(SynthVoices& synth, int frames) {
    std::vector<float> left(static_cast<std::size_t>(frames), 0.0f), right(left);
    synth.render(left.data(), right.data(), frames);
    return left;
}

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

TEST(SynthVoices, SilentRenderLeavesBuffersUntouchedButMovesTheLfo) {
    SynthVoices synth;
    std::vector<float> left(512), right(512);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(static_cast<float>(i));
        right[i] = -0.25f * static_cast<float>(i);
    }
    const auto keptLeft = left, keptRight = right;
    synth.render(left.data(), right.data(), 512);
    EXPECT_EQ(std::memcmp(left.data(), keptLeft.data(), 512 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(right.data(), keptRight.data(), 512 * sizeof(float)), 0);
    EXPECT_NEAR(synth.lfoPhase(), 5.5 * 512 / 48000.0, 1e-6);
    synth.render(nullptr, right.data(), 512);  // nothing at all, not even the LFO
    EXPECT_NEAR(synth.lfoPhase(), 5.5 * 512 / 48000.0, 1e-6);
}

TEST(SynthVoices, OutOfRangeNotesAndChannelsAreIgnoredAndVelocityIsCapped) {
    struct Case {
        int channel, note;
        float velocity;
        int voices;
    } cases[] = {{16, 60, 1.0f, 0}, {0, 128, 1.0f, 0}, {-1, 60, 1.0f, 0}, {0, 60, 0.0f, 0}, {15, 127, 0.5f, 1}};
    for (const auto& c : cases) {
        SynthVoices synth;
        synth.noteEvent(c.channel, c.note, c.velocity);
        EXPECT_EQ(synth.soundingVoices(), c.voices) << c.channel << " " << c.note;
    }
    SynthVoices loud, capped;
    loud.noteEvent(0, 60, 1.0f);
    capped.noteEvent(0, 60, 1.5f);
    const auto a = render(loud, 1024), b = render(capped, 1024);
    EXPECT_GT(peak(a), 0.0f);
    EXPECT_EQ(a, b);
}

TEST(SynthVoices, PitchBendIsClampedAndSampleRateFallsBackTo48k) {
    SynthVoices synth;
    synth.pitchBend(0, 20000);
    EXPECT_NEAR(synth.channelBend(0), 0.99988, 1e-5);
    synth.pitchBend(0, -5);
    EXPECT_EQ(synth.channelBend(0), -1.0f);
    synth.pitchBend(16, 8192);  // ignored
    EXPECT_EQ(synth.channelBend(0), -1.0f);
    synth.setSampleRate(8000);
    EXPECT_EQ(synth.sampleRate(), 48000.0);
    synth.setSampleRate(44100);
    EXPECT_EQ(synth.sampleRate(), 44100.0);
}

TEST(SynthVoices, EnvelopeStagesFollowTheirRules) {
    std::uint8_t stage = 1;
    float level = SynthVoices::stepEnvelope(stage, 0.0f, 0.0005f, 0.1f, 0.5f, 0.1f, 1000.0);  // attack of one sample
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(stage, 2);
    stage = 2;
    level = SynthVoices::stepEnvelope(stage, 0.50005f, 0.0f, 0.1f, 0.5f, 0.1f, 48000.0);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(stage, 3);
    stage = 2;
    level = SynthVoices::stepEnvelope(stage, 0.00005f, 0.0f, 0.1f, 0.0f, 0.1f, 48000.0);
    EXPECT_EQ(stage, 4);  // a decay to silence passes into release
    stage = 4;
    level = SynthVoices::stepEnvelope(stage, 1.0e-5f, 0.0f, 0.0f, 0.0f, 0.1f, 48000.0);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(stage, 0);
}

TEST(SynthVoices, SixteenVoicesStealTheOldestReleasingThenTheOldest) {
    SynthVoices synth;
    for (int n = 0; n < 16; ++n) synth.noteEvent(0, 40 + n, 1.0f);
    render(synth, 64);
    synth.releaseNote(0, 45);
    synth.releaseNote(0, 43);
    synth.noteEvent(0, 90, 1.0f);  // takes the older releasing voice (note 43)
    synth.noteEvent(0, 91, 1.0f);  // then note 45's
    synth.noteEvent(0, 92, 1.0f);  // none releasing: the oldest (note 40)
    EXPECT_EQ(synth.soundingVoices(), 16);
    synth.controlChange(3, 123, 0);  // releases every channel's voices
    for (int i = 0; i < 200; ++i) render(synth, 512);
    EXPECT_EQ(synth.soundingVoices(), 0);
}

TEST(SynthVoices, SoftClipNeverExceedsOne) {
    SynthVoices synth;
    BuiltinSynthParams p;
    p.level = 40.0f;
    p.softClip = true;
    synth.publish(p);
    for (int n = 0; n < 16; ++n) synth.noteEvent(0, 30 + 5 * n, 1.0f);
    const auto out = render(synth, 4096);
    EXPECT_GT(peak(out), 0.8f);
    EXPECT_LE(peak(out), 1.0f);
}

TEST(SynthVoices, TwoPublishesInARowTakeTheLaterOne) {
    SynthVoices synth;
    BuiltinSynthParams first, second;
    first.level = 0.1f;
    second.level = 0.3f;
    synth.publish(first);
    synth.publish(second);
    synth.noteEvent(0, 60, 1.0f);
    render(synth, 16);
    EXPECT_EQ(synth.current().level, 0.3f);
    BuiltinSynthParams preset;
    BuiltinSynthPresets::get(preset, 4);
    EXPECT_EQ(preset.vibratoSemitones, 0.5f);
    BuiltinSynthPresets::get(preset, 9);
    EXPECT_EQ(preset.osc1Wave, 2);  // out of range gives preset 0
}

}  // namespace
