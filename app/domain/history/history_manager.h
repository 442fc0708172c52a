#pragma once
// The app's undo and redo stacks of document edits. An entry has already been applied when it is
// recorded; undo and redo run its actions. The manager counts revisions so the app knows whether
// the open project has unsaved changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::history {

class Command {
public:
    virtual ~Command() = default;
    virtual std::string type() const = 0;
    virtual std::string label() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

using CommandPtr = std::shared_ptr<Command>;
using Action = std::function<void()>;

class FnCommand : public Command {
public:
    FnCommand(std::string type, std::string label, Action undoAction, Action redoAction)
        : type_(std::move(type)), label_(std::move(label)), undo_(std::move(undoAction)), redo_(std::move(redoAction)) {}
    std::string type() const override { return type_; }
    std::string label() const override { return label_; }
    void undo() override {
        if (undo_) undo_();
    }
    void redo() override {
        if (redo_) redo_();
    }

private:
    std::string type_;
    std::string label_;
    Action undo_;
    Action redo_;
};

struct HistoryStep {
    Action undo;
    Action redo;
};

// Immutable snapshot for the UI; `version` grows with every notification.
struct HistoryView {
    bool canUndo = false;
    bool canRedo = false;
    std::optional<std::string> undoLabel;
    std::optional<std::string> redoLabel;
    bool dirty = false;
    std::int64_t version = 0;
    bool operator==(const HistoryView&) const = default;
};

class HistoryManager {
public:
    static constexpr size_t kMaxUndo = 100;
    using Guard = std::function<bool()>;
    using Listener = std::function<void(HistoryManager&)>;
    using Remover = std::function<void()>;

    explicit HistoryManager(Guard canEdit = {}) : canEdit_(std::move(canEdit)) {}

    void push(CommandPtr command);
    std::shared_ptr<FnCommand> pushComposite(std::string type, std::string label, std::vector<HistoryStep> steps);
    void undo();
    void redo();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    std::optional<std::string> undoLabel() const;
    std::optional<std::string> redoLabel() const;
    std::vector<std::string> undoLabels() const;  // oldest first
    std::vector<std::string> redoLabels() const;  // next redo first
    CommandPtr topUndo() const { return undo_.empty() ? nullptr : undo_.back(); }

    bool amendTop(const CommandPtr& command);
    bool replaceTop(const CommandPtr& expected, CommandPtr replacement);
    bool foldTop(size_t count, std::string type, std::string label);
    bool foldCommands(const std::vector<CommandPtr>& commands);
    void clear();
    void discardEntries(bool markDirty = true);
    void markDirty();
    void markSaved();

    Remover onChange(Listener listener);
    Remover onBeforeTraversal(Action hook);
    void setSaveGuard(Guard guard) { saveGuard_ = std::move(guard); }

    bool busy() const { return busy_; }
    std::int64_t revision() const { return revision_; }
    std::int64_t savedRevision() const { return savedRevision_; }
    bool dirty() const { return revision_ != savedRevision_; }

private:
    bool allowed() const { return !canEdit_ || canEdit_(); }
    void notify();
    void prepareTraversal();
    void traverse(std::vector<CommandPtr>& from, std::vector<CommandPtr>& to, bool undoing);
    static std::shared_ptr<FnCommand> fold(std::vector<CommandPtr> entries, std::string type, std::string label);

    Guard canEdit_;
    Guard saveGuard_;
    std::vector<CommandPtr> undo_;
    std::vector<CommandPtr> redo_;
    bool busy_ = false;
    bool preparing_ = false;
    std::int64_t revision_ = 0;
    std::int64_t savedRevision_ = 0;
    std::uint64_t nextId_ = 0;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::vector<std::pair<std::uint64_t, Action>> hooks_;
};

}  // namespace qm::history
