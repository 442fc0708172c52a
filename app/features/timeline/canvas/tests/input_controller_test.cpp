// The arrangement's input controller fed pointer records and keys directly, over a real editor
// whose commands land in a recording sink.

#include "timeline_canvas/timeline_input_controller.h"

#include "timeline_canvas/fade_drag_gesture.h"

#include "history/tests/fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace qm::timeline_canvas;
using namespace std::chrono_literals;
using qm::history::CommandHistory;
using qm::history::EngineCommand;
using qm::history::HistoryManager;
using qm::history::test::RecordingSink;
using qm::platform::test::ManualScheduler;
using qm::timeline::ClipDto;
namespace Cmd = qm::history::Cmd;

// 10 s visible over 1000 px: 100 px per second, 480 samples per pixel.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.trackCount = 3;
        editor = std::make_unique<qm::timeline::TimelineEditor>(
            history, scheduler, [this] { return now; }, [] {}, [](const qm::timeline::ClipEditIntent&) {}, store);
        vm.viewport.setTotalLength(48000 * 60);
        vm.viewport.setVisibleRange(0, 480000);
        input = std::make_unique<TimelineInputController>(TimelineCallbacks{}, *editor, vm, [this] { return now; });
        input->canvasWidth = 1000;
    }
    ClipDto& add(std::int64_t track, std::int64_t id, double start, double duration) {
        ClipDto r;
        r.id = id;
        r.bufferId = 100 + id;
        r.trackIndex = track;
        r.timelineStart = start;
        r.duration = duration;
        return store.clipsByTrack[track].emplace_back(r);
    }
    // A pointer in the middle of a track's clip body at a time.
    TimelinePointer at(double seconds, std::int64_t track = 0) {
        TimelinePointer p;
        p.x = seconds * 100.0;
        p.y = vm.layout.rowTop(track) + 110;  // well below the volume line at 0 dB
        return p;
    }
    std::vector<EngineCommand> take() { return std::exchange(sink.sent, {}); }
    void endTurn() { scheduler.advance(0ms); }

    RecordingSink sink;
    HistoryManager manager;
    CommandHistory history{sink, &manager};
    ManualScheduler scheduler;
    qm::timeline::TimelineStoreState store;
    TimelineViewModel vm;
    std::int64_t now = 1'000'000;
    std::unique_ptr<qm::timeline::TimelineEditor> editor;
    std::unique_ptr<TimelineInputController> input;
};

TEST_F(InputTest, ClickSelectsAndDragSendsOneMove) {
    add(0, 7, 1.0, 2.0);
    input->onPointerDown(at(2.0));
    input->onPointerUp(at(2.0));
    endTurn();
    EXPECT_EQ(editor->editState.primaryClipId, 7);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(manager.canUndo());

    now += 1000;
    input->onPointerDown(at(2.0));
    input->onPointerMove(at(2.5));
    input->onPointerMove(at(3.0));
    EXPECT_TRUE(take().empty()) << "a move drag only previews";
    EXPECT_DOUBLE_EQ(editor->getClips().front().timelineStart, 2.0);
    input->onPointerUp(at(3.0));
    endTurn();
    EXPECT_EQ(take(), std::vector{Cmd::moveClip(0, 7, 2.0)});
    EXPECT_TRUE(manager.canUndo());
}

TEST_F(InputTest, TrimsSendLiveAndRestore) {
    add(0, 7, 1.0, 2.0);
    // Right edge at 3.0 s (x 300): away and back.
    input->onPointerDown(at(3.0));
    input->onPointerMove(at(3.5));
    input->onPointerMove(at(3.0));
    input->onPointerUp(at(3.0));
    endTurn();
    const auto sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Cmd::trimClipRight(0, 7, 2.5));
    EXPECT_EQ(sent[1], Cmd::trimClipRight(0, 7, 2.0));
    EXPECT_FALSE(manager.canUndo()) << "an unchanged trim leaves no entry";

    // Escape during a live left trim sends the original start.
    now += 1000;
    input->onPointerDown(at(1.0));
    input->onPointerMove(at(1.5));
    EXPECT_EQ(take(), std::vector{Cmd::trimClipLeft(0, 7, 1.5)});
    EXPECT_TRUE(input->onKeyDown("Escape", 0));
    EXPECT_EQ(take(), std::vector{Cmd::trimClipLeft(0, 7, 1.0)});
    EXPECT_FALSE(input->onKeyDown("Escape", 0)) << "no drag left";

    // A real trim is one entry whose undo sends the old length.
    input->onPointerDown(at(3.0));
    input->onPointerMove(at(2.5));
    input->onPointerUp(at(2.5));
    take();
    ASSERT_TRUE(manager.canUndo());
    EXPECT_EQ(manager.undoLabel(), "Trim Clip");
    EXPECT_DOUBLE_EQ(store.clipsByTrack[0][0].duration, 1.5);
    manager.undo();
    EXPECT_EQ(take(), std::vector{Cmd::trimClipRight(0, 7, 2.0)});
    EXPECT_DOUBLE_EQ(store.clipsByTrack[0][0].duration, 2.0);
}

