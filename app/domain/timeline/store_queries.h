#pragma once
// Lookups over the editor's mirror of the engine timeline that the editor and the history builders share.

#include "history/command_history.h"
#include "timeline/viewport.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm::timeline {

// The largest clip id on any track; 0 when there are no clips.
inline std::int64_t largestClipId(const TimelineStoreState& store) {
    std::int64_t m = 0;
    for (const auto& [track, records] : store.clipsByTrack) {
        for (const auto& r : records) m = std::max(m, r.id);
    }
    return m;
}

// The clip references of one track, in store order; none when the track has no list.
inline std::vector<history::ClipRef> clipRefsOn(const TimelineStoreState& store, std::int64_t track) {
    std::vector<history::ClipRef> refs;
    if (auto it = store.clipsByTrack.find(track); it != store.clipsByTrack.end()) {
        for (const auto& r : it->second) refs.push_back({r.bufferId, r.duration, r.id, r.timelineStart});
    }
    return refs;
}

}  // namespace qm::timeline
