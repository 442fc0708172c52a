#pragma once
// The arrangement's viewport in samples, the editor's mirror of the engine timeline, and the
// timeline math shared by the canvas controllers.

#include "timeline/clip.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {

struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SampleRange&) const = default;
    std::string text() const { return "SampleRange(" + std::to_string(start) + ", " + std::to_string(end) + ")"; }
};

class Timeline {
public:
    std::int64_t totalLength = 0;
    std::int64_t visibleStart = 0;
    std::optional<std::int64_t> defaultVisibleWidth;
    std::int64_t playhead = 0;
    std::function<void(SampleRange oldRange, SampleRange newRange)> onViewportChanged;

    std::int64_t visibleEnd() const { return visibleEnd_; }
    void setVisibleRange(std::int64_t start, std::int64_t end);
    void setPlayhead(std::int64_t sample);
    void setTotalLength(std::int64_t length);
    void setDefaultVisibleWidth(std::int64_t width);
    void followPlayhead(std::int64_t sample);
    void scrollIntoView(std::int64_t sample);
    void zoomAround(std::int64_t anchor, double factor);
    std::int64_t xToSample(double x, double width) const;

private:
    void setVisibleRangeInternal(std::int64_t start, std::int64_t end);
    void clampVisibleRange();
    std::int64_t keptWidth() const;
    void bringIntoView(std::int64_t sample, bool followMode);

    std::int64_t visibleEnd_ = 0;
};

struct ClipDto {
    std::int64_t id = 0;
    std::int64_t bufferId = 0;
    std::int64_t trackIndex = 0;
    double timelineStart = 0.0;
    double duration = 0.0;
    double sourceOffset = 0.0;
    double gain = 1.0;
    double fadeInDuration = 0.0;
    double fadeOutDuration = 0.0;
    bool loop = false;
};

struct TimelineStoreState {
    std::map<std::int64_t, std::vector<ClipDto>> clipsByTrack;
    std::map<std::int64_t, std::vector<ClipVolumeEnvelopePoint>> clipVolumeEnvelopeByClipId;
    std::map<std::int64_t, std::vector<ClipPanEnvelopePoint>> clipPanEnvelopeByClipId;
    std::map<std::int64_t, std::vector<ClipTranscriptWord>> clipTranscriptByClipId;
    std::map<std::int64_t, std::vector<PanAutomationPoint>> panAutomationByTrack;
    std::map<std::int64_t, std::vector<VolumeAutomationPoint>> volumeAutomationByTrack;
    std::int64_t trackCount = 1;
    std::optional<std::int64_t> ambienceTrackIndex;
};

struct SnapConfig {
    bool enabled = false;
    std::optional<double> gridStepSeconds;
    bool clipEdges = false;
    bool playhead = false;
    bool markers = false;
    double toleranceSeconds = 0.0;
};

using GridSnap = std::function<std::optional<double>(double seconds)>;

std::int64_t pxToSampleThreshold(const Timeline& timeline, double width, double distancePixels);
std::int64_t pxDeltaToSamples(const Timeline& timeline, double width, double dx);
double pxDeltaToSeconds(const Timeline& timeline, double sampleRate, double width, double dx);
double snapTime(const SnapConfig& config, const std::vector<TimelineClip>& clips, const GridSnap& grid, const std::vector<double>& markers,
                double time, double playhead);
double snapClipStart(const SnapConfig& config, const std::vector<TimelineClip>& clips, const GridSnap& grid,
                     const std::vector<double>& markers, double start, double duration, double playhead);

}  // namespace qm::timeline