TEST_F(InputTest, DoubleClicksPairOnlyTwoClicks) {
    add(0, 7, 1.0, 2.0);
    int opened = 0;
    input->clipHandlers["audio"] = [&](const qm::timeline::TimelineClip&) { ++opened; };
    for (int i = 0; i < 3; ++i) {
        input->onPointerDown(at(2.0));
        input->onPointerUp(at(2.0));
        now += 100;
    }
    EXPECT_EQ(opened, 1) << "the third quick click starts a new pair";
    now += 1000;
    input->onPointerDown(at(2.0, 0));
    input->onPointerUp(at(2.0, 0));
    now += 100;
    input->onPointerDown(at(2.0, 1));
    input->onPointerUp(at(2.0, 1));
    EXPECT_EQ(opened, 1) << "clicks on different rows never pair";
}

TEST_F(InputTest, NarrowClipMovesFromNearItsCentre) {
    // 0.2 s = 20 px wide: edges are within the trim tolerance of the centre area.
    add(0, 7, 1.0, 0.2);
    // 3 px right of the centre and 7 px from the right edge: clamp(10, 2, 8) = 8 covers it.
    TimelinePointer p = at(1.13);
    input->onPointerDown(p);
    EXPECT_TRUE(input->isDraggingClip());
    input->cancelDrag();
    // 9 px from the centre (1 px from the edge) trims.
    input->onPointerDown(at(1.19));
    EXPECT_FALSE(input->isDraggingClip());
    input->cancelDrag();
}

TEST_F(InputTest, Keys) {
    add(0, 7, 1.0, 0.0004);
    input->selectClip(7);
    for (const char* key : {"l", "L"}) {
        EXPECT_TRUE(input->onKeyDown(key, 0));
        EXPECT_EQ(take(), std::vector{Cmd::trimClipRight(0, 7, -0.001)}) << key;
    }

    const struct {
        const char* key;
        double factor;
    } zooms[] = {{"=", 1.2}, {"+", 1.2}, {"-", 1 / 1.2}};
    for (const auto& z : zooms) {
        vm.viewport.setVisibleRange(0, 480000);
        EXPECT_TRUE(input->onKeyDown(z.key, 0));
        EXPECT_NEAR(static_cast<double>(vm.viewport.visibleEnd() - vm.viewport.visibleStart), 480000 / z.factor, 2) << z.key;
    }

    EXPECT_TRUE(input->onKeyDown("r", 0));
    EXPECT_EQ(editor->editState.toolMode, qm::timeline::ToolMode::razor);
    EXPECT_FALSE(input->onKeyDown("Q", 0));
}

TEST_F(InputTest, DeleteWithATimeSelectionCutsEveryTrackOnce) {
    add(0, 1, 0.0, 5.0);
    add(1, 2, 0.0, 5.0);
    add(2, 3, 4.0, 1.0);
    input->setTimeSelection(1.0, 2.0);
    input->selectClips({1, 2});
    EXPECT_TRUE(input->onKeyDown("Delete", 0));
    endTurn();
    std::vector<EngineCommand> ranges;
    for (const auto& c : take())
        if (c.type() == "C2S_DeleteTimeRange") ranges.push_back(c);
    EXPECT_EQ(ranges.size(), 2u);
    EXPECT_FALSE(editor->editState.hasTimeSelection);
}

TEST_F(InputTest, CtrlPressAddsATrackAutomationPoint) {
    TimelinePointer p = at(2.0);
    p.ctrl = true;
    input->onPointerDown(p);
    endTurn();
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), "C2S_SetVolumeAutomationPoint");
    EXPECT_EQ(qm::history::asWhole(sent[0]["pointIndex"]), 4294967295);
}

TEST_F(InputTest, ZoomLimitsAndWheel) {
    const struct {
        double dy;
        double factor;
    } wheels[] = {{-100, 1.2}, {-500, 1.728}, {100, 1 / 1.2}};
    for (const auto& w : wheels) {
        vm.viewport.setVisibleRange(0, 480000);
        input->onWheel(at(5.0), w.dy);
        EXPECT_NEAR(static_cast<double>(vm.viewport.visibleEnd() - vm.viewport.visibleStart), 480000 / w.factor, 2) << w.dy;
    }
    for (int i = 0; i < 200; ++i) input->zoomAtX(500, 2.0);
    EXPECT_EQ(vm.viewport.visibleEnd() - vm.viewport.visibleStart, 1000) << "max(16, round(width)) samples";
}


