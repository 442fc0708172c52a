#include "voicefx/engine/voice_fx_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace qm::voicefx::engine;

// Counts every allocation in this test program, so a test can show a path allocates nothing.
namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above uses malloc, so free is the matching release; GCC cannot see that
// once both are inlined into one caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::unique_ptr<VoiceFxEngine> preparedEngine(double rate = 48000.0) {
    auto e = std::make_unique<VoiceFxEngine>();
    e->prepare(rate, 4096, 8.0f, 1);
    return e;
}

// Every generator and seed the reseed command restarts, as raw words.
std::vector<std::uint32_t> generatorStates(const VoiceFxEngine& e) {
    std::vector<std::uint32_t> s = {
        e.grain.spawnRng.state, e.grain.objectRng.state, e.harmonizer.rng.state, e.freeze.rng.state, e.spectral.rng.state, e.shimmer.rng.state,
        e.modal.rng.state, e.strings.rng.state, e.saturation.rng.state, e.synth.rng.state,
        static_cast<std::uint32_t>(e.seed), static_cast<std::uint32_t>(e.vocoder.seed),
        static_cast<std::uint32_t>(e.convolution.seed)};
    s.insert(s.end(), e.texture.rng.begin(), e.texture.rng.end());
    for (float p : e.harmonizer.phases) {
        std::uint32_t w;
        std::memcpy(&w, &p, sizeof w);
        s.push_back(w);
    }
    return s;
}

}  // namespace

TEST(VoiceFxEnginePrepare, SizesForTheSampleRate) {
    const struct {
        double rate;
        std::size_t history, captureBuffer, echo, harmonizer, freezeRing, loop, window, stringLine, phrase;
        float reverbLine0, reverbLine1;
        int diffuser0, diffuser1;
    } cases[] = {
        {48000, 524288, 192016, 262144, 8192, 131072, 96002, 4800, 2048, 288016, 1087.0f, 1283.0f, 142, 107},
        {44100, 524288, 176416, 262144, 8192, 131072, 88202, 4410, 2048, 264616, 998.681f, 1178.756f, 130, 98},
    };
    for (const auto& c : cases) {
        const auto e = preparedEngine(c.rate);
        EXPECT_EQ(e->history.capacity(), c.history);
        EXPECT_EQ(e->captureRing.capacity(), c.history);
        EXPECT_EQ(e->grainSourceRing.capacity(), powerOfTwoAtLeast(4 * c.rate + 8, 1024));
        EXPECT_EQ(e->captures[1].buffers[0].size(), c.captureBuffer);
        EXPECT_EQ(e->echo.lines[3].size(), c.echo);
        EXPECT_EQ(e->harmonizer.ring.size(), c.harmonizer);
        EXPECT_EQ(e->freeze.ring.size(), c.freezeRing);
        EXPECT_EQ(e->freeze.segment.size(), c.loop);
        EXPECT_EQ(e->freeze.window.size(), c.window);
        EXPECT_EQ(e->strings.lineLength, c.stringLine);
        EXPECT_EQ(e->strings.lines.size(), 12 * c.stringLine);
        EXPECT_EQ(e->phraseReplay.buffer.size(), c.phrase);
        EXPECT_NEAR(e->lateReverb.lineLength[0], c.reverbLine0, 0.01f);
        EXPECT_NEAR(e->lateReverb.lineLength[1], c.reverbLine1, 0.01f);
        EXPECT_EQ(e->lateReverb.diffuserLength[0], c.diffuser0);
        EXPECT_EQ(e->lateReverb.diffuserLength[1], c.diffuser1);
        EXPECT_EQ(e->grain.windowTable[512], 1.0f);
        EXPECT_EQ(e->formant.centres[4], -1.0f);
        EXPECT_EQ(e->vocoder.bandCount, 16);
        EXPECT_NEAR(e->vocoder.centreHz[15], 7000.0f, 0.1f);
        EXPECT_EQ(e->pitchShifter.period, 480.0f);
        EXPECT_EQ(e->instrument.currentNote, 60.0f);
        EXPECT_EQ(e->formantTracker.decimation, 3);
        EXPECT_EQ(e->convolution.maxLength, static_cast<int>(1.2 * c.rate));
        for (const auto& slot : e->modulationSlots) EXPECT_NE(slot, nullptr);
        EXPECT_EQ(e->destinationMaps[2][127], -1);
        EXPECT_EQ(e->pendingSlot(), -1);
    }
}

