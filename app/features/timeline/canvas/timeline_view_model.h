#pragma once
// The render state of the arrangement canvas and the hub through which it is told to repaint. The
// canvas paints three layers, each with its own signal, so a moving playhead, a marquee or a snap
// guide repaints only the overlay.

#include "timeline/viewport.h"
#include "timeline_canvas/playhead_extrapolator.h"
#include "timeline_canvas/timeline_layout.h"
#include "timeline_canvas/waveform_peaks.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace qm::timeline_canvas {

// A change notifier without state of its own.
class Signal {
public:
    using Listener = std::function<void()>;
    std::function<void()> listen(Listener listener);
    void fire() const;
    void dispose() { listeners_.clear(); }

private:
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t next_ = 0;
};

struct TrackView {
    std::int64_t trackIndex = 0;
    bool armed = false;
    bool operator==(const TrackView&) const = default;
};

struct TimelineMarquee {
    std::int64_t anchorSample = 0;
    std::int64_t currentSample = 0;
    std::int64_t anchorTrackIndex = 0;
    std::int64_t currentTrackIndex = 0;
    bool operator==(const TimelineMarquee&) const = default;
};

struct TakeMarker {
    std::int64_t trackIndex = 0;
    std::int64_t endSample = 0;
};

class TimelineViewModel {
public:
    TimelineViewModel();
    ~TimelineViewModel() { dispose(); }
    TimelineViewModel(const TimelineViewModel&) = delete;
    TimelineViewModel& operator=(const TimelineViewModel&) = delete;

    void invalidateContent() { content.fire(); }
    void invalidateOverlay() { overlay.fire(); }
    void invalidateAll();

    void setTracks(std::vector<TrackView> tracks);
    const std::vector<TrackView>& tracks() const { return tracks_; }
    void setMarquee(std::optional<TimelineMarquee> marquee);
    const std::optional<TimelineMarquee>& marquee() const { return marquee_; }
    void setSnapGuideSeconds(std::optional<double> seconds);
    std::optional<double> snapGuideSeconds() const { return snapGuide_; }
    void setFrontClipId(std::optional<std::int64_t> id);
    std::optional<std::int64_t> frontClipId() const { return frontClip_; }
    void setHoveredClipId(std::optional<std::int64_t> id);
    std::optional<std::int64_t> hoveredClipId() const { return hovered_; }

    void setTransport(bool playing, double seconds);
    double transportSeconds() const { return transportSeconds_; }
    std::int64_t blockFramesFor(std::int64_t bufferId) const;
    void ensureBufferPeaks(const std::vector<std::int64_t>& bufferIds);
    void resetPeakRequests() { requested_.clear(); }
    void dispose();

    timeline::Timeline viewport;
    TimelineLayout layout;
    PeakCache peakCache;
    PlayheadExtrapolator playhead;
    Signal background;
    Signal content;
    Signal overlay;
    Signal changed;        // the view model's own listeners
    Signal hoveredChanged;  // only real changes of the hovered clip
    std::vector<TakeMarker> takeMarkers;
    int sampleRate = 48000;
    int defaultBlockFrames = 256;
    std::optional<double> liveRecordingAnchor;
    double capturedSeconds = 0.0;
    std::function<void(std::int64_t bufferId)> peakRequest;

private:
    std::vector<TrackView> tracks_;
    std::optional<TimelineMarquee> marquee_;
    std::optional<double> snapGuide_;
    std::optional<std::int64_t> frontClip_;
    std::optional<std::int64_t> hovered_;
    double transportSeconds_ = 0.0;
    std::set<std::int64_t> requested_;
    std::function<void()> stopPeakListening_;
};

}  // namespace qm::timeline_canvas
