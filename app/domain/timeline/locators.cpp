#include "timeline/locators.h"

#include "platform/process_instance.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline {

const std::vector<LocatorKeyAction>& locatorKeyActions() {
    static const std::vector<LocatorKeyAction> actions = [] {
        std::vector<LocatorKeyAction> out;
        for (int n = 1; n <= 9; ++n) {
            const std::string s = std::to_string(n);
            out.push_back({"Locators/Go to locator " + s, "Go to locator " + s, s, LocatorKind::goTo, n});
        }
        for (int n = 1; n <= 9; ++n) {
            const std::string s = std::to_string(n);
            out.push_back({"Locators/Set locator " + s + " at the playhead", "Set locator " + s + " at the playhead", "Shift+" + s, LocatorKind::set, n});
        }
        out.push_back({"Locators/Next marker", "Go to the next marker", ".", LocatorKind::nextMarker, 0});
        out.push_back({"Locators/Previous marker", "Go to the previous marker", ",", LocatorKind::prevMarker, 0});
        out.push_back({"Locators/Add marker", "Add marker at the playhead", "M", LocatorKind::addMarker, 0});
        return out;
    }();
    return actions;
}

std::optional<double> prevMarkerSeconds(const std::vector<double>& markers, double t) {
    std::optional<double> best;
    for (double m : markers) {
        if (m < t - 0.0005 && (!best || m > *best)) best = m;
    }
    return best;
}

std::optional<double> nextMarkerSeconds(const std::vector<double>& markers, double t) {
    std::optional<double> best;
    for (double m : markers) {
        if (m > t + 0.0005 && (!best || m < *best)) best = m;
    }
    return best;
}

std::vector<double> LocatorController::markerSeconds() const {
    const auto project = session_.project();
    std::vector<double> out;
    for (const auto& m : project.markers) out.push_back(project.tempo.tickToSecondsD(static_cast<double>(m.tick)));
    return out;
}

std::optional<double> LocatorController::locatorSeconds(int slot) const {
    const auto project = session_.project();
    const auto it = project.locators.find(slot);
    if (it == project.locators.end()) return std::nullopt;
    return project.tempo.tickToSecondsD(static_cast<double>(it->second));
}

void LocatorController::setHere(int slot) { session_.setLocator(slot, session_.project().tempo.secondsToTick(playhead_())); }

bool LocatorController::goTo(int slot) {
    const auto seconds = locatorSeconds(slot);
    if (!seconds) return false;
    seek_(*seconds);
    return true;
}

void LocatorController::addMarkerHere() { session_.addMarker(session_.project().tempo.secondsToTick(playhead_())); }

bool LocatorController::prevMarker() {
    const double t = playhead_();
    if (const auto m = prevMarkerSeconds(markerSeconds(), t)) {
        seek_(*m);
        return true;
    }
    if (t > 0.0005) {
        seek_(0.0);
        return true;
    }
    return false;
}

bool LocatorController::nextMarker() {
    const double t = playhead_();
    if (const auto m = nextMarkerSeconds(markerSeconds(), t)) {
        seek_(*m);
        return true;
    }
    const double end = projectEndSeconds();
    if (end > t + 0.0005) {
        seek_(end);
        return true;
    }
    return false;
}

double LocatorController::projectEndSeconds() const {
    const auto project = session_.project();
    double end = audioEnd_ ? audioEnd_() : 0.0;
    for (const auto& [start, length] : project.clipSpans) end = std::max(end, project.tempo.tickToSecondsD(static_cast<double>(start + length)));
    return end;
}

bool LocatorController::run(const LocatorKeyAction& action) {
    switch (action.kind) {
        case LocatorKind::goTo: return goTo(action.slot);
        case LocatorKind::set: setHere(action.slot); return true;
        case LocatorKind::nextMarker: return nextMarker();
        case LocatorKind::prevMarker: return prevMarker();
        case LocatorKind::addMarker: addMarkerHere(); return true;
    }
    return false;
}

AudioClipboard& AudioClipboard::instance() { return platform::ProcessInstance<AudioClipboard>::get(); }

void AudioClipboard::copyClip(const TimelineClip& clip) {
    clip_ = clip;  // the envelope lists are copied with the clip
    notify();
}

void AudioClipboard::copyRange(const TimelineClip& c, double a, double b) {
    const double start = c.timelineStart, end = c.timelineStart + c.duration;
    a = std::clamp(a, start, end);
    b = std::clamp(b, start, end);
    if (!(b - a > 0.000001)) return;
    const double o = a - start;
    const bool fromStart = std::fabs(o) < 0.000000001;
    const bool toEnd = std::fabs(end - b) < 0.000000001;
    if (fromStart && toEnd) {
        copyClip(c);
        return;
    }
    TimelineClip part = c;
    part.timelineStart = a;
    part.duration = b - a;
    part.sourceOffset = c.sourceOffset + o;
    part.loop = false;
    part.fadeIn = fromStart ? c.fadeIn : FadeCurve::none();
    part.fadeOut = toEnd ? c.fadeOut : FadeCurve::none();
    part.volumeEnvelope.clear();
    part.panEnvelope.clear();
    clip_ = std::move(part);
    notify();
}

std::function<void()> AudioClipboard::onChange(std::function<void()> listener) {
    const int id = ++nextId_;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }), listeners_.end());
    };
}

void AudioClipboard::notify() {
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
}

}  // namespace qm::timeline