TEST(VoiceFxEnginePrepare, ParametersStartAtTheirDefaultsWithTheirSmoothing) {
    auto e = preparedEngine();
    EXPECT_FLOAT_EQ(e->params[6].coefficient, static_cast<float>(1.0 - std::exp(-32.0 / 2400.0)));
    EXPECT_EQ(e->params[18].coefficient, 1.0f) << "harmVoices jumps";
    ASSERT_TRUE(e->queueParam(6, 150.0f));
    e->drainCommands();
    EXPECT_EQ(e->paramValues[6], 150.0f);

    const auto* firstSlot = e->modulationSlots[0].get();
    e->prepare(44100.0, 512, 8.0f, 3);
    EXPECT_EQ(e->sampleRate, 44100.0);
    EXPECT_EQ(e->captures[0].buffers[1].size(), 176416u);
    EXPECT_EQ(e->modulationSlots[0].get(), firstSlot) << "modulation objects stay in place";
    for (int i = 0; i < EngineParams::kCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(e->paramValues[k], EngineParams::at(i).defaultValue);
        EXPECT_EQ(e->params[k].current, EngineParams::at(i).defaultValue);
    }
    EXPECT_FLOAT_EQ(e->params[6].coefficient, static_cast<float>(1.0 - std::exp(-32.0 / (0.05 * 44100.0))));
}

TEST(VoiceFxEnginePrepare, FailedAllocationLeavesTheEngineUnprepared) {
    VoiceFxEngine e;
    EXPECT_FALSE(e.queueParam(0, 1.0f)) << "an unprepared engine refuses commands";
    EXPECT_FALSE(e.queueMacro(0, 1.0f));
    EXPECT_FALSE(e.queueCommand(1));
    EXPECT_THROW(e.prepare(1e13, 512, 8.0f, 1), std::bad_alloc);
    EXPECT_FALSE(e.prepared());
    EXPECT_FALSE(e.queueParam(0, 1.0f));
}

TEST(VoiceFxEngineCommands, ClampsAndRefuses) {
    auto e = preparedEngine();
    const struct {
        int index;
        float value, arrives;
    } params[] = {{78, 0.9f, 0.85f}, {113, 1.0f, 0.965f}, {34, NAN, 20.0f}, {0, -5.0f, 0.0f}, {146, 4.0f, 3.1415927f}};
    for (const auto& p : params) ASSERT_TRUE(e->queueParam(p.index, p.value));
    EXPECT_FALSE(e->queueParam(177, 0.0f));
    EXPECT_FALSE(e->queueParam(-1, 0.0f));
    EXPECT_FALSE(e->queueMacro(8, 0.5f));
    EXPECT_FALSE(e->queueMacro(-1, 0.5f));
    ASSERT_TRUE(e->queueMacro(2, 1.5f));
    ASSERT_TRUE(e->queueMacro(5, NAN));
    e->drainCommands();
    for (const auto& p : params) EXPECT_EQ(e->paramValues[static_cast<std::size_t>(p.index)], p.arrives) << p.index;
    EXPECT_EQ(e->macroValues[2], 1.0f);
    EXPECT_EQ(e->macroValues[5], 0.0f);
    EXPECT_EQ(e->macroChanged, (1u << 2) | (1u << 5));
}

