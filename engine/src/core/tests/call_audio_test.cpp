// The engine's call step on a scripted call core: the call microphone reaches the core through
// the bridge, and the call's remote audio reaches the tracks that take the livestream mix. The
// bridge's pump runs on its own thread; the test drives the blocks and, between them, waits for
// the pump's next call into the core, with a generous deadline.

#include "core/daw_engine.h"
#include "engine_test_util.h"

#include "fake_call_core.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace daw {
namespace {

FakeCallCore& fakeCore() {
    void* handle = dlopen(QM_FAKE_CALL_CORE, RTLD_NOW | RTLD_NOLOAD);
    return *reinterpret_cast<FakeCallCore* (*)()>(dlsym(handle, "qm_fake_call_core"))();
}

struct CallRig {
    DawEngine engine{true};
    std::vector<float> in0 = std::vector<float>(256, 0.5f);
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
    CallRig() {
        setenv("QM_CALL_CORE_LIBRARY", QM_FAKE_CALL_CORE, 1);
        EXPECT_TRUE(test::startHeadless(engine, 256, 48000.0));
        engine.stop();
        std::string error;
        EXPECT_TRUE(engine.startCallAudioBridge(error)) << error;
        fakeCore().reset();
    }
    // Renders blocks until `done` holds; false after a minute without it.
    bool renderUntil(const std::function<bool()>& done) {
        const float* inputs[1] = {in0.data()};
        float* outputs[2] = {left.data(), right.data()};
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        FakeCallCore& core = fakeCore();
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            engine.render(inputs, outputs, 256);
            // The pump answers on its own thread: the next block follows its next call.
            std::unique_lock<std::mutex> lock(core.mutex);
            const std::uint64_t seen = core.activity;
            core.changed.wait_until(lock, until, [&] { return core.activity != seen; });
        }
        return true;
    }
};

TEST(EngineCallAudio, TheCallMicrophoneReachesTheCore) {
    CallRig rig;
    FakeCallCore& core = fakeCore();
    ASSERT_TRUE(rig.renderUntil([&] {
        std::lock_guard<std::mutex> lock(core.mutex);
        return core.captured.size() >= 960;
    }));
    std::lock_guard<std::mutex> lock(core.mutex);
    EXPECT_EQ(core.captured[100], 16384);
}

TEST(EngineCallAudio, RemoteAudioReachesAnArmedLivestreamMixTrack) {
    CallRig rig;
    rig.engine.setTrackInputSource(0, kInputLivestreamMix, 0);
    const auto tracks = rig.engine.tracksSnapshot();
    ASSERT_FALSE(tracks->tracks.empty());
    if (!tracks->tracks[0].armed) rig.engine.armTrack(0);
    ASSERT_TRUE(rig.renderUntil([&] { return rig.engine.trackLevel(0).levelDb() > -60.0f; }));
    rig.engine.stopCallAudioBridge();
    EXPECT_FALSE(rig.engine.callBridgeActive());
}

}  // namespace
}  // namespace daw
