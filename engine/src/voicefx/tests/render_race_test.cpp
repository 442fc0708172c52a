// A control thread queues values (past a full ring, so snapshots follow), publishes samples and
// zones, places and requests captures and changes quality, mute mask and bypass while an audio
// thread renders: ThreadSanitizer sees no race and every change arrives.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/voice_fx_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace qm::voicefx::engine;

TEST(RenderRace, ControlThreadChangesEverythingWhileTheAudioThreadRenders) {
    auto engine = std::make_unique<VoiceFxEngine>();
    engine->prepare(48000.0, 128, 2.0f, 1);
    for (const char* name : {"harmLevel", "dlyLevel", "freezeLevel", "satLevel", "vsLevel"})
        ASSERT_TRUE(engine->queueParam(EngineParams::findExact(name), 0.5f));
    ASSERT_TRUE(engine->queueParam(EngineParams::findExact("texSlotSrc"), 1.0f));

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> in(128), l(128), r(128);
        NoiseGen g{5};
        while (!done.load(std::memory_order_acquire)) {
            for (auto& v : in) v = 0.3f * g.bipolar();
            engine->renderBlock(in.data(), l.data(), r.data(), 128);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    const int dryPan = EngineParams::findExact("dryPan");
    const std::vector<float> take(4800, 0.2f);
    for (int k = 0; k < 400; ++k) {
        for (int q = 0; q < 64; ++q) engine->queueParam(dryPan, static_cast<float>((k + q) % 20) / 20.0f - 0.5f);
        engine->queueMacro(k % 8, 0.5f);
        engine->publishSourceSample(k % 3, SampleBuffer::make(std::vector<float>(256, 0.1f), {}));
        auto zones = std::make_unique<ZoneSet>();
        zones->add(std::vector<float>(256, 0.1f), {}, 60.0f + static_cast<float>(k % 12), 48000.0f);
        engine->publishZoneSet(std::move(zones));
        if (k % 5 == 0) engine->clearSource(k % 4);
        engine->publishCapture(1, take.data(), static_cast<int>(take.size()));
        engine->requestCapture(k % 2, 0.25f);
        engine->qualityLevel.store(k % 3);
        engine->layerMuteMask.store(k % 7 == 0 ? 4 : 0);
        engine->bypass.store(k % 50 == 49 ? 1 : 0);
        (void)engine->feature(18);
        VoiceEvent event;
        while (engine->popHostEvent(event)) {
        }
        std::this_thread::yield();
    }
    // The last value queued arrives, through the ring or a snapshot.
    const float last = static_cast<float>((399 + 63) % 20) / 20.0f - 0.5f;
    engine->bypass.store(0);
    const long seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(engine->paramValues[static_cast<std::size_t>(dryPan)], last);
    engine->freeRetiredSources();
}
