// The whole engine at 48 kHz in blocks of 128: mix, bypass, sub-blocks, quality, latency, the
// runaway guard, voice features, the hand-over of loaded material, the captures and the real-time
// rules of the render.

#include "allocation_counter.h"

#include "voicefx/engine/analysis_feed.h"
#include "voicefx/engine/voice_fx_engine.h"

#include "base/qmlog.h"
#include "dsp/voice_analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <string>
#include <vector>

using namespace qm::voicefx::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

int param(const char* name) {
    const int i = EngineParams::findExact(name);
    EXPECT_GE(i, 0) << name;
    return i;
}

struct Out {
    std::vector<float> left, right;
};

struct Engine {
    std::unique_ptr<VoiceFxEngine> e = std::make_unique<VoiceFxEngine>();

    explicit Engine(int seed = 1, int quality = 0) {
        e->qualityLevel.store(quality);
        e->prepare(kRate, kBlock, 8.0f, seed);
    }
    VoiceFxEngine* operator->() { return e.get(); }

    void set(const char* name, float value) { ASSERT_TRUE(e->queueParam(param(name), value)) << name; }

    // Every layer's level at the value (the grain cloud's default is 0.5, the others' 0).
    void layersOn(float level = 1.0f) {
        for (const char* name : {"grainLevel", "harmLevel", "dlyLevel", "spcLevel", "texLevel", "freezeLevel", "spectralLevel", "shimLevel",
                                 "formLevel", "vocLevel", "mdlLevel", "strgLevel", "satLevel", "vsLevel", "psLevel"})
            set(name, level);
    }
    void layersOff() { layersOn(0.0f); }

    // Renders the input in blocks of `block` frames; the stems, when given, cover the whole input.
    Out render(const std::vector<float>& input, int block = kBlock, const RenderStems* stems = nullptr) {
        Out o{std::vector<float>(input.size()), std::vector<float>(input.size())};
        for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - at));
            RenderStems part;
            if (stems) {
                for (std::size_t k = 0; k < part.layerStems.size(); ++k)
                    part.layerStems[k] = stems->layerStems[k] ? stems->layerStems[k] + at : nullptr;
                for (std::size_t k = 0; k < part.objectStems.size(); ++k)
                    part.objectStems[k] = stems->objectStems[k] ? stems->objectStems[k] + at : nullptr;
            }
            e->renderBlock(input.data() + at, o.left.data() + at, o.right.data() + at, n, stems ? &part : nullptr);
        }
        return o;
    }
};

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude) {
    NoiseGen g{seed};
    std::vector<float> x(n);
    for (auto& v : x) v = amplitude * g.bipolar();
    return x;
}

std::vector<float> sine(double hz, std::size_t n, float amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / kRate));
    return x;
}

struct FakeFeatures final : VoiceFeatures {
    VoiceFeatureFrame frame;
    bool read(VoiceFeatureFrame& out) override {
        out = frame;
        return true;
    }
};

}  // namespace

TEST(VoiceFxRenderMix, SettledPathsAndTheClip) {
    const auto input = sine(330.0, 9600, 0.7f);
    const struct {
        const char* name;
        float value;
        float left, right;  // the output as a multiple of the input
    } cases[] = {{"dryPan", 0.0f, 1.0f, 1.0f}, {"dryPan", 1.0f, 0.0f, 1.0f}, {"dryPan", -0.5f, 1.0f, 0.5f}, {"wetLevel", 0.0f, 0.0f, 0.0f},
                 {"dryMute", 1.0f, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        Engine e;
        e.layersOff();
        e.set(c.name, c.value);
        e.render(constant(24000, 0.0f));  // half a second to settle every glide
        const Out o = e.render(input);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(o.left[i], c.left * input[i]) << c.name << ' ' << c.value << " at " << i;
            ASSERT_EQ(o.right[i], c.right * input[i]) << c.name << ' ' << c.value << " at " << i;
        }
    }
    Engine e;
    e.layersOff();
    e.render(constant(24000, 0.0f));
    const Out o = e.render(constant(256, 1.0f));
    EXPECT_FLOAT_EQ(o.left.back(), 0.7f + 0.19125092f * std::tanh(0.3f * 5.228733f));
    EXPECT_NEAR(o.left.back(), 0.87534f, 1e-5f);
}

