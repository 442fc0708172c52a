#pragma once
// Recordings and imports change the timeline inside the engine without an edit command from the app.
// These turn such a change into one undoable history entry after the fact: a recording by comparing
// the clips before and after it, an import by describing the clip the engine created.

#include "history/command_history.h"
#include "timeline/viewport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qm::timeline {

class RecordingHistoryCapture {
public:
    RecordingHistoryCapture(TimelineStoreState& store, history::CommandHistory& history) : store_(store), history_(history) {}

    void recordingStarted();
    bool recordingStopped() {
        capturePending_ = true;
        return true;
    }
    // The pushed entry's label ("Recording" or "Insert"), or none when nothing was recorded or no
    // recording was waiting.
    std::optional<std::string> capture();

private:
    struct Then {
        std::int64_t bufferId;
        double duration;
        double timelineStart;
    };
    TimelineStoreState& store_;
    history::CommandHistory& history_;
    std::map<std::int64_t, std::map<std::int64_t, Then>> snapshot_;
    bool capturePending_ = false;
};

// The undo step of one imported clip; it is not run when made, since the import already happened.
history::HistoryStep importedClipStep(std::int64_t bufferId, std::int64_t clipId, history::CommandHistory& history, TimelineStoreState& store,
                                      std::int64_t trackIndex, double duration, double timelineStart);

}  // namespace qm::timeline
