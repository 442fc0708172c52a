#include "history/history_manager.h"

#include <algorithm>

namespace qm::history {

void HistoryManager::push(CommandPtr command) {
    if (!allowed() || !command) return;
    undo_.push_back(std::move(command));
    if (undo_.size() > kMaxUndo) undo_.erase(undo_.begin());
    redo_.clear();
    ++revision_;
    notify();
}

std::shared_ptr<FnCommand> HistoryManager::pushComposite(std::string type, std::string label, std::vector<HistoryStep> steps) {
    auto shared = std::make_shared<const std::vector<HistoryStep>>(std::move(steps));
    auto command = std::make_shared<FnCommand>(
        std::move(type), std::move(label),
        [shared] {
            for (auto it = shared->rbegin(); it != shared->rend(); ++it) {
                if (it->undo) it->undo();
            }
        },
        [shared] {
            for (const auto& step : *shared) {
                if (step.redo) step.redo();
            }
        });
    push(command);
    return command;
}

void HistoryManager::prepareTraversal() {
    if (preparing_) return;
    preparing_ = true;
    std::vector<Action> hooks;
    for (const auto& hook : hooks_) hooks.push_back(hook.second);
    try {
        for (auto& hook : hooks) hook();
    } catch (...) {
        preparing_ = false;
        throw;
    }
    preparing_ = false;
}

void HistoryManager::traverse(std::vector<CommandPtr>& from, std::vector<CommandPtr>& to, bool undoing) {
    if (!allowed()) return;
    prepareTraversal();
    if (from.empty()) return;
    CommandPtr entry = from.back();
    from.pop_back();
    busy_ = true;
    try {
        undoing ? entry->undo() : entry->redo();
    } catch (...) {
        busy_ = false;
        throw;  // the entry is on neither stack now
    }
    busy_ = false;
    to.push_back(std::move(entry));
    ++revision_;
    notify();
}

void HistoryManager::undo() { traverse(undo_, redo_, true); }
void HistoryManager::redo() { traverse(redo_, undo_, false); }

std::optional<std::string> HistoryManager::undoLabel() const {
    if (undo_.empty()) return std::nullopt;
    return undo_.back()->label();
}

std::optional<std::string> HistoryManager::redoLabel() const {
    if (redo_.empty()) return std::nullopt;
    return redo_.back()->label();
}

std::vector<std::string> HistoryManager::undoLabels() const {
    std::vector<std::string> out;
    for (const auto& c : undo_) out.push_back(c->label());
    return out;
}

std::vector<std::string> HistoryManager::redoLabels() const {
    std::vector<std::string> out;
    for (auto it = redo_.rbegin(); it != redo_.rend(); ++it) out.push_back((*it)->label());
    return out;
}

bool HistoryManager::amendTop(const CommandPtr& command) {
    if (!allowed() || undo_.empty() || undo_.back() != command) return false;
    redo_.clear();
    ++revision_;
    notify();
    return true;
}

bool HistoryManager::replaceTop(const CommandPtr& expected, CommandPtr replacement) {
    if (undo_.empty() || undo_.back() != expected) return false;
    undo_.back() = std::move(replacement);
    ++revision_;
    notify();
    return true;
}

std::shared_ptr<FnCommand> HistoryManager::fold(std::vector<CommandPtr> entries, std::string type, std::string label) {
    auto shared = std::make_shared<const std::vector<CommandPtr>>(std::move(entries));
    return std::make_shared<FnCommand>(
        std::move(type), std::move(label),
        [shared] {
            for (auto it = shared->rbegin(); it != shared->rend(); ++it) (*it)->undo();
        },
        [shared] {
            for (const auto& c : *shared) c->redo();
        });
}

bool HistoryManager::foldTop(size_t count, std::string type, std::string label) {
    if (count <= 1 || undo_.size() < count) return false;
    std::vector<CommandPtr> entries(undo_.end() - static_cast<std::ptrdiff_t>(count), undo_.end());
    undo_.resize(undo_.size() - count);
    undo_.push_back(fold(std::move(entries), std::move(type), std::move(label)));
    redo_.clear();
    ++revision_;
    notify();
    return true;
}

bool HistoryManager::foldCommands(const std::vector<CommandPtr>& commands) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < undo_.size(); ++i) {
        if (std::find(commands.begin(), commands.end(), undo_[i]) != commands.end()) positions.push_back(i);
    }
    if (positions.empty()) return false;
    std::vector<CommandPtr> entries;
    for (size_t p : positions) entries.push_back(undo_[p]);
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(*it));
    const size_t insertAt = positions.back() - positions.size() + 1;
    undo_.insert(undo_.begin() + static_cast<std::ptrdiff_t>(insertAt), fold(std::move(entries), "freeze", "Freeze"));
    redo_.clear();
    ++revision_;
    notify();
    return true;
}

void HistoryManager::clear() {
    undo_.clear();
    redo_.clear();
    ++revision_;
    savedRevision_ = revision_;
    notify();
}

void HistoryManager::discardEntries(bool markDirtyToo) {
    if (undo_.empty() && redo_.empty() && !markDirtyToo) return;
    undo_.clear();
    redo_.clear();
    ++revision_;
    notify();
}

void HistoryManager::markDirty() {
    ++revision_;
    notify();
}

void HistoryManager::markSaved() {
    if (saveGuard_ && !saveGuard_()) return;
    savedRevision_ = revision_;
    notify();
}

HistoryManager::Remover HistoryManager::onChange(Listener listener) {
    const auto id = ++nextId_;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }), listeners_.end());
    };
}

HistoryManager::Remover HistoryManager::onBeforeTraversal(Action hook) {
    const auto id = ++nextId_;
    hooks_.emplace_back(id, std::move(hook));
    return [this, id] {
        hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h.first == id; }), hooks_.end());
    };
}

void HistoryManager::notify() {
    // A copy: listeners may add or remove listeners while being called.
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) {
        try {
            listener(*this);
        } catch (...) {
            // A failing listener never stops the others.
        }
    }
}

}  // namespace qm::history
