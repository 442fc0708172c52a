#pragma once
// What the user finished on the arrangement (a move of the selected clips, a drop onto another clip,
// the Delete key) as clip edit intents for the editor; these send nothing themselves.

#include "timeline/timeline_editor.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm::timeline {

using ClipEditIntents = std::vector<std::unique_ptr<ClipEditIntent>>;
// The track a clip lands on when moved by a number of visual rows, or none.
using TrackMapping = std::function<std::optional<std::int64_t>(std::int64_t track, std::int64_t visualDelta)>;

ClipEditIntents moveSelectionIntents(const TimelineClip& anchor, const std::vector<TimelineClip>& selected, const TrackMapping& mapping,
                                     std::int64_t trackCount, std::int64_t visualDelta, double newAnchorStart);
ClipEditIntents crossfadesForDrop(const std::vector<TimelineClip>& clips, const TimelineClip& moved, std::int64_t targetTrack, double newStart);
ClipEditIntents deleteKeyIntents(const TimelineEditState& state, const std::vector<TimelineClip>& clips, std::int64_t focusedTrack);

}  // namespace qm::timeline
