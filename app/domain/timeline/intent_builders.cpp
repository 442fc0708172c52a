#include "timeline/intent_builders.h"

#include <algorithm>

namespace qm::timeline {

ClipEditIntents moveSelectionIntents(const TimelineClip& anchor, const std::vector<TimelineClip>& selected, const TrackMapping& mapping,
                                     std::int64_t trackCount, std::int64_t visualDelta, double newAnchorStart) {
    const double shift = newAnchorStart - anchor.timelineStart;
    ClipEditIntents out;
    for (const auto& c : selected) {
        const auto target = mapping(c.trackIndex, visualDelta);
        if (!target || *target < 0 || *target >= trackCount) continue;
        if (visualDelta != 0) out.push_back(std::make_unique<MoveClipToTrackIntent>(c.trackIndex, c.id, *target, c.timelineStart + shift));
        else out.push_back(std::make_unique<MoveClipIntent>(c.trackIndex, c.id, c.timelineStart + shift));
    }
    return out;
}

ClipEditIntents crossfadesForDrop(const std::vector<TimelineClip>& clips, const TimelineClip& moved, std::int64_t targetTrack, double newStart) {
    const double newEnd = newStart + moved.duration;
    const TimelineClip* partner = nullptr;
    for (const auto& c : clips) {
        if (c.trackIndex != targetTrack || c.id == moved.id) continue;
        if (std::min(newEnd, c.end()) - std::max(newStart, c.timelineStart) > 0) partner = &c;
    }
    ClipEditIntents out;
    if (!partner || newStart == partner->timelineStart) return out;
    const double overlap = std::min(newEnd, partner->end()) - std::max(newStart, partner->timelineStart);
    const bool movedFirst = newStart < partner->timelineStart;
    out.push_back(std::make_unique<CrossfadeClipsIntent>(targetTrack, movedFirst ? moved.id : partner->id, movedFirst ? partner->id : moved.id,
                                                         overlap));
    return out;
}

ClipEditIntents deleteKeyIntents(const TimelineEditState& state, const std::vector<TimelineClip>& clips, std::int64_t focusedTrack) {
    ClipEditIntents out;
    if (state.hasTimeSelection) {
        std::vector<std::int64_t> tracks;
        for (const auto& c : clips) {
            if (state.selectedClipIds.count(c.id) && std::find(tracks.begin(), tracks.end(), c.trackIndex) == tracks.end()) tracks.push_back(c.trackIndex);
        }
        if (tracks.empty()) tracks.push_back(focusedTrack);
        for (const auto t : tracks) out.push_back(std::make_unique<DeleteTimeRangeIntent>(t, state.timeSelectionStart, state.timeSelectionEnd, false));
        return out;
    }
    std::set<std::int64_t> ids = state.selectedClipIds;
    if (ids.empty() && state.primaryClipId != 0) ids.insert(state.primaryClipId);
    for (const auto& c : clips) {
        if (ids.count(c.id)) out.push_back(std::make_unique<DeleteClipIntent>(c.trackIndex, c.id));
    }
    return out;
}

}  // namespace qm::timeline
