#include "dsp/master_voice_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using qm::MasterVoiceParams;
using qm::MasterVoiceProcessor;
using S = qm::MasterVoiceSetting;

// A voice-like test signal: a 180 Hz buzz with harmonics in syllables, pauses with low noise.
std::vector<float> voiceLike(int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    std::vector<float> out(frames);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        const double syllable = std::fmod(t, 0.5) < 0.3 ? 1.0 : 0.0;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * M_PI * 180.0 * h * t) / h;
        out[i] = float(0.2 * syllable * v) + noise(rng);
    }
    return out;
}

struct Stereo {
    std::vector<float> left, right;
};

// Runs both channels through the strip in blocks of `block` frames.
void run(MasterVoiceProcessor& p, Stereo& s, int block = 256) {
    for (std::size_t i = 0; i < s.left.size(); i += block) {
        const int n = int(std::min<std::size_t>(block, s.left.size() - i));
        float* planes[2] = {s.left.data() + i, s.right.data() + i};
        p.process(planes, 2, n);
    }
}

Stereo renderWith(const MasterVoiceParams& block, bool beforePrepare, int frames = 48000) {
    auto p = MasterVoiceProcessor::create();
    if (beforePrepare)
        p->setParams(block);
    p->prepare(48000.0, 256);
    if (!beforePrepare)
        p->setParams(block);
    Stereo s{voiceLike(frames, 1), voiceLike(frames, 2)};
    run(*p, s);
    return s;
}

bool sameBits(const Stereo& a, const Stereo& b) {
    return a.left.size() == b.left.size() &&
           std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

TEST(MasterVoiceProcessor, BrokenSettingsBehaveExactlyAsTheirDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool beforePrepare : {true, false}) {
        const Stereo reference = renderWith(MasterVoiceParams::defaults(), beforePrepare);

        MasterVoiceParams zeros; // every setting 0
        EXPECT_TRUE(sameBits(renderWith(zeros, beforePrepare), reference)) << "all-zero settings";

        struct Case {
            S setting;
            float value;
        };
        const Case cases[] = {
            {S::hpfHz, nan}, {S::compThreshold, inf}, {S::compThreshold, -inf}, {S::compRatio, 0.0f},
            {S::compRatio, -2.0f}, {S::deQ, 0.0f}, {S::deHz, nan}, {S::expThreshold, nan},
            {S::transitionMs, nan}, {S::trim, inf}, {S::bypass, nan},
        };
        for (const auto& c : cases) {
            MasterVoiceParams block = MasterVoiceParams::defaults();
            block[c.setting] = c.value;
            EXPECT_TRUE(sameBits(renderWith(block, beforePrepare), reference))
                << "setting " << int(c.setting) << " = " << c.value << (beforePrepare ? " before" : " after")
                << " prepare";
        }

        // The comparison is sensitive: a real change of one setting shows.
        MasterVoiceParams changed = MasterVoiceParams::defaults();
        changed[S::compThreshold] = -40.0f;
        EXPECT_FALSE(sameBits(renderWith(changed, beforePrepare), reference));
    }
}

// Settings that another one switches off, and entries the strip only carries, change nothing.
TEST(MasterVoiceProcessor, SettingsThatDoNotApplyChangeNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<S, float>> base;
        std::vector<std::pair<S, float>> changed;
    };
    const Case cases[] = {
        {"the AGC while assist is above 0", {{S::assist, 6.0f}}, {{S::assist, 6.0f}, {S::agc, 1.0f}, {S::agcMax, 9.0f}}},
        {"expHold in wideband mode", {}, {{S::expHold, 300.0f}}},
        {"band settings in wideband mode", {}, {{S::midThreshold, -20.0f}, {S::lowRange, 12.0f}}},
        {"entries carried for the app", {}, {{S::diagnostic, 2.0f}, {S::clarityEnabled, 1.0f}, {S::speechClarity, 80.0f},
                                             {S::peakMode, 1.0f}, {S::ceiling, -1.0f}, {S::limiterRelease, 50.0f}}},
        {"de-esser split in wideband mode", {{S::deMode, 2.0f}}, {{S::deMode, 2.0f}, {S::deSplit, 2000.0f}}},
    };
    for (const auto& c : cases) {
        MasterVoiceParams base = MasterVoiceParams::defaults();
        for (auto [setting, value] : c.base)
            base[setting] = value;
        MasterVoiceParams changed = MasterVoiceParams::defaults();
        for (auto [setting, value] : c.changed)
            changed[setting] = value;
        EXPECT_TRUE(sameBits(renderWith(changed, true), renderWith(base, true))) << c.name;
    }
}

TEST(MasterVoiceProcessor, OutputLagsByTheLatencyAndHostileInputNeverComesOut) {
    auto p = MasterVoiceProcessor::create();
    p->prepare(48000.0, 256);
    Stereo s{voiceLike(48000, 5), voiceLike(48000, 6)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 1000; i < 48000; i += 997) {
        s.left[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -1e31f);
        s.right[i] = 1e6f;
    }
    run(*p, s, 100);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(s.left[i], 0.0f) << i;
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(s.left[i])) << i;
        ASSERT_TRUE(std::isfinite(s.right[i])) << i;
    }
    EXPECT_NE(s.left[300], 0.0f);
}