TEST(VoiceFxRenderMix, WithStemsTheMainOutputsCarryTheDryPath) {
    Engine e;
    e.layersOff();
    e.set("satLevel", 1.0f);
    e.render(constant(24000, 0.0f));
    const auto input = sine(330.0, 4800, 0.5f);
    std::vector<float> room(input.size()), grain(input.size(), 5.0f);
    RenderStems stems;
    stems.layerStems[3] = room.data();
    stems.layerStems[0] = grain.data();
    const Out o = e.render(input, kBlock, &stems);
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(o.left[i], input[i]) << i;
        ASSERT_EQ(o.right[i], input[i]) << i;
    }
    float loudest = 0.0f;
    for (float v : room) loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.1f) << "the saturation joins the big room";
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(grain[i], 0.0f) << "the grain cloud is at level 0, at " << i;
}

TEST(VoiceFxRenderBypass, FadesOverTwentyMillisecondsThenCopiesAndZeroesStems) {
    Engine e;
    e.set("dryLevel", 0.0f);
    e.layersOff();
    e.render(constant(24000, 0.0f));
    e->bypass.store(1);
    const auto input = noise(1280, 3, 0.5f);
    const Out fading = e.render(input);
    // The input share rises as sin(fade x pi/2) while the processed path (silent here) falls.
    EXPECT_NEAR(fading.left[479], std::sin(480.0f / 960.0f * 1.5707963f) * input[479], 1e-5f);
    EXPECT_EQ(fading.left[959], input[959]);
    EXPECT_EQ(e->bypassFade, 1.0f);

    std::vector<float> stem(256, 7.0f), object(256, 7.0f);
    RenderStems stems;
    stems.layerStems[3] = stem.data();
    stems.objectStems.fill(object.data());
    const auto next = noise(256, 4, 0.9f);
    const Out bypassed = e.render(next, 256, &stems);
    EXPECT_EQ(bypassed.left, next);
    EXPECT_EQ(bypassed.right, next);
    EXPECT_EQ(stem, std::vector<float>(256, 0.0f));
    EXPECT_EQ(object, std::vector<float>(256, 0.0f));
}

TEST(VoiceFxRenderBlocks, ThirtyThreeFramesRunAsThirtyTwoAndOne) {
    Engine e;
    e.layersOff();
    e.render(constant(24000, 0.0f));
    e.set("dryLevel", 0.0f);
    const Out o = e.render(constant(33, 0.5f), 33);
    const float c = e->params[static_cast<std::size_t>(param("dryLevel"))].coefficient;
    const float first = 1.0f - c, second = first - first * c;
    EXPECT_FLOAT_EQ(o.left[31], 0.5f * first);
    EXPECT_FLOAT_EQ(o.left[32], 0.5f * second) << "the one-sample sub-block ends at its target";
}

