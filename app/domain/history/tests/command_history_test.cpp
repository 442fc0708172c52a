#include "history/command_history.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::history;
using qm::history::test::RecordingSink;

TEST(CommandHistory, ExecutesRecordsAndReplays) {
    RecordingSink sink;
    HistoryManager manager;
    CommandHistory history(sink, &manager);
    history.execute({Cmd::setTrackName(1, "New")}, {Cmd::setTrackName(1, "Old")}, "Rename Track", "track:Rename");
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(manager.undoLabel(), "Rename Track");
    history.undo();
    EXPECT_EQ(sink.sent.back(), Cmd::setTrackName(1, "Old"));
    history.redo();
    EXPECT_EQ(sink.sent.back(), Cmd::setTrackName(1, "New"));

    // Inverses run in the order given, not reversed.
    history.record({Cmd::clearPanAutomation(0), Cmd::setTrackPan(0, 0)}, {Cmd::setVolumeAutomationPoint(0, Cmd::kAddPoint, 1, 0), Cmd::setTrackPan(0, 0.5)},
                   "Reset Pan", "track:Pan");
    sink.sent.clear();
    history.undo();
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[1], Cmd::setTrackPan(0, 0.5));

    bool expanded = false;
    history.recordLocal("Show Pan Lane", [&] { expanded = true; }, [&] { expanded = false; });
    EXPECT_EQ(manager.topUndo()->type(), "panLane:toggle");
    expanded = true;
    history.undo();
    EXPECT_FALSE(expanded);
}

ClipsOnTrack store(std::vector<ClipRef> clips) {
    return [clips](std::int64_t) { return clips; };
}

TEST(ClipIdAliases, RewritesIdsOfRecreatedClips) {
    ClipIdAliases aliases;
    const auto cmd = Cmd::deleteClip(0, 5);
    EXPECT_EQ(aliases.rewrite(cmd, store({})), cmd) << "no aliases: unchanged";

    auto matcher = [](const ClipRef& c) { return c.bufferId == 9; };
    auto alias = aliases.forClip(5, matcher, 0);
    EXPECT_EQ(alias->currentId, 5);
    // Re-create with a predicted id; the engine actually gives a different one.
    const auto next = aliases.predictNext(7);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(aliases.predictNext(7), 9) << "two predictions give consecutive ids";
    alias->currentId = next;
    alias->ids.insert(next);
    alias->pendingFloor = next - 1;

    const auto stale = store({{9, 1.0, 5, 0.0}, {9, 1.0, 12, 0.0}});
    const EngineCommand rewritten = aliases.rewrite(cmd, stale);
    EXPECT_EQ(std::get<std::int64_t>(rewritten["clipId"]), 12) << "the clip above the floor, not the stale id 5";
    EXPECT_FALSE(alias->pendingFloor);
    EXPECT_EQ(aliases.forClip(12, matcher, 0), alias) << "a former id finds the same alias";
    EXPECT_EQ(aliases.forClip(8, matcher, 0), alias);

    auto other = aliases.forClip(30, [](const ClipRef&) { return false; }, 0);
    other->currentId = 31;
    const auto crossfade = aliases.rewrite(Cmd::crossfadeClips(0, 5, 30, 0.1), store({}));
    EXPECT_EQ(std::get<std::int64_t>(crossfade["clipAId"]), 12);
    EXPECT_EQ(std::get<std::int64_t>(crossfade["clipBId"]), 31);

    const EngineCommand realId("C2S_DeleteClip", {{"trackIndex", std::int64_t{0}}, {"clipId", 5.0}});
    EXPECT_EQ(std::get<double>(aliases.rewrite(realId, store({}))["clipId"]), 5.0) << "non-integer ids are left alone";

    for (int i = 0; i < 300; ++i) aliases.add([](const ClipRef&) { return true; }, 1);
    EXPECT_EQ(aliases.size(), ClipIdAliases::kMaxAliases);
}

TEST(HistoryHelpers, DragCoalescerAndShortcuts) {
    DragCoalescer<int> drag;
    int calls = 0;
    drag.begin(1);
    drag.begin(2);
    drag.commit(5, [&](int before, int after) {
        ++calls;
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 5);
    });
    drag.commit(6, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 1);
    drag.begin(3);
    drag.cancel();
    drag.commit(4, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(historyShortcutFor(true, "z", false, true), HistoryShortcut::none);
    EXPECT_EQ(historyShortcutFor(true, "Z", false, false), HistoryShortcut::undo);
    EXPECT_EQ(historyShortcutFor(true, "z", true, false), HistoryShortcut::redo);
    EXPECT_EQ(historyShortcutFor(true, "Y", true, false), HistoryShortcut::redo);
    EXPECT_EQ(historyShortcutFor(false, "z", false, false), HistoryShortcut::none);
    EXPECT_EQ(historyShortcutFor(true, "x", false, false), HistoryShortcut::none);
}

}  // namespace
