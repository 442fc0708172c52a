#include "core/daw_engine.h"
#include "core/engine_graph.h"
#include "core/tests/engine_test_util.h"
#include "../../graph/tests/log_capture.h"
#include "../../plugins/tests/test_bundles.h"

#include <gtest/gtest.h>

#include <thread>

namespace daw {
namespace {

using testing::TestBundle;
using testing::bundlePath;

// A slot restored from a test bundle; `tag` goes into the preset name so order can be read back.
PluginSlot restored(DawEngine& engine, const std::string& bundle, const std::string& tag = "") {
    PluginSlot slot;
    std::string error;
    EXPECT_TRUE(engine.restoreFxSlot(bundlePath(bundle), {}, true, slot, error)) << error;
    slot.presetName = tag;
    return slot;
}

std::vector<std::string> tags(DawEngine& engine, std::uint64_t target) {
    std::vector<std::string> out;
    engine.withMixerFx(target, [&](FxChain& chain) {
        for (const auto& s : chain.slots) out.push_back(s.presetName + (s.enabled ? "" : "-off"));
    });
    return out;
}

TEST(FxChainOps, RunningChainTakes32AndReleasesTheRefusedPluginStoppedItGrows) {
    TestBundle gain("qm_test_gain");
    ASSERT_TRUE(gain.loaded());
    DawEngine engine;
    ASSERT_TRUE(test::startHeadless(engine));
    ASSERT_TRUE(test::waitForBlocks(engine, 2));
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain"), 32)) << i;
    gain.clear();
    EXPECT_FALSE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain"), 32));
    EXPECT_EQ(gain.count("component.terminate"), 1) << "the refused slot's plug-in is released";
    EXPECT_FALSE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain"), 40)) << "no such bus";
    EXPECT_EQ(gain.count("component.terminate"), 2);
    engine.stop();

    EXPECT_TRUE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain"), 32));
    std::size_t room = 0;
    ASSERT_TRUE(engine.withMixerFx(32, [&](FxChain& chain) {
        EXPECT_EQ(chain.slots.size(), 33u);
        room = chain.slots.capacity();
    }));
    EXPECT_GE(room, 64u);
}

TEST(FxChainOps, InsertRemoveMoveAndToggleOnTheSelectedTarget) {
    DawEngine engine;
    engine.selectTrack(1);
    ASSERT_TRUE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain", "a"), 1));
    ASSERT_TRUE(engine.enqueueFxSlotAt(restored(engine, "qm_test_gain", "b"), 1, 99));  // past the end: appends
    ASSERT_TRUE(engine.enqueueFxSlotAt(restored(engine, "qm_test_gain", "c"), 1, 0));
    EXPECT_EQ(tags(engine, 1), (std::vector<std::string>{"c", "a", "b"}));

    struct Case {
        void (DawEngine::*op)(std::uint64_t);
        std::uint64_t index;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {&DawEngine::moveSlotUp, 0, {"c", "a", "b"}},
        {&DawEngine::moveSlotDown, 2, {"c", "a", "b"}},
        {&DawEngine::removeSlot, 3, {"c", "a", "b"}},
        {&DawEngine::toggleSlotEnabled, 3, {"c", "a", "b"}},
        {&DawEngine::moveSlotUp, 2, {"c", "b", "a"}},
        {&DawEngine::moveSlotDown, 0, {"b", "c", "a"}},
        {&DawEngine::toggleSlotEnabled, 1, {"b", "c-off", "a"}},
        {&DawEngine::removeSlot, 0, {"c-off", "a"}},
    };
    for (const auto& c : cases) {
        (engine.*c.op)(c.index);
        EXPECT_EQ(tags(engine, 1), c.after) << "index " << c.index;
    }
    EXPECT_TRUE(tags(engine, 0).empty()) << "an unselected track is untouched";

    // FX edit mode: the track's second chain; buses keep their one chain.
    engine.setFxEditMode(true);
    EXPECT_TRUE(tags(engine, 1).empty());
    ASSERT_TRUE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain", "second"), 1));
    ASSERT_TRUE(engine.enqueueFxSlotForTarget(restored(engine, "qm_test_gain", "bus"), 32));
    EXPECT_EQ(tags(engine, 1), std::vector<std::string>{"second"});
    engine.setFxEditMode(false);
    EXPECT_EQ(tags(engine, 1), (std::vector<std::string>{"c-off", "a"}));
    EXPECT_EQ(tags(engine, 32), std::vector<std::string>{"bus"});

    std::vector<PluginSlot> replacement;
    replacement.push_back(restored(engine, "qm_test_gain", "x"));
    ASSERT_TRUE(engine.replaceFxChain(std::move(replacement), 1));
    EXPECT_EQ(tags(engine, 1), std::vector<std::string>{"x"});
    EXPECT_FALSE(engine.replaceFxChain({}, 20)) << "no such track";
    EXPECT_FALSE(engine.withMixerSlot(1, 1, [](PluginSlot&) { ADD_FAILURE(); }));
}

TEST(FxChainOps, RestoredLatencyPlugInSizesTheRoutesAndBypassHidesIt) {
    DawEngine engine{true};
    ASSERT_TRUE(test::startHeadless(engine, 256, 48000.0));
    engine.stop();
    PluginSlot slot;
    std::string error;
    const std::string path = bundlePath("qm_test_latency");
    ASSERT_TRUE(engine.restoreFxSlot(path, {}, false, slot, error)) << error;
    EXPECT_EQ(slot.name, "qm_test_latency.vst3");
    EXPECT_EQ(slot.vst3Path, path);
    EXPECT_FALSE(slot.enabled);
    EXPECT_EQ(slot.latencySamples, 30000u);
    ASSERT_TRUE(engine.enqueueFxSlotAt(std::move(slot), 0, 0));
    engine.toggleSlotEnabled(0);  // track 0 is selected

    std::int32_t latency = -1;
    std::uint64_t tail = 0;
    const auto read = [&] {
        engine.withMixerFx(0, [&](FxChain& chain) {
            latency = chain.latencySamples();
            tail = chain.tailSamples();
        });
    };
    read();
    EXPECT_EQ(latency, 30000);
    EXPECT_EQ(tail, 96000u + 30000u);
    engine.toggleBypassAll();
    read();
    EXPECT_EQ(latency, 0);
    engine.toggleBypassAll();
    read();
    EXPECT_EQ(latency, 30000);

    engine.prepareGraph();
    EngineGraph& g = engine.engineGraph();
    for (const auto& strip : g.strips)
        for (RouteNode* route : strip.routes) ASSERT_EQ(route->delayLine(0).capacity(), 24000);
}

TEST(FxChainOps, FailedRestoresLeaveTheSlotAndNameTheCause) {
    DawEngine engine;
    PluginSlot slot;
    slot.presetName = "kept";
    std::string error;
    const std::string reject = bundlePath("qm_test_reject");
    EXPECT_FALSE(engine.restoreFxSlot(reject, {1, 2, 3, 4}, true, slot, error));
    EXPECT_EQ(error, "IComponent::setState failed for " + reject);
    EXPECT_FALSE(engine.restoreFxSlot(bundlePath("qm_test_setup_fails"), {}, true, slot, error));
    EXPECT_TRUE(error.ends_with(" for " + bundlePath("qm_test_setup_fails"))) << error;
    EXPECT_FALSE(engine.restoreFxSlot(bundlePath("qm_test_missing"), {}, true, slot, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(slot.instance);
    EXPECT_EQ(slot.presetName, "kept");
    // Without state bytes the rejecting plug-in loads.
    EXPECT_TRUE(engine.restoreFxSlot(reject, {}, true, slot, error)) << error;
}

TEST(FxChainOps, EditorThreadCallsAreRefusedAndLeaveTheChain) {
    DawEngine engine;
    test::LogCapture log;
    std::thread editor([&] {
        engine.setEditorThread(std::this_thread::get_id());
        PluginSlot slot;
        slot.presetName = "late";
        EXPECT_FALSE(engine.enqueueFxSlotForTarget(std::move(slot), 0));
        EXPECT_FALSE(engine.enqueueFxSlotAt(PluginSlot{}, 0, 0));
        EXPECT_FALSE(engine.withMixerFx(0, [](FxChain&) { ADD_FAILURE(); }));
        EXPECT_FALSE(engine.withMixerSlot(0, 0, [](PluginSlot&) { ADD_FAILURE(); }));
    });
    editor.join();
    EXPECT_EQ(engine.refusedCalls(), 4u);
    for (const char* name : {"enqueueFxSlotForTarget", "enqueueFxSlotAt", "withMixerFx", "withMixerSlot"})
        EXPECT_TRUE(log.has(qmlog::Error, std::string("[engine] ") + name +
                                              " called on the plug-in editor UI thread: refused (it would wait for "
                                              "the edit lock while the thread that holds it waits for this one). Use "
                                              "a control thread."))
            << name;
    EXPECT_TRUE(tags(engine, 0).empty());
}

}  // namespace
}  // namespace daw