TEST(VoiceFxRenderBlocks, MuteMaskAndQualityGates) {
    const auto input = noise(24000, 11, 0.3f);
    {
        // Bit 0 does not touch the grain cloud; bit 2 ramps the echo out within one sub-block.
        Engine e;
        e.layersOff();
        e.set("grainLevel", 1.0f);
        e.set("dlyLevel", 1.0f);
        e.render(input);
        EXPECT_TRUE(e->layerAwake[2]);
        e->layerMuteMask.store(1 | 4);
        std::vector<float> grainStem(64), echoStem(64);
        RenderStems stems;
        stems.layerStems[0] = grainStem.data();
        stems.layerStems[2] = echoStem.data();
        e.render(std::vector<float>(input.begin(), input.begin() + 64), 64, &stems);
        float grain = 0.0f;
        for (float v : grainStem) grain = std::max(grain, std::fabs(v));
        EXPECT_GT(grain, 0.0f);
        for (int j = 31; j < 64; ++j) EXPECT_EQ(echoStem[static_cast<std::size_t>(j)], 0.0f) << j;
        EXPECT_FALSE(e->layerAwake[2]) << "asleep from the next sub-block";
    }
    {
        Engine e(1, 2);
        e.layersOn();
        e.render(input);
        for (int k = 1; k < VoiceFxEngine::kLayers; ++k) {
            const bool gated = k == 3 || k == 6 || k == 7 || k == 9 || k == 10 || k == 11;
            EXPECT_EQ(e->layerAwake[static_cast<std::size_t>(k)], !gated) << k;
        }
    }
    // The harmonizer's voices never pass the quality's cap, whatever harmVoices says.
    for (const auto& [quality, voices] : {std::pair{0, 5}, std::pair{1, 4}, std::pair{2, 2}}) {
        Engine e(1, quality);
        e.set("harmVoices", 5.0f);
        e.render(constant(64, 0.0f));
        EXPECT_EQ(harmonySettings(ParamValues(e->paramValues.data(), EngineParams::kCount), e->harmonizer.voiceCap, -1.0f).voices, voices);
    }
}

TEST(VoiceFxRenderLatency, AwakeLayersAddTheirDelays) {
    Engine none;
    none.render(constant(256, 0.1f));
    EXPECT_EQ(none->latencySamples.load(), 0);
    EXPECT_EQ(none->feature(18), 0.0f);

    Engine all;
    all.set("spectralLevel", 1.0f);
    all.set("shimLevel", 1.0f);
    all.set("psLevel", 1.0f);
    all.render(constant(256, 0.1f));
    EXPECT_EQ(all->latencySamples.load(), 2704);
    EXPECT_EQ(all->feature(18), 2704.0f);
}

TEST(VoiceFxRenderGuard, AHeldFreezeOnSilenceIsTurnedDownAndRecovers) {
    Engine e;
    e.layersOff();
    e.set("freezeLevel", 1.5f);
    e.set("dryLevel", 0.0f);
    e.render(noise(48000, 5, 0.9f));
    e.set("freezeHold", 1.0f);
    const auto silence = constant(kBlock, 0.0f);
    std::vector<float> l(kBlock), r(kBlock);
    const auto run = [&](double seconds) {
        for (int b = 0; b < static_cast<int>(seconds * kRate / kBlock); ++b) e->renderBlock(silence.data(), l.data(), r.data(), kBlock);
    };
    run(1.0);
    EXPECT_GE(e->outputPower, 0.1f) << "the frozen voice keeps the output loud";
    EXPECT_EQ(e->runawayGain, 1.0f);
    run(2.5);  // beyond 3 s of a loud output over silence
    run(1.5);
    EXPECT_LT(e->runawayGain, 0.2f);
    EXPECT_EQ(e->feature(19), e->runawayGain);
    e.set("freezeHold", 0.0f);
    run(2.0);
    EXPECT_GT(e->runawayGain, 0.8f) << "the gain returns once the output falls silent";
}

