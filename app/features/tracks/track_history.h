#pragma once
// Track header edits as engine commands with their inverses, each recorded as one undo step of
// the shared history. Knob gestures coalesce per gesture key ("gain:<id>", "pan:<id>"), so a
// gesture survives a reorder.

#include "history/command_history.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::tracks {

using history::EngineCommand;

struct TimedValue {
    double timeSeconds = 0;
    double value = 0;
};

class TrackHistory {
public:
    using Builder = std::function<std::vector<EngineCommand>(double value)>;
    using LocalApply = std::function<void(double value)>;

    explicit TrackHistory(std::shared_ptr<history::CommandHistory> commands) : commands_(std::move(commands)) {}

    history::DragCoalescer<double>& coalescer(const std::string& gestureKey) { return coalescers_[gestureKey]; }
    void commitKnob(const Builder& build, const std::string& gestureKey, const std::string& label, const std::string& type,
                    double committed, double current, LocalApply apply = {});
    void setBool(bool value, bool old, const std::function<EngineCommand(bool)>& build, const std::string& label);
    void setBus(std::int64_t index, std::int64_t oldBus, std::int64_t newBus);
    void setInputSource(std::int64_t index, std::int64_t newChannel, std::int64_t oldChannel, std::int64_t oldSource,
                        std::int64_t newSource);
    // The engine toggles arming; the step's undo and redo toggle only while the track's arming
    // (looked up as index and state at the time) differs from the one they want.
    struct ArmedTrack {
        std::int64_t index;
        bool armed;
    };
    void armToggle(std::int64_t index, bool wasArmed, std::function<std::optional<ArmedTrack>()> lookup);
    void rename(std::int64_t index, const std::string& oldName, const std::string& newName);
    void resize(std::int64_t index, std::int64_t oldHeight, std::int64_t newHeight);
    void clearPan(const std::vector<TimedValue>& automation, const std::vector<std::pair<std::int64_t, std::vector<TimedValue>>>& clipEnvelopes,
                  std::int64_t index, double oldPan);
    // Engine row positions (see TracksActions::reorder).
    void reorder(std::int64_t from, std::int64_t id, bool isBus, std::int64_t to);
    void recordLocal(const std::string& label, std::function<void()> redo, std::function<void()> undo);

    history::CommandHistory& commands() { return *commands_; }

private:
    // Sends every command; the step is recorded only when all of them left.
    void execute(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, const std::string& label, const std::string& type);
    std::shared_ptr<history::CommandHistory> commands_;
    std::map<std::string, history::DragCoalescer<double>> coalescers_;
};

}  // namespace qm::tracks
