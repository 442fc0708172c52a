#include "timeline_canvas/timeline_view_model.h"

#include "timeline/clip.h"

#include <algorithm>

namespace qm::timeline_canvas {

std::function<void()> Signal::listen(Listener listener) {
    const auto id = ++next_;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }), listeners_.end());
    };
}

void Signal::fire() const {
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
}

TimelineViewModel::TimelineViewModel() { stopPeakListening_ = peakCache.addListener([this] { invalidateContent(); }); }

void TimelineViewModel::invalidateAll() {
    background.fire();
    content.fire();
    overlay.fire();
    changed.fire();
}

void TimelineViewModel::setTracks(std::vector<TrackView> tracks) {
    tracks_ = std::move(tracks);
    invalidateAll();
}

void TimelineViewModel::setMarquee(std::optional<TimelineMarquee> marquee) {
    if (marquee_ == marquee) return;
    marquee_ = marquee;
    invalidateOverlay();
}

void TimelineViewModel::setSnapGuideSeconds(std::optional<double> seconds) {
    if (snapGuide_ == seconds) return;
    snapGuide_ = seconds;
    invalidateOverlay();
}

void TimelineViewModel::setFrontClipId(std::optional<std::int64_t> id) {
    if (frontClip_ == id) return;
    frontClip_ = id;
    invalidateContent();
}

void TimelineViewModel::setHoveredClipId(std::optional<std::int64_t> id) {
    if (hovered_ == id) return;
    hovered_ = id;
    hoveredChanged.fire();
}

void TimelineViewModel::setTransport(bool playing, double seconds) {
    transportSeconds_ = seconds;
    viewport.setPlayhead(timeline::secondsToSamples(sampleRate, seconds));
    playhead.setAnimating(playing);
    invalidateOverlay();
}

std::int64_t TimelineViewModel::blockFramesFor(std::int64_t bufferId) const {
    return peakCache.bufferBlockFrames(bufferId).value_or(defaultBlockFrames);
}

void TimelineViewModel::ensureBufferPeaks(const std::vector<std::int64_t>& bufferIds) {
    for (const auto id : bufferIds) {
        if (peakCache.bufferPeaks(id) || requested_.count(id)) continue;
        requested_.insert(id);
        if (peakRequest) peakRequest(id);
    }
}

void TimelineViewModel::dispose() {
    if (stopPeakListening_) stopPeakListening_();
    stopPeakListening_ = nullptr;
    hoveredChanged.dispose();
    background.dispose();
    content.dispose();
    overlay.dispose();
    changed.dispose();
}

}  // namespace qm::timeline_canvas