TEST_F(InputTest, EnvelopePointsAndErasing) {
    add(0, 7, 1.0, 4.0);
    const auto& layout = vm.layout;
    // The volume line of a clip without points lies at 0 dB.
    const double lineY = layout.clipBodyTop(0) + qm::timeline::clipEnvelopeDbToYFrac(0) * layout.clipBodyHeight(0);
    TimelinePointer p = at(2.0);
    p.y = lineY;
    input->onPointerDown(p);
    input->onPointerUp(p);
    endTurn();
    const auto sent = take();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].type(), "C2S_SetClipVolumeEnvelopePoint");
    EXPECT_DOUBLE_EQ(std::get<double>(sent[0]["timeSeconds"]), 0.0);
    EXPECT_DOUBLE_EQ(std::get<double>(sent[1]["timeSeconds"]), 4.0);
    EXPECT_DOUBLE_EQ(std::get<double>(sent[2]["timeSeconds"]), 1.0);
    EXPECT_EQ(manager.undoLabels().size(), 1u) << "the three points are one entry";

    // The engine's envelope: four points; a right-button sweep over the whole clip erases the inner two.
    store.clipVolumeEnvelopeByClipId[7] = {{0.0, 0.0}, {1.0, -6.0}, {2.0, -3.0}, {4.0, 0.0}};
    TimelinePointer r = at(1.0);
    r.button = PointerButton::secondary;
    input->onPointerDown(r);
    r.x = at(5.0).x;
    input->onPointerMove(r);
    input->onPointerUp(r);
    endTurn();
    const auto erased = take();
    ASSERT_EQ(erased.size(), 2u);
    EXPECT_EQ(erased[0], Cmd::removeClipVolumeEnvelopePoint(0, 7, 2));
    EXPECT_EQ(erased[1], Cmd::removeClipVolumeEnvelopePoint(0, 7, 1));

    // Delete after pressing an inner point removes it; after an end point, nothing.
    const double top = layout.clipBodyTop(0);
    const double height = layout.clipBodyHeight(0);
    const auto pointAt = [&](double seconds, double db) {
        TimelinePointer q = at(1.0 + seconds);
        q.y = top + qm::timeline::clipEnvelopeDbToYFrac(db) * height;
        return q;
    };
    now += 1000;
    input->onPointerDown(pointAt(1.0, -6.0));
    input->onPointerUp(pointAt(1.0, -6.0));
    endTurn();
    take();
    EXPECT_TRUE(input->onKeyDown("Delete", 0));
    EXPECT_EQ(take(), std::vector{Cmd::removeClipVolumeEnvelopePoint(0, 7, 1)});
    now += 1000;
    input->onPointerDown(pointAt(0.0, 0.0));
    input->onPointerUp(pointAt(0.0, 0.0));
    endTurn();
    take();
    input->onKeyDown("Delete", 0);
    for (const auto& c : take()) EXPECT_NE(c.type(), "C2S_RemoveClipVolumeEnvelopePoint");
}

TEST_F(InputTest, FadeHandleGesture) {
    add(0, 7, 1.0, 2.0).fadeOutDuration = 0.5;
    const auto clip = editor->getClips().front();
    const auto gesture = [&] { return FadeDragGesture(*editor, clip, qm::timeline::FadeSide::fadeOut, [](double px) { return px / 100.0; }); };
    // Without more than 1 px of travel nothing is sent.
    auto g = gesture();
    g.pointerDown(10);
    g.pointerMove(11);
    g.pointerUp(11);
    endTurn();
    EXPECT_TRUE(take().empty());
    EXPECT_DOUBLE_EQ(editor->getClips().front().fadeOut.duration, 0.5) << "the preview is cleared";
    // Right shortens a fade-out, below zero is zero, and nothing is limited by the clip's length.
    const struct {
        double to;
        double length;
    } drags[] = {{30, 0.3}, {200, 0.0}, {-400, 4.1}};  // each starts from the length the one before left
    for (const auto& d : drags) {
        auto h = gesture();
        h.pointerDown(10);
        h.pointerMove(d.to);
        h.pointerUp(d.to);
        endTurn();
        const auto sent = take();
        ASSERT_EQ(sent.size(), 1u) << d.to;
        EXPECT_NEAR(std::get<double>(sent[0]["duration"]), d.length, 1e-9) << d.to;
        h.pointerMove(d.to + 50);
        EXPECT_FALSE(h.active());
    }
}

TEST(RulerHelpers, Table) {
    EXPECT_EQ(formatRulerTime(3725), "1:02:05");
    EXPECT_EQ(formatRulerTime(7.5), "0:07.5");
    EXPECT_EQ(formatRulerTime(59.5), "0:59.5");
    EXPECT_EQ(formatRulerTime(0), "0:00");
    EXPECT_EQ(formatRulerTime(-3), "0:00");
    EXPECT_DOUBLE_EQ(niceTimeInterval(0.37), 0.5);
    EXPECT_DOUBLE_EQ(niceTimeInterval(3), 5);
    EXPECT_DOUBLE_EQ(niceTimeInterval(70), 100);
    EXPECT_DOUBLE_EQ(niceTimeInterval(0), 1);
    EXPECT_DOUBLE_EQ(autoScrollSpeedPxPerSec(100), 820);
    EXPECT_DOUBLE_EQ(autoScrollSpeedPxPerSec(-400), 1600);
    const auto ticks = rulerTicksFor(0.01);
    EXPECT_DOUBLE_EQ(ticks.major, 1);
    EXPECT_DOUBLE_EQ(ticks.minor, 0.2);
}

}  // namespace
