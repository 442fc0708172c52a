#pragma once
// Cut-and-fill: opens a gap as long as a replacement recording at a time on every track, imports the
// recording into the gap on one track, fills the gap on the other cut tracks with freshly recorded
// room tone, fades every seam, and records the whole as one undo step. A run that fails after the
// gap was opened first closes it again, so it never stays half done.

#include "history/command_history.h"
#include "timeline/viewport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::timeline {

struct GapNeighbors {
    std::optional<std::int64_t> before;  // the clip that ends where the gap begins
    std::optional<std::int64_t> after;   // the clip that begins where the gap ends
};

struct RecordedTake {
    std::int64_t bufferId = 0;
};

struct ImportedClip {
    std::int64_t clipId = 0;
    history::EngineCommand recreate;  // C2S_InsertClipFromBuffer of that clip
};

// What a run needs from the engine and the user's devices. Every operation answers through its
// callback, on the UI event loop, possibly later; an operation may also throw.
class CutAndFillEnvironment {
public:
    virtual ~CutAndFillEnvironment() = default;
    virtual void decodeDurationSeconds(std::function<void(double)> done) = 0;
    virtual void importIntoGap(std::int64_t trackIndex, double at, std::function<void(std::optional<ImportedClip>)> done) = 0;
    virtual void recordRoomToneTake(double at, double duration, std::function<void(std::optional<RecordedTake>)> done) = 0;
    virtual void placeTake(std::int64_t trackIndex, const RecordedTake& take, double at, double duration,
                           std::function<void(std::optional<std::int64_t>)> done) = 0;
    virtual void deleteTempTrack(std::function<void()> done) = 0;
    virtual void delay(int milliseconds, std::function<void()> done) = 0;
    // A failure the run swallows on purpose.
    virtual void logSwallowed(const std::string& area, const std::string& what, const std::string& error) = 0;
};

std::set<std::int64_t> findCutTracks(const TimelineStoreState& store, double t);
GapNeighbors findGapNeighbors(const TimelineStoreState& store, std::int64_t trackIndex, double gapStart, double gapEnd);

class CutAndFill {
public:
    static constexpr int kMaxFadeAttempts = 40;

    CutAndFill(TimelineStoreState& store, history::CommandHistory& history, CutAndFillEnvironment& environment, double fadeSeconds = 0.03)
        : store_(store), history_(history), env_(environment), fadeSeconds_(fadeSeconds) {}
    ~CutAndFill() { dispose(); }

    // Answers true when the fill was done and recorded as one undo step.
    void run(std::int64_t targetTrack, double at, std::function<void(bool)> done);
    // Stops the pending steps of a run and the fade retries of its recorded step's redo (they wait on
    // the environment); the step's undo and redo still send their commands. An undo or a later redo
    // also stops the retries of the redo before.
    void dispose() { *alive_ = false; }

private:
    struct Run;
    TimelineStoreState& store_;
    history::CommandHistory& history_;
    CutAndFillEnvironment& env_;
    const double fadeSeconds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::timeline
