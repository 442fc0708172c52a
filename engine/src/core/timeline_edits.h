#pragma once
// Clip-list and automation-list edits, as pure functions over the lists, so the same code edits
// the model directly and edits the copies handed to the audio thread.

#include "core/edit_records.h"
#include "core/session_model.h"

#include <cstdint>
#include <vector>

namespace daw {

// Clip-list operations shared with the project storage.
struct ClipLane {
    // Cuts the first clip that strictly contains `time` in two; the right part takes the next id.
    static bool splitAt(std::vector<EngineClip>& clips, double time, std::uint64_t& nextClipId);
    // Merges a clip starting at `time` into the clip of the same buffer that ends there and
    // continues it seamlessly in the source.
    static bool joinAt(std::vector<EngineClip>& clips, double time);
    static bool removeClip(std::vector<EngineClip>& clips, std::uint64_t clipId);
};

// Divides a clip envelope at the clip-relative time `splitTime`.
void splitEnvelope(const std::vector<AutomationPoint>& points, double clipLength, double splitTime,
                   std::vector<AutomationPoint>& left, std::vector<AutomationPoint>& right);

// Applies one edit of any type but MoveClipToTrack; true when the list changed.
bool applyEditToClips(std::vector<EngineClip>& clips, const TimelineEdit& edit, std::uint64_t& nextClipId);

// False for an index out of range or an unknown op.
bool applyAutomationEdit(std::vector<AutomationPoint>& points, const AutomationEdit& edit);
bool applyAutomationEdit(std::vector<VolumePoint>& points, const AutomationEdit& edit);

// Clip gain for a level in dB: clamped to -70..12, silent at -70.
float clipGainFromDb(double decibels);

}  // namespace daw
