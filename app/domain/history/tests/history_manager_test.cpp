#include "history/history_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace qm::history;

CommandPtr entry(const std::string& label, std::vector<std::string>* log = nullptr) {
    return std::make_shared<FnCommand>(
        "test:" + label, label, [log, label] { if (log) log->push_back("undo " + label); },
        [log, label] { if (log) log->push_back("redo " + label); });
}

TEST(HistoryManager, StackLimitsLabelsAndDirtyState) {
    HistoryManager h;
    for (int i = 0; i < 101; ++i) h.push(entry("e" + std::to_string(i)));
    EXPECT_EQ(h.undoLabels().size(), 100u);
    EXPECT_EQ(h.undoLabels().front(), "e1");
    EXPECT_EQ(h.undoLabel(), "e100");
    EXPECT_TRUE(h.dirty());

    h.undo();
    h.undo();
    EXPECT_EQ(h.redoLabels(), (std::vector<std::string>{"e99", "e100"}));
    h.redo();
    EXPECT_EQ(h.redoLabels(), (std::vector<std::string>{"e100"}));
    h.push(entry("new"));
    EXPECT_FALSE(h.canRedo());

    h.markSaved();
    EXPECT_FALSE(h.dirty());
    h.undo();
    h.redo();
    EXPECT_TRUE(h.dirty()) << "undo and redo each count as a change";
    h.clear();
    EXPECT_FALSE(h.dirty());
    EXPECT_FALSE(h.canUndo());
}

TEST(HistoryManager, GuardRefusesEditsButNotBookkeeping) {
    bool connected = false;
    HistoryManager h([&] { return connected; });
    auto a = entry("a");
    h.push(a);
    EXPECT_FALSE(h.canUndo());
    connected = true;
    h.push(a);
    connected = false;
    h.undo();
    EXPECT_TRUE(h.canUndo());
    EXPECT_FALSE(h.amendTop(a));
    h.push(entry("b"));
    EXPECT_FALSE(h.foldTop(2, "x", "X")) << "only one entry is on the stack";
    auto c = entry("c");
    EXPECT_TRUE(h.replaceTop(a, c));
    EXPECT_FALSE(h.replaceTop(a, c));
    h.markDirty();
    h.markSaved();
    EXPECT_FALSE(h.dirty());
}

TEST(HistoryManager, FoldsCompositesAndThrowingActions) {
    std::vector<std::string> log;
    HistoryManager h;
    h.push(entry("a", &log));
    h.push(entry("b", &log));
    h.push(entry("c", &log));
    EXPECT_FALSE(h.foldTop(1, "x", "X"));
    EXPECT_FALSE(h.foldTop(4, "x", "X"));
    EXPECT_TRUE(h.foldTop(2, "group", "Group"));
    EXPECT_EQ(h.undoLabels(), (std::vector<std::string>{"a", "Group"}));
    h.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"undo c", "undo b"}));
    h.redo();
    EXPECT_EQ(log.back(), "redo c");

    auto empty = h.pushComposite("t", "Nothing", {});
    h.undo();  // an empty composite does nothing, but is an entry
    EXPECT_EQ(h.redoLabel(), "Nothing");

    HistoryManager f;
    auto x = entry("x"), y = entry("y"), z = entry("z");
    f.push(x);
    f.push(y);
    f.push(z);
    EXPECT_TRUE(f.foldCommands({x, z}));
    EXPECT_EQ(f.undoLabels(), (std::vector<std::string>{"y", "Freeze"}));
    EXPECT_EQ(f.topUndo()->type(), "freeze");
    EXPECT_FALSE(f.foldCommands({x}));

    HistoryManager t;
    t.push(std::make_shared<FnCommand>("t", "boom", [] { throw std::runtime_error("boom"); }, [] {}));
    EXPECT_THROW(t.undo(), std::runtime_error);
    EXPECT_FALSE(t.canUndo());
    EXPECT_FALSE(t.canRedo());
    EXPECT_FALSE(t.busy());
}

TEST(HistoryManager, HooksListenersAndSaveGuard) {
    HistoryManager h;
    int notified = 0;
    auto remove = h.onChange([&](HistoryManager&) {
        ++notified;
        throw std::runtime_error("ignored");
    });
    int second = 0;
    h.onChange([&](HistoryManager&) { ++second; });
    // A hook that records a pending edit makes exactly that edit the one undone.
    bool pendingRecorded = false;
    h.onBeforeTraversal([&] {
        if (!pendingRecorded) {
            pendingRecorded = true;
            h.push(entry("pending"));
        }
    });
    h.undo();
    EXPECT_EQ(h.redoLabel(), "pending");
    EXPECT_EQ(notified, second);
    remove();
    h.markDirty();
    EXPECT_EQ(second, notified + 1);

    bool allowSave = false;
    h.setSaveGuard([&] { return allowSave; });
    const int before = second;
    h.markSaved();
    EXPECT_TRUE(h.dirty());
    EXPECT_EQ(second, before);
    allowSave = true;
    h.markSaved();
    EXPECT_FALSE(h.dirty());

    HistoryManager quiet;
    int calls = 0;
    quiet.onChange([&](HistoryManager&) { ++calls; });
    quiet.discardEntries(false);
    EXPECT_EQ(calls, 0);
    quiet.discardEntries();
    EXPECT_EQ(calls, 1);
}

}  // namespace
