#pragma once
// The command object the track rows call: it reads the current track list, checks the index,
// patches the app's own copy of a track during gestures and hands every change to TrackHistory.

#include "state/app_state.h"
#include "timeline/row_entries.h"
#include "tracks/track_history.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::tracks {

// A choice of the "In" selector: "mic:<n>" ("Line <n+1>"), "live" or "gen".
struct InputSourceChoice {
    std::string key;
    std::string label;
    int kind = 0;  // 0 line input, 1 livestream, 2 ambient generator
    std::int64_t channel = 0;
    bool operator==(const InputSourceChoice& o) const { return key == o.key; }
};

struct ReorderPlan {
    bool isBus = false;
    std::int64_t id = 0;
    std::int64_t from = 0;  // among the movable rows
    std::int64_t to = 0;
    bool operator==(const ReorderPlan&) const = default;
    // "ReorderPlan(track 7: 0 -> 2)"
    std::string text() const;
};

inline constexpr int kMinRowHeight = 165;
inline constexpr int kMaxRowHeight = 320;
inline constexpr std::uint8_t kMusicFlag = 0x80;

// The cleaned name, or none when it is empty, unchanged or a built-in row name.
std::optional<std::string> sanitizeTrackName(const std::string& raw, const std::string& current);
// The input channel count of the selected input device, else of the first device with inputs;
// at least 1.
int activeInputChannelCount(const state::DevicesState& devices);
std::vector<int> tracksWithUnavailableInput(const std::vector<protocol::TrackInfoDto>& tracks, const state::DevicesState& devices);
std::vector<InputSourceChoice> inputSourceChoices(int channelCount);
InputSourceChoice currentInputChoice(const protocol::TrackInfoDto& track, int channelCount);
// start + travel, rounded, within 165..320.
int resizedHeight(int start, double travel);

class TracksActions {
public:
    using ReadState = std::function<state::AppStatePtr()>;
    using Update = std::function<void(const std::function<state::AppStatePtr(const state::AppStatePtr&)>&)>;

    TracksActions(std::shared_ptr<TrackHistory> history, ReadState readState, Update update, std::function<void()> beforeArm = {});

    void setBus(std::int64_t index, std::int64_t bus);
    void setMusicTrack(std::int64_t index, bool on);
    void beginTrackGesture(std::int64_t index, bool gain);
    void liveTrackGain(std::int64_t index, double linear);
    void liveTrackPan(std::int64_t index, double pan);
    void commitTrackGain(std::int64_t index, double linear) { commitTrack(index, true, linear); }
    void commitTrackPan(std::int64_t index, double pan) { commitTrack(index, false, pan); }
    void setMuted(std::int64_t index, bool was, bool muted);
    void setSoloed(std::int64_t index, bool was, bool soloed);
    void setMonitoring(std::int64_t index, bool was, bool monitoring);
    void arm(std::int64_t index);
    bool rename(std::int64_t index, const std::string& text);
    void commitHeight(std::int64_t index, int before, int after);
    void resetUnavailableTrackInputs();
    void clearPan(std::int64_t index);
    void deleteTrack(std::int64_t index);
    // Sends nothing when the engine would refuse the move or it changes nothing.
    void reorder(const ReorderPlan& plan);
    void selectTarget(std::int64_t index);
    void setInputSource(std::int64_t index, const InputSourceChoice& choice);
    std::optional<std::int64_t> trackIndexForId(std::uint32_t id) const;
    // Replaces the local copy of the track; the same state when nothing changes.
    void patchTrack(std::int64_t index, std::optional<double> gain, std::optional<double> pan, std::optional<std::uint32_t> height);

    TrackHistory& history() { return *history_; }
    state::AppStatePtr readState() const { return readState_(); }

private:
    const protocol::TrackInfoDto* trackAt(std::int64_t index) const;
    void commitTrack(std::int64_t index, bool gain, double value);
    std::shared_ptr<TrackHistory> history_;
    ReadState readState_;
    Update update_;
    std::function<void()> beforeArm_;
};

// The engine's row list position of every movable row and bus 1 in row order (the list the
// engine counts `toIndex` in), as row keys.
std::vector<std::string> engineRowOrder(const timeline::RowEntries& entries);

}  // namespace qm::tracks