TEST(VoiceFxEngineCommands, FullRingRefusesAndOneDrainAppliesAllInOrder) {
    auto e = preparedEngine();
    std::array<float, 3> last{};
    for (int k = 0; k < 511; ++k) {
        const int index = 1 + k % 3;  // dryMute, dryPan, grainLevel
        const float value = static_cast<float>(k % 97) / 100.0f;
        ASSERT_TRUE(e->queueParam(index, value)) << k;
        last[static_cast<std::size_t>(index - 1)] = value;
    }
    EXPECT_FALSE(e->queueParam(1, 0.5f));
    EXPECT_FALSE(e->queueCommand(3));
    EXPECT_EQ(e->resyncCount(), 1u) << "one resync for the run of refusals";
    e->drainCommands();
    // The refused changes arrive with the snapshot that follows the ring's entries.
    EXPECT_EQ(e->paramValues[1], 0.5f);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(e->paramValues[static_cast<std::size_t>(i + 1)], last[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e->seed, 3);
    EXPECT_EQ(e->snapshotsAdopted.load(), 1u);
    EXPECT_TRUE(e->queueParam(1, 0.25f)) << "room again after the drain";
    e->drainCommands();
    EXPECT_EQ(e->paramValues[1], 0.25f);
}

TEST(VoiceFxEngineCommands, PendingModulationSlotIsAdoptedAtTheNextDrain) {
    auto e = preparedEngine();
    const auto state = std::make_unique<ModulationState>();
    ASSERT_TRUE(ModulationMatrix::bindDestinations(*e, *state));
    const int pending = e->pendingSlot();
    ASSERT_GE(pending, 0);
    e->drainCommands();
    EXPECT_EQ(e->activeSlot, pending);
    EXPECT_EQ(e->publishedSlot.load(), pending);
    EXPECT_EQ(e->pendingSlot(), -1);
    ModulationMatrix::disable(*e);
    EXPECT_EQ(e->pendingSlot(), VoiceFxEngine::kModulationOff);
    e->drainCommands();
    EXPECT_EQ(e->activeSlot, -1);
    EXPECT_EQ(e->publishedSlot.load(), -1);
    EXPECT_EQ(e->pendingSlot(), -1);
}

TEST(VoiceFxEngineQuality, RequestedLevelSetsCapsAndGates) {
    VoiceFxEngine e;
    e.qualityLevel.store(2);
    e.prepare(48000.0, 512, 8.0f, 1);
    EXPECT_EQ(e.grain.maxGrains, 24);
    EXPECT_EQ(e.harmonizer.voiceCap, 2);
    EXPECT_FALSE(e.featureGates[0]);
    e.history.samples[5] = 0.25f;
    e.qualityLevel.store(0);
    e.applyQuality();
    EXPECT_EQ(e.grain.maxGrains, 128);
    EXPECT_EQ(e.harmonizer.voiceCap, 5);
    EXPECT_TRUE(e.featureGates[4]);
    EXPECT_EQ(e.history.samples[5], 0.25f) << "a quality change clears no audio";
    e.qualityLevel.store(1);
    e.applyQuality();
    EXPECT_EQ(e.grain.maxGrains, 64);
    EXPECT_EQ(e.harmonizer.voiceCap, 4);
    EXPECT_EQ(e.modal.modeCap, 12);
}

TEST(VoiceFxEngineReseed, SameCommandsGiveIdenticalGenerators) {
    auto a = preparedEngine();
    auto b = preparedEngine();
    EXPECT_EQ(generatorStates(*a), generatorStates(*b));
    for (auto* e : {a.get(), b.get()}) {
        e->queueParam(6, 50.0f);
        e->queueCommand(1234);
        e->queueMacro(1, 0.5f);
        e->drainCommands();
    }
    const auto afterReseed = generatorStates(*a);
    EXPECT_EQ(afterReseed, generatorStates(*b));
    EXPECT_EQ(a->grain.spawnRng.state, 1234u);
    EXPECT_EQ(a->grain.objectRng.state, 77u - 1234u * 1640531535u);
    EXPECT_EQ(a->paramValues[6], 50.0f) << "a reseed leaves parameters alone";

    // Running generators and audio forward, then the same reseed restarts every generator at the
    // same point and leaves the blocks it does not name untouched.
    a->grain.objectRng.next();
    a->harmonizer.rng.next();
    a->synth.rng.next();
    a->texture.rng[0] = 99;
    a->history.samples[7] = 0.5f;
    a->queueCommand(1234);
    a->drainCommands();
    EXPECT_EQ(generatorStates(*a), afterReseed);
    EXPECT_EQ(a->history.samples[7], 0.5f);
    EXPECT_EQ(a->freeze.rng.state, 1u + 505u) << "freeze restarts from its prepared seed";
}

TEST(VoiceFxEngineRealTime, QueueAndDrainAllocateNothing) {
    auto e = preparedEngine();
    ASSERT_TRUE(ModulationMatrix::bindDestinations(*e, *std::make_unique<ModulationState>()));
    const long before = gAllocations.load();
    for (int k = 0; k < 200; ++k) {
        e->queueParam(k % EngineParams::kCount, 0.5f);
        e->queueMacro(k % 8, 0.25f);
    }
    e->queueCommand(77);
    e->drainCommands();
    e->qualityLevel.store(2);
    e->applyQuality();
    EXPECT_EQ(gAllocations.load(), before);
}
