#include "history/command_history.h"

#include <algorithm>
#include <cctype>

namespace qm::history {

void ReplayCommand::redo() {
    for (const auto& c : forward_) sink_.dispatch(c);
}

void ReplayCommand::undo() {
    for (const auto& c : inverse_) sink_.dispatch(c);
}

void ClipIdAlias::confirm(const ClipsOnTrack& clipsOnTrack) {
    if (!pendingFloor) return;
    for (const ClipRef& clip : clipsOnTrack(trackIndex)) {
        if (clip.id <= *pendingFloor) continue;
        if (matcher && matcher(clip)) {
            currentId = clip.id;
            ids.insert(clip.id);
            pendingFloor.reset();
            return;
        }
    }
}

std::shared_ptr<ClipIdAlias> ClipIdAliases::add(ClipMatcher matcher, std::int64_t trackIndex) {
    auto alias = std::make_shared<ClipIdAlias>(std::move(matcher), trackIndex);
    aliases_.push_back(alias);
    while (aliases_.size() > kMaxAliases) aliases_.pop_front();
    return alias;
}

std::shared_ptr<ClipIdAlias> ClipIdAliases::forClip(std::int64_t clipId, ClipMatcher matcher, std::int64_t trackIndex) {
    for (const auto& alias : aliases_) {
        if (alias->trackIndex == trackIndex && alias->knows(clipId)) {
            alias->matcher = std::move(matcher);
            return alias;
        }
    }
    auto alias = add(std::move(matcher), trackIndex);
    alias->firstId = clipId;
    alias->currentId = clipId;
    alias->ids.insert(clipId);
    return alias;
}

EngineCommand ClipIdAliases::rewrite(const EngineCommand& command, const ClipsOnTrack& clipsOnTrack) const {
    if (aliases_.empty()) return command;
    std::optional<CommandFields> copy;
    for (const char* field : {"clipId", "clipAId", "clipBId"}) {
        const auto v = asWhole(command[field]);
        if (!v) continue;
        std::int64_t result = *v;
        for (const auto& alias : aliases_) {
            if (!alias->knows(*v)) continue;
            alias->confirm(clipsOnTrack);
            result = alias->currentId.value_or(*v);
            break;
        }
        if (result == *v) continue;
        if (!copy) copy = command.fields();
        for (auto& [key, value] : *copy) {
            if (key == field) value = result;
        }
    }
    if (!copy) return command;
    return EngineCommand(command.type(), std::move(*copy));
}

std::int64_t ClipIdAliases::predictNext(std::int64_t largestIdInStore) {
    knownMax_ = std::max(knownMax_, largestIdInStore) + 1;
    return knownMax_;
}

CommandHistory::CommandHistory(CommandSink& sink, HistoryManager* manager) : sink_(sink), manager_(manager) {
    if (!manager_) {
        ownManager_ = std::make_unique<HistoryManager>();
        manager_ = ownManager_.get();
    }
}

void CommandHistory::execute(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, std::string label, std::string type) {
    for (const auto& c : forward) sink_.dispatch(c);
    record(std::move(forward), std::move(inverse), std::move(label), std::move(type));
}

void CommandHistory::record(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, std::string label, std::string type) {
    manager_->push(std::make_shared<ReplayCommand>(std::move(type), std::move(label), std::move(forward), std::move(inverse), sink_));
}

void CommandHistory::recordLocal(std::string label, Action apply, Action revert) {
    manager_->push(std::make_shared<FnCommand>("panLane:toggle", std::move(label), std::move(revert), std::move(apply)));
}

HistoryShortcut historyShortcutFor(bool commandModifier, const std::string& keyLabel, bool shift, bool focusInTextInput) {
    if (!commandModifier || focusInTextInput) return HistoryShortcut::none;
    std::string key = keyLabel;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key == "z") return shift ? HistoryShortcut::redo : HistoryShortcut::undo;
    if (key == "y") return HistoryShortcut::redo;
    return HistoryShortcut::none;
}

}  // namespace qm::history
