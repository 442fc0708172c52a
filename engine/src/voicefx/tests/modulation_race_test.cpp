// The control side installs modulation programs in a loop while an audio thread adopts and
// evaluates them: ThreadSanitizer sees no race, every adopted program is whole, and the audio
// thread allocates nothing.

#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/voice_fx_engine.h"
#include "voicefx/tests/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace qm::voicefx::engine;

namespace alloc = qm::voicefx::test;

TEST(ModulationRace, InstallsWhileTheAudioThreadAdoptsAndEvaluates) {
    auto engine = std::make_unique<VoiceFxEngine>();
    engine->prepare(48000.0, 512, 2.0f, 1);
    auto state = std::make_unique<ModulationState>();
    std::string error;
    ASSERT_TRUE(ModulationMatrix::fromJson(
        R"({"nExt":4,"dest":[{"name":"grainDensity","tauMs":0},{"name":"dlyLevel","tauMs":0}],
            "routes":[{"src":0,"dst":0},{"src":4,"dst":1},{"src":1,"dst":256}],
            "lfo":[{"enabled":true,"rateHz":3}],"seq":[{"enabled":true,"values":[1,0,1,0,1,0,1,0]}]})",
        *state, &error))
        << error;

    constexpr int kInstalls = 3000;
    std::atomic<bool> done{false};
    std::atomic<long> adoptions{0}, torn{0}, evaluations{0};
    std::thread audio([&] {
        alloc::countingThisThread = true;
        const float features[4] = {0.5f, 0.25f, 0.0f, 1.0f};
        float out[ModulationState::kMaxDestinations];
        int last = -2;
        while (!done.load(std::memory_order_acquire)) {
            engine->drainCommands();
            if (engine->activeSlot != last) {
                last = engine->activeSlot;
                adoptions.fetch_add(1, std::memory_order_relaxed);
            }
            if (engine->activeSlot < 0) continue;
            auto& m = *engine->modulationSlots[static_cast<std::size_t>(engine->activeSlot)];
            // Every install writes its number into the seed and both destinations' bases.
            const auto& s = m.state;
            if (!m.valid || s.destinations[0].base != static_cast<float>(s.seed) || s.destinations[1].base != static_cast<float>(s.seed))
                torn.fetch_add(1, std::memory_order_relaxed);
            if (m.process({features, 4}, out)) evaluations.fetch_add(1, std::memory_order_relaxed);
        }
        alloc::countingThisThread = false;
    });
    for (int k = 1; k <= kInstalls; ++k) {
        state->seed = k;
        state->destinations[0].base = state->destinations[1].base = static_cast<float>(k);
        if (k % 97 == 0)
            ModulationMatrix::disable(*engine);
        else
            ASSERT_TRUE(ModulationMatrix::bindDestinations(*engine, *state));
        if (k % 64 == 0) std::this_thread::yield();
    }
    // The last program is adopted before the audio thread stops.
    while (engine->publishedSlot.load(std::memory_order_acquire) < 0 || engine->pendingSlot() != -1) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(alloc::allocations.load(), 0);
    EXPECT_GT(adoptions.load(), 1);
    EXPECT_GT(evaluations.load(), 0);
    EXPECT_EQ(engine->modulationSlots[static_cast<std::size_t>(engine->activeSlot)]->state.seed, kInstalls);
}
