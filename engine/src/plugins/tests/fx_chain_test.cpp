#include "plugins/fx_chain.h"
#include "plugins/tests/test_bundles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace daw {
namespace {

using testing::TestBundle;

PluginSlot gainSlot(const TestBundle& bundle, bool setUp = true) {
    std::string error;
    PluginSlot slot;
    slot.instance.reset(Vst3Instance::load(bundle.path, error));
    EXPECT_TRUE(slot.instance) << error;
    if (slot.instance && setUp) {
        EXPECT_TRUE(slot.instance->setupProcessing(2, 2, 48000.0, 64, &error)) << error;
    }
    return slot;
}

// Sets the slot's gain to -24 dB through the edit path the plug-in's editor uses.
void halveInDb(PluginSlot& slot) { slot.instance->componentHandler()->performEdit(0, 0.5); }

TEST(FxChain, SlotsAlternateScratchSetsAndCopyBack) {
    TestBundle bundle("qm_test_gain");
    const double step = std::pow(10.0, -24.0 / 20.0);
    for (int count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        FxChain chain;
        for (int i = 0; i < count; ++i) {
            chain.slots.push_back(gainSlot(bundle));
            halveInDb(chain.slots.back());
        }
        chain.prepare(2, 64);
        std::vector<float> left(200, 1.0f), right(200, 1.0f);
        float* buffers[2] = {left.data(), right.data()};
        chain.process(buffers, 2, 200);  // longer than the prepared 64: cut into pieces
        EXPECT_EQ(chain.lastResultSet(), count % 2 == 1 ? 1 : 2);
        EXPECT_NEAR(left[199], std::pow(step, count), 1e-5);
        EXPECT_NEAR(right[0], std::pow(step, count), 1e-5);
    }
}

TEST(FxChain, InactiveOrBypassedLeavesTheBuffers) {
    TestBundle bundle("qm_test_gain");
    FxChain chain;
    chain.slots.push_back(gainSlot(bundle, false));
    chain.prepare(2, 64);
    std::vector<float> left(32, 0.5f), right(32, 0.5f);
    float* buffers[2] = {left.data(), right.data()};
    chain.process(buffers, 2, 32);
    EXPECT_EQ(chain.lastResultSet(), 0);
    EXPECT_FALSE(chain.hasActiveLoadedSlot());
    chain.slots[0].latencySamples = 64;
    chain.bypassAll = true;
    EXPECT_EQ(chain.latencySamples(), 0);
    EXPECT_EQ(chain.tailSamples(), 0u);
}

TEST(FxChain, LatencyAndTail) {
    TestBundle gain("qm_test_gain");
    TestBundle endless("qm_test_endless_tail");
    FxChain chain;
    chain.slots.push_back(gainSlot(gain));
    chain.slots.push_back(gainSlot(gain));
    chain.slots[1].enabled = false;
    chain.slots[1].latencySamples = 128;
    chain.prepare(2, 64);
    EXPECT_TRUE(chain.refreshLatency());  // a new instance announces its latency once
    EXPECT_EQ(chain.slots[0].latencySamples, 64u);
    chain.slots[1].latencySamples = 128;  // the disabled slot's latency does not count
    EXPECT_FALSE(chain.refreshLatency());
    EXPECT_EQ(chain.latencySamples(), 64);
    EXPECT_EQ(chain.tailSamples(), 1064u);
    chain.slots.push_back(gainSlot(endless));
    EXPECT_EQ(chain.tailSamples(), AudioEffectChain::kInfiniteTail);
}

TEST(Vst3Lifetime, PinnedInstanceDestroyedElsewhereWaitsForItsOwner) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    Vst3Instance* inst = Vst3Instance::load(bundle.path, error);
    ASSERT_TRUE(inst) << error;
    inst->pin();
    std::thread([inst] { Vst3Instance::destroy(inst); }).join();
    EXPECT_TRUE(inst->retired());
    EXPECT_EQ(Vst3Instance::collectRetired(), 0u);  // still pinned
    EXPECT_EQ(bundle.count("component.terminate"), 0);
    inst->unpin();
    std::size_t elsewhere = 1;
    std::thread([&] { elsewhere = Vst3Instance::collectRetired(); }).join();
    EXPECT_EQ(elsewhere, 0u);  // only the owner frees it
    EXPECT_EQ(Vst3Instance::collectRetired(), 1u);
    EXPECT_EQ(Vst3Instance::collectRetired(), 0u);
    EXPECT_EQ(bundle.count("component.terminate"), 1);
}

TEST(Vst3Lifetime, UnpinnedOnItsOwnerGoesAtOnce) {
    TestBundle bundle("qm_test_gain");
    std::string error;
    Vst3Instance* inst = Vst3Instance::load(bundle.path, error);
    ASSERT_TRUE(inst) << error;
    Vst3Instance::destroy(inst);
    EXPECT_EQ(bundle.count("component.terminate"), 1);
}

}  // namespace
}  // namespace daw
