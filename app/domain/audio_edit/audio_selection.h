#pragma once
// The audio editor's selection and the planning of a selection delete with edge fades.

#include "timeline/clip.h"
#include "timeline/time_maps.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm::audio_edit {

class AudioSelection {
public:
    AudioSelection(double a, double b);
    double start() const { return start_; }
    double end() const { return end_; }
    bool isCursor() const { return end_ - start_ <= 0.0; }
    AudioSelection clamped(double lower, double upper) const;
    AudioSelection withEnd(double time) const { return AudioSelection(start_, time); }
    bool operator==(const AudioSelection&) const = default;
    std::string text() const;

private:
    AudioSelection(double s, double e, bool) : start_(s), end_(e) {}
    double start_;
    double end_;
};

struct DeleteSelectionPlan {
    std::int64_t trackIndex = 0;
    double cutStart = 0.0;
    double cutEnd = 0.0;
    bool ripple = false;
    double fadeLength = 0.0;
    bool fadeOutLeftPiece = false;
    bool fadeInRightPiece = false;
};

std::optional<DeleteSelectionPlan> planDeleteSelection(const timeline::TimelineClip& clip, const AudioSelection& selection, bool ripple,
                                                       double fadeSeconds);

struct TimeMaps {
    timeline::TempoMap tempoMap;
    timeline::MeterMap meterMap;
};

double snapSecondsToGrid(const TimeMaps& maps, double seconds, double pixelsPerBeat);

}  // namespace qm::audio_edit
