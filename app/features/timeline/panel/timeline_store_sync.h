#pragma once
// Mirrors the app state's timeline maps into the editor's own mutable store. The source lists are
// immutable and shared, so a list that is the same object as last time is skipped without a look
// at its content; only changed keys are converted again.

#include "state/app_state.h"
#include "timeline/viewport.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qm::timeline_panel {

class TimelineStoreSync {
public:
    explicit TimelineStoreSync(timeline::TimelineStoreState& store) : store_(store) {}

    // True when the store changed.
    bool sync(const state::AppState& state);
    // Forgets what was copied and empties the store's maps (the track count and ambience stay).
    void reset();

private:
    // What was copied of one map: the source map object and each key's list object.
    struct Seen {
        const void* source = nullptr;
        std::map<std::int64_t, const void*> lists;
    };
    template <typename Dto, typename Out, typename Convert>
    bool syncMap(const state::Map<std::int64_t, state::List<Dto>>& source, Seen& seen, std::map<std::int64_t, std::vector<Out>>& target,
                 Convert convert);

    timeline::TimelineStoreState& store_;
    Seen clips_;
    Seen volumeEnvelopes_;
    Seen panEnvelopes_;
    Seen transcripts_;
    Seen panAutomation_;
    Seen volumeAutomation_;
};

}  // namespace qm::timeline_panel
