#pragma once
// The preview overrides of a clip that a drag is changing: every field is optional, a later patch's
// present fields win over an earlier one's, and applying a patch writes only the present fields.

#include "timeline/clip.h"

#include <cstdint>
#include <optional>

namespace qm::timeline {

struct ClipPatch {
    std::optional<double> timelineStart;
    std::optional<double> duration;
    std::optional<double> sourceOffset;
    std::optional<double> gain;
    std::optional<FadeCurve> fadeIn;
    std::optional<FadeCurve> fadeOut;
    std::optional<std::int64_t> trackIndex;

    bool operator==(const ClipPatch&) const = default;

    ClipPatch merge(const ClipPatch& newer) const {
        ClipPatch out = *this;
        if (newer.timelineStart) out.timelineStart = newer.timelineStart;
        if (newer.duration) out.duration = newer.duration;
        if (newer.sourceOffset) out.sourceOffset = newer.sourceOffset;
        if (newer.gain) out.gain = newer.gain;
        if (newer.fadeIn) out.fadeIn = newer.fadeIn;
        if (newer.fadeOut) out.fadeOut = newer.fadeOut;
        if (newer.trackIndex) out.trackIndex = newer.trackIndex;
        return out;
    }

    void applyTo(TimelineClip& clip) const {
        if (timelineStart) clip.timelineStart = *timelineStart;
        if (duration) clip.duration = *duration;
        if (sourceOffset) clip.sourceOffset = *sourceOffset;
        if (gain) clip.gain = *gain;
        if (fadeIn) clip.fadeIn = *fadeIn;
        if (fadeOut) clip.fadeOut = *fadeOut;
        if (trackIndex) clip.trackIndex = *trackIndex;
    }
};

}  // namespace qm::timeline