TEST(VoiceFxRenderFeatures, FrameHintsAndRepeatability) {
    Engine e;
    FakeFeatures fake;
    fake.frame.pitchHz = 220.0f;
    fake.frame.voicingState = 2;
    fake.frame.voiced = 1;
    fake.frame.note = 57.0f;
    e->featureSource = &fake;
    e.render(constant(256, 0.1f));
    EXPECT_EQ(e->feature(0), 220.0f);
    EXPECT_EQ(e->feature(8), 2.0f);
    EXPECT_EQ(e->feature(29), 57.0f);

    Engine bare;
    bare->renderBlock(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(bare->feature(19), 1.0f) << "an empty block still writes the record";
    bare.render(constant(256, 0.1f));
    const auto& a = bare->voiceAnalysis;
    EXPECT_EQ((std::array<float, 4>{a.pitchHz, a.pitchConfidence, a.fry, a.feedLevel}), (std::array<float, 4>{0.0f, -1.0f, 0.0f, -1.0f}));

    qm::voicefx::host::AnalysisFeed feed;
    VoiceFeatureFrame untouched;
    untouched.pitchHz = 123.0f;
    EXPECT_FALSE(feed.read(untouched));
    EXPECT_EQ(untouched.pitchHz, 123.0f);
    // Attached to an analyser that heard a steady 220 Hz voice.
    auto analyser = std::make_unique<qm::VoiceAnalyser>();
    analyser->prepare(kRate);
    const auto tone = sine(220.0, 24000, 0.3f);
    analyser->analyse(tone.data(), static_cast<int>(tone.size()));
    feed.attach(analyser.get());
    VoiceFeatureFrame heard;
    ASSERT_TRUE(feed.read(heard));
    EXPECT_NEAR(heard.pitchHz, 220.0f, 2.0f);
    EXPECT_EQ(heard.voicingState, 2);
    EXPECT_EQ(heard.voiced, 1);
    EXPECT_NEAR(heard.note, 57.0f, 0.2f);

    // Equal seeds, settings and input: identical blocks, every layer sounding.
    const auto input = noise(24000, 21, 0.5f);
    Out outs[2];
    for (auto& o : outs) {
        Engine s(17);
        s.layersOn(0.5f);
        s.set("freezeHold", 1.0f);
        o = s.render(input);
    }
    EXPECT_EQ(outs[0].left, outs[1].left);
    EXPECT_EQ(outs[0].right, outs[1].right);
}

TEST(VoiceFxRenderGuard, ValuesThatAreNotFiniteNeverLeaveTheEngine) {
    Engine e;
    auto input = noise(256, 8, 0.3f);
    input[40] = NAN;
    input[41] = INFINITY;
    const Out o = e.render(input);
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_TRUE(std::isfinite(o.left[i]) && std::isfinite(o.right[i])) << i;
    EXPECT_EQ(o.left[40], 0.0f);
    EXPECT_GE(e->nonFiniteSamples.load(), 4u);
    EXPECT_GE(e->nonFiniteMeters.load(), 1u);
    EXPECT_TRUE(std::isfinite(e->inputPower) && std::isfinite(e->outputPower)) << "the guard keeps measuring";
    bool output = false, meter = false;
    VoiceEvent event;
    while (e->popHostEvent(event)) {
        output |= event.type == NonFiniteOutput && event.value >= 4.0f;
        meter |= event.type == NonFiniteMeter;
    }
    EXPECT_TRUE(output);
    EXPECT_TRUE(meter);
}

TEST(VoiceFxRenderHandOver, MaterialIsAdoptedAtABlockStart) {
    VoiceFxEngine unprepared;
    EXPECT_FALSE(unprepared.publishSourceSample(VoiceFxEngine::ImpulseSource, SampleBuffer::make({1.0f}, {})));
    EXPECT_FALSE(unprepared.publishZoneSet(std::make_unique<ZoneSet>()));

    Engine e;
    e->takeSources();
    EXPECT_EQ(e->currentSample(VoiceFxEngine::ImpulseSource), nullptr) << "nothing published: nothing changes";
    EXPECT_FALSE(e->impulseChanged);

    ASSERT_TRUE(e->publishSourceSample(VoiceFxEngine::ImpulseSource, SampleBuffer::make({1.0f, 0.5f}, {})));
    e->takeSources();
    ASSERT_NE(e->currentSample(VoiceFxEngine::ImpulseSource), nullptr);
    EXPECT_EQ(e->currentSample(VoiceFxEngine::ImpulseSource)->frames, 2);
    EXPECT_TRUE(e->impulseChanged);
    e->impulseChanged = false;
    e->takeSources();
    EXPECT_FALSE(e->impulseChanged) << "once per adoption";

    e->instrument.voices[0].zone = 3;
    e->instrument.voices[1].zone = 1;
    auto zones = std::make_unique<ZoneSet>();
    ASSERT_TRUE(zones->add({0.1f, 0.2f}, {}, 60.0f, 48000.0f));
    const ZoneSet* raw = zones.get();
    ASSERT_TRUE(e->publishZoneSet(std::move(zones)));
    e->takeSources();
    EXPECT_EQ(e->currentZones(), raw);
    EXPECT_EQ(e->instrument.zones, raw);
    EXPECT_EQ(e->instrument.voices[0].zone, -1);
    EXPECT_EQ(e->instrument.voices[1].zone, -1);

    ASSERT_TRUE(e->clearSource(VoiceFxEngine::GrainSource));
    e->takeSources();
    EXPECT_EQ(e->currentSample(VoiceFxEngine::GrainSource)->frames, 0);
}

TEST(VoiceFxRenderHandOver, AFullRetiredListDelaysAdoption) {
    ResourceSlot<SampleBuffer> slot;
    for (auto& r : slot.retired) r.store(new SampleBuffer);
    slot.pending.store(new SampleBuffer);
    EXPECT_FALSE(slot.take());
    EXPECT_NE(slot.pending.load(), nullptr) << "neither taken nor lost";
    EXPECT_EQ(slot.current, nullptr);
    slot.freeRetired();
    EXPECT_TRUE(slot.take());
    EXPECT_EQ(slot.pending.load(), nullptr);
    EXPECT_NE(slot.current, nullptr);
}

TEST(VoiceFxRenderCaptures, SlotsPublishClearAndCapture) {
    Engine e;
    const std::vector<float> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto& slot = e->captures[1];
    const int front = slot.front.load();
    ASSERT_TRUE(e->publishCapture(1, ten.data(), 10));
    EXPECT_EQ(slot.count.load(), 10);
    EXPECT_EQ(slot.generation.load(), 1);
    EXPECT_NE(slot.front.load(), front);
    ASSERT_TRUE(e->publishCapture(1, ten.data(), 10));
    EXPECT_EQ(slot.front.load(), front) << "a second publish flips back";
    std::vector<float> read{99.0f};
    EXPECT_EQ(e->readCapture(1, read), 10);
    EXPECT_EQ(read, ten);
    EXPECT_EQ(e->readCapture(0, read), 0) << "never published";
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(e->readCapture(2, read), 0);

    VoiceFxEngine unprepared;
    for (const auto& [s, samples, n] : {std::tuple{2, ten.data(), 10}, std::tuple{-1, ten.data(), 10}, std::tuple{0, static_cast<const float*>(nullptr), 10},
                                        std::tuple{0, ten.data(), 0}})
        EXPECT_FALSE(e->publishCapture(s, samples, n)) << s << ' ' << n;
    EXPECT_FALSE(unprepared.publishCapture(0, ten.data(), 10));
    EXPECT_FALSE(unprepared.captureInput(0, 1.0f));

    e->clearCapture(5);
    EXPECT_EQ(e->readCapture(1, read), 10);
    e->clearCapture(1);
    EXPECT_EQ(e->readCapture(1, read), 0);

    EXPECT_TRUE(e->captureInput(0, 10.0f));
    EXPECT_EQ(e->captures[0].count.load(), 192016);
    e->captures[0].busy.store(1);
    EXPECT_FALSE(e->captureInput(0, 1.0f)) << "a busy slot refuses";
    e->captures[0].busy.store(0);

    // A request is served at the next sub-block with the newest input.
    e.render(constant(256, 0.25f));
    ASSERT_TRUE(e->requestCapture(1, 0.5f));
    e.render(constant(32, 0.0f));
    EXPECT_EQ(e->captureRequest.slot.load(), -1);
    EXPECT_EQ(e->readCapture(1, read), 24000);
    EXPECT_EQ(read.back(), 0.25f);
}

TEST(VoiceFxRenderCaptures, PhraseCaptureTrimsAndKeepsShortOnesOut) {
    HistoryRing ring;
    ring.prepare(kRate, 8.0f);
    PhraseReplay replay;
    replay.prepare(kRate);
    const auto write = [&ring](const std::vector<float>& x) {
        for (float v : x) ring.samples[ring.writeCount++ & ring.mask] = v;
    };
    // 0.2 s quiet, then 0.6 s of voice whose edges sit below 3 % of its peak, then 0.3 s quiet.
    write(constant(9600, 0.001f));
    std::vector<float> voice = sine(200.0, 28800, 0.8f);
    voice.front() = 0.01f;
    voice.back() = 0.01f;
    write(voice);
    write(constant(14400, 0.0f));
    replay.requestedSec = 1.0f;
    replay.requested = true;
    replay.capture(ring, kRate);
    EXPECT_FALSE(replay.requested);
    EXPECT_EQ(replay.examined, 69600) << "1.45 s of history";
    EXPECT_EQ(replay.position, 0);
    EXPECT_LE(replay.length, 28800 - 2);
    EXPECT_GT(replay.length, 28000);
    EXPECT_GE(std::fabs(replay.buffer[0]), 0.03f * 0.8f - 1e-3f);

    // A phrase that trims to under 0.2 s keeps the previous one.
    const int previous = replay.length;
    write(constant(48000, 0.0f));
    write(sine(200.0, 4800, 0.8f));
    write(constant(14400, 0.0f));
    replay.requestedSec = 0.5f;
    replay.capture(ring, kRate);
    EXPECT_EQ(replay.length, previous);
    replay.requestedSec = 0.2f;
    replay.examined = 0;
    replay.capture(ring, kRate);
    EXPECT_EQ(replay.examined, 0) << "below 0.25 s nothing is examined";
}

TEST(VoiceFxRenderRealTime, ABlockNeitherAllocatesNorLogs) {
    int lines = 0;
    qmlog::setSink([&lines](int, const std::string&) { ++lines; });
    Engine e;
    e.layersOn();
    e.set("freezeHold", 1.0f);
    e.set("spcMode", 1.0f);
    FakeFeatures fake;
    fake.frame.pitchHz = 180.0f;
    fake.frame.voiced = 1;
    fake.frame.voicingState = 2;
    e->featureSource = &fake;
    e.set("grainSlotSrc", 1.0f);
    e.set("vsSlotSrc", 1.0f);
    ASSERT_TRUE(e->publishSourceSample(VoiceFxEngine::GrainSource, SampleBuffer::make(std::vector<float>(4800, 0.1f), {})));
    auto zones = std::make_unique<ZoneSet>();
    ASSERT_TRUE(zones->add(std::vector<float>(4800, 0.2f), {}, 57.0f, 48000.0f));
    ASSERT_TRUE(e->publishZoneSet(std::move(zones)));
    ASSERT_TRUE(e->requestCapture(0, 0.5f));
    const auto input = noise(kBlock, 9, 0.5f);
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<std::vector<float>> stemBuffers(21, std::vector<float>(kBlock));
    RenderStems stems;
    for (int i = 0; i < 5; ++i) stems.layerStems[static_cast<std::size_t>(i)] = stemBuffers[static_cast<std::size_t>(i)].data();
    for (int i = 0; i < 16; ++i) stems.objectStems[static_cast<std::size_t>(i)] = stemBuffers[static_cast<std::size_t>(5 + i)].data();
#if defined(__SSE__)
    const unsigned callerMode = _mm_getcsr() & ~0x8040u;  // flush-to-zero and denormals-are-zero off
    _mm_setcsr(callerMode);
#endif
    qm::voicefx::test::allocations = 0;
    qm::voicefx::test::countingThisThread = true;
    for (int b = 0; b < 400; ++b) e->renderBlock(input.data(), l.data(), r.data(), kBlock, b % 2 ? &stems : nullptr);
    qm::voicefx::test::countingThisThread = false;
#if defined(__SSE__)
    EXPECT_EQ(_mm_getcsr(), callerMode) << "the caller's floating-point mode comes back";
#endif
    qmlog::setSink({});
    EXPECT_EQ(qm::voicefx::test::allocations.load(), 0);
    EXPECT_EQ(lines, 0);
}
