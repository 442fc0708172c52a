#pragma once
// The shared objects of the track column: the row entries, the track history and actions, and
// the set of expanded pan-automation lanes.

#include "state/provider.h"
#include "timeline/row_entries.h"
#include "tracks/track_history.h"
#include "tracks/tracks_actions.h"

#include <cstdint>
#include <memory>
#include <set>

namespace qm::tracks {

// The expanded pan lanes, by track index; emptied at each new session epoch.
class PanLaneNotifier : public state::Notifier {
    Q_OBJECT
public:
    const std::set<std::int64_t>& state() const { return open_; }
    bool isOpen(std::int64_t index) const { return open_.count(index) > 0; }
    void toggle(std::int64_t index);
    void replace(std::set<std::int64_t> open);

private:
    std::set<std::int64_t> open_;
};

extern const state::Provider<timeline::RowEntries> rowEntriesProvider;
extern const state::Provider<std::shared_ptr<PanLaneNotifier>> panLaneExpandedProvider;
extern const state::Provider<std::shared_ptr<TrackHistory>> trackHistoryProvider;
extern const state::Provider<std::shared_ptr<TracksActions>> tracksActionsProvider;

}  // namespace qm::tracks
