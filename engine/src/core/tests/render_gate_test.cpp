#include "core/daw_engine.h"
#include "core/tests/engine_test_util.h"
#include "graph/rt_event_queue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace daw {
namespace {

using Clock = std::chrono::steady_clock;
using test::startHeadless;
using test::waitForBlocks;

TEST(RenderGate, StoppedEditsAreInTheNextSnapshot) {
    DawEngine engine;
    const auto first = engine.tracksSnapshot();
    const auto generation = engine.snapshotGeneration();
    EXPECT_EQ(engine.tracksSnapshot(), first);  // nothing changed: same snapshot, same generation
    EXPECT_EQ(engine.snapshotGeneration(), generation);

    engine.setTrackGain(0, 0.5f);
    engine.insertClipFromBuffer(1, 2, 0.0, 4.0);
    engine.setMasterVoiceEnabled(2, true);
    const auto next = engine.tracksSnapshot();
    EXPECT_NE(next, first);
    EXPECT_EQ(next->tracks[0].gain, 0.5f);
    EXPECT_EQ(next->tracks[1].clips.size(), 1u);
    EXPECT_TRUE(next->tracks[2].masterVoiceEnabled);
    EXPECT_EQ(first->tracks[0].gain, 1.0f);  // the older copy is untouched
    EXPECT_EQ(engine.editsPosted(), engine.editsApplied());
    std::uint32_t notice = 99;
    ASSERT_TRUE(engine.popClipNotice(notice));
    EXPECT_EQ(notice, 1u);
}

TEST(RenderGate, RunningAudioAppliesEditsWithinABlock) {
    DawEngine engine;
    ASSERT_TRUE(startHeadless(engine, 256, 48000.0));
    ASSERT_TRUE(waitForBlocks(engine, 2));
    engine.addTrack("Live add");
    engine.insertClipFromBuffer(0, 3, 1.0, 2.0);
    engine.setPanAutomationPoint(1, kAppendPoint, 1.0, -0.5f);
    engine.setMasterVoiceEnabled(0, true);
    const auto snap = engine.tracksSnapshot();
    engine.stop();

    EXPECT_EQ(snap->tracks[3].name, "Live add");
    ASSERT_EQ(snap->tracks[0].clips.size(), 1u);
    EXPECT_EQ(snap->tracks[1].panAutomation.size(), 1u);
    EXPECT_TRUE(snap->tracks[0].masterVoiceEnabled);
    EXPECT_EQ(engine.gateTimeouts(), 0u);  // the audio thread took every edit
    EXPECT_TRUE(engine.takeTrackListDirty());
    EXPECT_EQ(engine.editsPosted(), 3u);
    EXPECT_EQ(engine.editsApplied(), 3u);
}

// The device callback cannot throw: whatever could fail (a new track or bus past the limits, the
// memory a new row needs) is settled on the editing thread before the edit is posted.
static_assert(noexcept(std::declval<DawEngine&>().render(nullptr, nullptr, 0)));

TEST(RenderGate, EditsPastTheLimitsWhileAudioRunsAreRefusedBeforeTheAudioThread) {
    DawEngine engine;
    ASSERT_TRUE(startHeadless(engine, 64, 48000.0));
    ASSERT_TRUE(waitForBlocks(engine, 2));
    for (int i = 0; i < 2 * static_cast<int>(kMaxAudioTracks); ++i) {
        engine.addTrack("Extra " + std::to_string(i));
        engine.addBus("Bus " + std::to_string(i));
    }
    EXPECT_EQ(engine.trackCount(), kMaxAudioTracks);
    EXPECT_EQ(engine.busCount(), kMaxBuses);
    const auto snap = engine.tracksSnapshot();
    EXPECT_TRUE(engine.started()) << "the audio thread lives on";
    engine.stop();
    EXPECT_EQ(engine.editsPosted(), engine.editsApplied()) << "only edits that can be applied were posted";
    EXPECT_EQ(engine.editsLost(), 0u);
    EXPECT_EQ(snap->tracks.size(), kMaxAudioTracks);
}

TEST(RenderGate, StalledAudioIsBypassedAfter250Milliseconds) {
    DawEngine engine;
    // 4096 frames at 8000 Hz: one block every 512 ms, so the loop looks stalled between blocks.
    ASSERT_TRUE(startHeadless(engine, 4096, 8000.0));
    ASSERT_TRUE(waitForBlocks(engine, 1));
    const auto start = Clock::now();
    engine.addTrack("while stalled");
    EXPECT_EQ(engine.trackCount(), 7u);
    const auto elapsed = Clock::now() - start;
    engine.stop();
    EXPECT_EQ(engine.gateTimeouts(), 1u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(245));
}

TEST(RenderGate, FunctionUnderTheGateEditsAndAFullRetireQueueIsCountedAndPosted) {
    auto& ring = RtEventQueue::instance();
    ring.drainToLog();
    DawEngine engine;
    ASSERT_TRUE(startHeadless(engine));
    engine.setReclaimerPaused(true);
    const auto postedBefore = ring.postedCount(RtEventQueue::kRetireQueueFull);
    // Inside the gate the engine's own edits are applied on this thread, so nothing waits.
    engine.flushPendingEdits([&] {
        for (int i = 0; i < 512; ++i) engine.setClipVolume(0, 1, -1.0);
        engine.addTrack("inside");
    });
    EXPECT_EQ(engine.trackCount(), 7u);
    EXPECT_EQ(engine.editsNotRetired(), 2u);  // 511 retire through the queue
    EXPECT_EQ(ring.postedCount(RtEventQueue::kRetireQueueFull) - postedBefore, 2u);
    engine.setReclaimerPaused(false);
    engine.stop();
    EXPECT_THROW(engine.flushPendingEdits({}), std::bad_function_call);
}

TEST(RenderGate, StaleTimelineUpdateForADeletedTrackChangesNothing) {
    DawEngine engine;
    engine.insertClipFromBuffer(1, 1, 0.0, 1.0);
    ASSERT_TRUE(startHeadless(engine));
    // Under the gate, queue a clip edit for Track 3; before it lands another track stands at its
    // position (as after a delete in between).
    engine.flushPendingEdits([&] {
        engine.insertClipFromBuffer(2, 1, 5.0, 1.0);
        std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
        engine.tracks()[2].id = 99;  // as if another track stood there when it is applied
    });
    engine.stop();
    auto snap = engine.tracksSnapshot();
    EXPECT_TRUE(snap->tracks[2].clips.empty());
}

// A slot holding the gain test plug-in, set up and active.
FxChainEdit insertSlot(std::uint64_t target, const std::string& preset = "") {
    FxChainEdit edit;
    edit.kind = FxChainEdit::Insert;
    edit.target = target;
    std::string error;
    edit.slot.instance.reset(Vst3Instance::load(std::string(QM_BINARY_DIR) + "/testplugins/qm_test_gain.vst3", error));
    EXPECT_TRUE(edit.slot.instance) << error;
    if (edit.slot.instance) {
        EXPECT_TRUE(edit.slot.instance->setupProcessing(2, 2, 48000.0, 256, &error)) << error;
    }
    edit.slot.presetName = preset;
    return edit;
}

TEST(Snapshot, InPlaceSlotChangesAndStripChainsRebuildIt) {
    DawEngine engine;
    FxChainEdit first = insertSlot(0, "Warm");
    Vst3Instance* plugin = first.slot.instance.get();
    for (int i = 0; i < 5; ++i) plugin->componentHandler()->performEdit(0, 0.5);
    ASSERT_TRUE(engine.editFxChain(std::move(first)));
    auto snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->tracks[0].slots.size(), 1u);
    EXPECT_EQ(snap->tracks[0].slots[0].name, "QM Test Gain");
    EXPECT_TRUE(snap->tracks[0].slots[0].presetModified);  // edits made since the (unset) preset
    EXPECT_TRUE(snap->midiStrips.empty());

