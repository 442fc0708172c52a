// Control threads publish scenes, call every setter and swap inserts while an audio thread runs
// the node's blocks with the spatial stage on: ThreadSanitizer sees no race and the last scene
// arrives.

#include "voicefx/engine/engine_params.h"
#include "voicefx/host/voice_fx_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace qm::voicefx;

namespace {
class HalvingInsert final : public host::LayerInsert {
public:
    void process(const float* const* in, float* const* out, std::int32_t frames) override {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) out[c][i] = 0.5f * in[c][i];
    }
    bool faulted() const override { return false; }
};
}  // namespace

TEST(VoiceFxNodeRace, SettersScenesAndInsertsRaceTheAudioThread) {
    auto node = std::make_unique<host::VoiceFxNode>();
    node->prepare(48000.0, 64);
    engine::JsonValue scene;
    ASSERT_TRUE(engine::JsonValue::parse(R"({"on":true,"headphones":true,"objects":[{"motion":{"type":"orbit"}}]})", scene));
    node->loadSpatialScene(scene);
    node->enabled.store(1);

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(64), r(64);
        float* channels[2] = {l.data(), r.data()};
        const daw::ChannelView view{channels, 2};
        while (!done.load(std::memory_order_acquire)) {
            for (int i = 0; i < 64; ++i) l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i % 7);
            if (node->isActive(true, 64)) node->process(view, view, 64);
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) {
            node->setMacro(i % 6, 0.01f * static_cast<float>(i % 100));
            node->setFreezeHold(i % 2 == 0);
            node->setQualityMode(i % 3);
            float a = 0, e = 0, d = 0;
            node->layerMeters(i % 5, a, e, d);
            node->inserts.install(i % 5, std::make_shared<HalvingInsert>());
            node->inserts.setBypassed((i + 1) % 5, i % 3 == 0);
            node->inserts.freeRetired();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        node->setLayerParam(i % 5, i % 3, 0.001f * static_cast<float>(i % 1000));
        if (i % 50 == 0) node->loadSpatialScene(scene);
        node->setParam(engine::EngineParams::findExact("spatialWidth"), 0.001f * static_cast<float>(i % 1000));
    }
    ASSERT_TRUE(node->setLayerParam(3, 2, 1.0f));
    other.join();
    const long seen = blocks.load(std::memory_order_acquire);
    while (blocks.load(std::memory_order_acquire) < seen + 3) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(node->stage().latestScene(), -1);
    EXPECT_FLOAT_EQ(node->stage().render.objects[3].distance, 8.0f);
    for (int j = 0; j < 5; ++j) node->inserts.remove(j);
    EXPECT_EQ(node->inserts.freeRetired(), 0u);
}