TEST(MasterVoiceProcessor, BypassConvergesToTheInputDelayedBy256) {
    auto p = MasterVoiceProcessor::create();
    p->prepare(48000.0, 256);
    MasterVoiceParams block = MasterVoiceParams::defaults();
    block[S::bypass] = 1.0f;
    block[S::trim] = 12.0f; // the processed path clearly differs from the dry one
    p->setParams(block);
    const int frames = 96000;
    Stereo in{voiceLike(frames, 8), voiceLike(frames, 9)};
    Stereo out = in;
    run(*p, out);
    double early = 0.0;
    for (int i = 256; i < 1256; ++i)
        early = std::max(early, double(std::fabs(out.left[i] - in.left[i - 256])));
    EXPECT_GT(early, 0.01) << "bypass is reached gradually";
    for (int i = 60000; i < frames; ++i) {
        ASSERT_NEAR(out.left[i], in.left[i - 256], 1e-6) << i;
        ASSERT_NEAR(out.right[i], in.right[i - 256], 1e-6) << i;
    }
}

TEST(MasterVoiceProcessor, MonoWritesOnlyTheFirstChannelAsAPairWithSilence) {
    const int frames = 24000;
    const std::vector<float> voice = voiceLike(frames, 11);

    auto mono = MasterVoiceProcessor::create();
    mono->prepare(48000.0, 256);
    std::vector<float> first = voice;
    std::vector<float> second(frames, 0.25f);
    for (int i = 0; i < frames; i += 256) {
        float* planes[2] = {first.data() + i, second.data() + i};
        mono->process(planes, 1, std::min(256, frames - i));
    }
    for (float v : second)
        ASSERT_EQ(v, 0.25f);

    auto stereo = MasterVoiceProcessor::create();
    stereo->prepare(48000.0, 256);
    Stereo pair{voice, std::vector<float>(frames, 0.0f)};
    run(*stereo, pair);
    EXPECT_EQ(std::memcmp(first.data(), pair.left.data(), frames * sizeof(float)), 0);
}

TEST(MasterVoiceProcessor, ChangesDuringACrossfadeWaitAndOnlyTheNewestIsApplied) {
    auto p = MasterVoiceProcessor::create();
    p->prepare(48000.0, 256);
    Stereo s{voiceLike(256, 1), voiceLike(256, 2)};
    auto block = [&](float trim) {
        MasterVoiceParams b = MasterVoiceParams::defaults();
        b[S::trim] = trim;
        return b;
    };
    auto trimNow = [&] { return p->currentParams()[S::trim]; };

    p->setParams(block(1.0f)); // 40 ms = 1920 frames of crossfade
    EXPECT_EQ(trimNow(), 1.0f);
    run(*p, s);
    p->setParams(block(2.0f));
    p->setParams(block(3.0f));
    EXPECT_TRUE(p->changePending());
    int framesUntilApplied = 256;
    while (trimNow() == 1.0f && framesUntilApplied < 10000) {
        run(*p, s);
        framesUntilApplied += 256;
        EXPECT_NE(trimNow(), 2.0f) << "the older pending change is dropped";
    }
    // The crossfade of 1920 frames ends in the block that covers frames 1792-2047.
    EXPECT_EQ(framesUntilApplied, 2048);
    EXPECT_EQ(trimNow(), 3.0f);
    EXPECT_FALSE(p->changePending());
    EXPECT_TRUE(p->crossfading());
}

// A crossfade that ends inside a block hands over to the new chain on that very frame, so the
// result does not depend on how the host cuts the audio into blocks.
TEST(MasterVoiceProcessor, CrossfadeResultDoesNotDependOnTheBlockSize) {
    MasterVoiceParams louder = MasterVoiceParams::defaults();
    louder[S::trim] = 12.0f;
    louder[S::compThreshold] = -30.0f;
    auto render = [&](int block) {
        auto p = MasterVoiceProcessor::create();
        p->prepare(48000.0, block);
        p->setParams(louder); // 40 ms: 1920 frames, not a multiple of most block sizes
        Stereo s{voiceLike(12000, 3), voiceLike(12000, 4)};
        run(*p, s, block);
        return s;
    };
    const Stereo reference = render(64);
    for (int block : {256, 100, 7, 1})
        EXPECT_TRUE(sameBits(render(block), reference)) << "blocks of " << block;
}

TEST(MasterVoiceProcessor, ShortTransitionsStillCrossfadeOverOneMillisecond) {
    struct Case {
        float transitionMs;
        int frames;
        bool crossfadingAfter;
    };
    const Case cases[] = {
        {0.0f, 47, true}, {0.0f, 48, false}, {0.5f, 48, false}, {-10.0f, 47, true}, {2.0f, 95, true}, {2.0f, 96, false},
    };
    for (const auto& c : cases) {
        auto p = MasterVoiceProcessor::create();
        p->prepare(48000.0, 256);
        MasterVoiceParams b = MasterVoiceParams::defaults();
        b[S::transitionMs] = c.transitionMs;
        p->setParams(b);
        Stereo s{voiceLike(c.frames, 1), voiceLike(c.frames, 2)};
        run(*p, s, c.frames);
        EXPECT_EQ(p->crossfading(), c.crossfadingAfter) << c.transitionMs << " ms after " << c.frames;
    }
}

TEST(MasterVoiceProcessor, UnpreparedPassesThroughAndStoresTheBlock) {
    auto p = MasterVoiceProcessor::create();
    MasterVoiceParams b = MasterVoiceParams::defaults();
    b[S::trim] = 6.0f;
    p->setParams(b);
    Stereo s{voiceLike(1000, 1), voiceLike(1000, 2)};
    const Stereo original = s;
    run(*p, s);
    EXPECT_TRUE(sameBits(s, original));
    EXPECT_EQ(p->currentParams()[S::trim], 6.0f);
    EXPECT_FALSE(p->crossfading());
}

} // namespace