    auto generation = engine.snapshotGeneration();
    {
        std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
        auto& slot = engine.tracks()[0].fxChain.slots[0];
        slot.presetName = "Bright";  // a preset applied in place moves no counter
        slot.presetChangeCounter = 5;
    }
    auto next = engine.tracksSnapshot();
    EXPECT_NE(next, snap);
    EXPECT_EQ(engine.snapshotGeneration(), generation + 1);
    EXPECT_EQ(next->tracks[0].slots[0].presetName, "Bright");
    EXPECT_FALSE(next->tracks[0].slots[0].presetModified);
    plugin->componentHandler()->performEdit(0, 0.25);  // the plug-in's own state changed
    EXPECT_TRUE(engine.tracksSnapshot()->tracks[0].slots[0].presetModified);

    ASSERT_TRUE(engine.editFxChain(insertSlot(131)));
    snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->midiStrips.size(), 1u);
    EXPECT_EQ(snap->midiStrips[0].id, 3);
    EXPECT_EQ(snap->midiStrips[0].gain, 1.0f);
    EXPECT_FALSE(engine.editFxChain(insertSlot(40)));  // no such bus
}

TEST(Snapshot, QueuedInsertsStopAtTheChainsPreparedRoom) {
    DawEngine engine;
    ASSERT_TRUE(startHeadless(engine));
    int accepted = 0;
    engine.flushPendingEdits([&] {
        for (std::size_t i = 0; i <= FxChain::kPreparedSlots; ++i) accepted += engine.editFxChain(insertSlot(1)) ? 1 : 0;
    });
    engine.stop();
    EXPECT_EQ(accepted, static_cast<int>(FxChain::kPreparedSlots));
    EXPECT_EQ(engine.tracksSnapshot()->tracks[1].slots.size(), FxChain::kPreparedSlots);
    // With audio stopped the chain grows instead.
    EXPECT_TRUE(engine.editFxChain(insertSlot(1)));
    EXPECT_EQ(engine.tracksSnapshot()->tracks[1].slots.size(), FxChain::kPreparedSlots + 1);
}

}  // namespace
}  // namespace daw
