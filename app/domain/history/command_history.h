#pragma once
// Joins the history to the command sink: edits are sent as engine commands and recorded with the
// commands that revert them. Clip id aliases follow a clip across the new ids the engine gives it
// each time an undo or redo re-creates it.

#include "history/engine_command.h"
#include "history/history_manager.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::history {

class ReplayCommand : public Command {
public:
    ReplayCommand(std::string type, std::string label, std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse,
                  CommandSink& sink)
        : type_(std::move(type)), label_(std::move(label)), forward_(std::move(forward)), inverse_(std::move(inverse)), sink_(sink) {}
    std::string type() const override { return type_; }
    std::string label() const override { return label_; }
    void redo() override;
    void undo() override;  // the inverse list, in the order given
    const std::vector<EngineCommand>& forward() const { return forward_; }
    const std::vector<EngineCommand>& inverse() const { return inverse_; }

private:
    std::string type_;
    std::string label_;
    const std::vector<EngineCommand> forward_;
    const std::vector<EngineCommand> inverse_;
    CommandSink& sink_;
};

struct ClipRef {
    std::int64_t bufferId = 0;
    double duration = 0.0;
    std::int64_t id = 0;
    double timelineStart = 0.0;
};

using ClipsOnTrack = std::function<std::vector<ClipRef>(std::int64_t trackIndex)>;
using ClipMatcher = std::function<bool(const ClipRef&)>;

class ClipIdAlias {
public:
    ClipIdAlias(ClipMatcher matcher, std::int64_t trackIndex) : trackIndex(trackIndex), matcher(std::move(matcher)) {}

    // With a pending floor: the first matching clip above the floor becomes the current id.
    void confirm(const ClipsOnTrack& clipsOnTrack);
    bool knows(std::int64_t id) const { return firstId == id || ids.count(id) > 0; }

    const std::int64_t trackIndex;
    ClipMatcher matcher;
    std::optional<std::int64_t> firstId;
    std::set<std::int64_t> ids;
    std::optional<std::int64_t> currentId;
    std::optional<std::int64_t> pendingFloor;
};

class ClipIdAliases {
public:
    static constexpr size_t kMaxAliases = 256;

    std::shared_ptr<ClipIdAlias> add(ClipMatcher matcher, std::int64_t trackIndex);
    std::shared_ptr<ClipIdAlias> forClip(std::int64_t clipId, ClipMatcher matcher, std::int64_t trackIndex);
    // Rewrites clipId, clipAId and clipBId to the clips' current ids; the same command when nothing changes.
    EngineCommand rewrite(const EngineCommand& command, const ClipsOnTrack& clipsOnTrack) const;
    void noteKnown(std::int64_t clipId) { knownMax_ = std::max(knownMax_, clipId); }
    // The id the engine will give the next clip it creates.
    std::int64_t predictNext(std::int64_t largestIdInStore);
    size_t size() const { return aliases_.size(); }
    std::int64_t knownMax() const { return knownMax_; }

private:
    std::deque<std::shared_ptr<ClipIdAlias>> aliases_;
    std::int64_t knownMax_ = 0;
};

class CommandHistory {
public:
    CommandHistory(CommandSink& sink, HistoryManager* manager = nullptr);

    void execute(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, std::string label, std::string type);
    void record(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, std::string label, std::string type);
    void recordLocal(std::string label, Action apply, Action revert);
    void undo() { manager_->undo(); }
    void redo() { manager_->redo(); }

    HistoryManager& manager() { return *manager_; }
    ClipIdAliases& aliases() { return aliases_; }
    CommandSink& sink() { return sink_; }

private:
    CommandSink& sink_;
    std::unique_ptr<HistoryManager> ownManager_;
    HistoryManager* manager_;
    ClipIdAliases aliases_;
};

// One history entry per drag: the value before the first change is kept until the drag ends.
template <typename T>
class DragCoalescer {
public:
    void begin(T before) {
        if (active_) return;
        before_ = std::move(before);
        active_ = true;
    }
    template <typename F>
    void commit(T after, F&& onCommit) {
        if (!active_) return;
        active_ = false;
        T before = std::move(*before_);
        before_.reset();
        onCommit(before, after);
    }
    void cancel() {
        active_ = false;
        before_.reset();
    }
    bool active() const { return active_; }

private:
    std::optional<T> before_;
    bool active_ = false;
};

enum class HistoryShortcut { none, undo, redo };

HistoryShortcut historyShortcutFor(bool commandModifier, const std::string& keyLabel, bool shift, bool focusInTextInput);

}  // namespace qm::history
