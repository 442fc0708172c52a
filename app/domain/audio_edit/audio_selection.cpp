#include "audio_edit/audio_selection.h"

#include "timeline/grid.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qm::audio_edit {

AudioSelection::AudioSelection(double a, double b) : start_(a), end_(b) {
    if (!std::isnan(a) && !std::isnan(b) && b < a) std::swap(start_, end_);
}

AudioSelection AudioSelection::clamped(double lower, double upper) const {
    return AudioSelection(std::clamp(start_, lower, upper), std::clamp(end_, lower, upper), true);
}

std::string AudioSelection::text() const {
    std::ostringstream s;
    s << "AudioSelection(" << start_ << ".." << end_ << ")";
    return s.str();
}

std::optional<DeleteSelectionPlan> planDeleteSelection(const timeline::TimelineClip& clip, const AudioSelection& selection, bool ripple,
                                                       double fadeSeconds) {
    constexpr double kTolerance = 0.000001;
    const double clipEnd = clip.timelineStart + clip.duration;
    const double cutStart = std::max(selection.start(), clip.timelineStart);
    const double cutEnd = std::min(selection.end(), clipEnd);
    if (!(cutEnd - cutStart > kTolerance)) return std::nullopt;
    const bool keepsLeft = cutStart - clip.timelineStart > kTolerance;
    const bool keepsRight = clipEnd - cutEnd > kTolerance;
    double fade = std::clamp(fadeSeconds, 0.0, 0.05);
    if (keepsLeft) fade = std::min(fade, cutStart - clip.timelineStart);
    if (keepsRight) fade = std::min(fade, clipEnd - cutEnd);
    if (!keepsLeft && !keepsRight) fade = 0.0;
    return DeleteSelectionPlan{clip.trackIndex, cutStart, cutEnd, ripple, fade, keepsLeft && fade > 0, keepsRight && fade > 0};
}

double snapSecondsToGrid(const TimeMaps& maps, double seconds, double pixelsPerBeat) {
    const double t = std::max(seconds, 0.0);
    const std::int64_t tick = maps.tempoMap.secondsToTick(t);
    const std::int64_t snapped = timeline::snapToGrid(tick, timeline::GridDivision::adaptiveDivision(), maps.meterMap, false, pixelsPerBeat);
    return maps.tempoMap.tickToSeconds(snapped);
}

}  // namespace qm::audio_edit
