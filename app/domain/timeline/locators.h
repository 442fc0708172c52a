#pragma once
// Locators, markers and the audio clipboard of the arrangement.

#include "timeline/clip.h"
#include "timeline/time_maps.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {

struct Marker {
    std::int64_t tick = 0;
    std::string name;
    std::uint32_t colour = 0;
};

// What the locators read of the MIDI project: locator slots, clip spans, tempo and markers.
struct LocatorProjectView {
    std::map<int, std::int64_t> locators;  // slot 1..9 -> tick
    std::vector<std::pair<std::int64_t, std::int64_t>> clipSpans;  // MIDI clip start tick and length
    TempoMap tempo;
    std::vector<Marker> markers;
};

// The part of the MIDI session the locators change; every change is one undoable step there.
class LocatorSession {
public:
    virtual ~LocatorSession() = default;
    virtual LocatorProjectView project() const = 0;
    virtual void setLocator(int slot, std::int64_t tick) = 0;
    virtual void addMarker(std::int64_t tick) = 0;
};

enum class LocatorKind { goTo, set, nextMarker, prevMarker, addMarker };

struct LocatorKeyAction {
    std::string id;
    std::string label;
    std::string defaultShortcut;
    LocatorKind kind;
    int slot;
};

// The 21 locator key actions: nine go-to, nine set, then the three marker actions.
const std::vector<LocatorKeyAction>& locatorKeyActions();

std::optional<double> prevMarkerSeconds(const std::vector<double>& markers, double t);
std::optional<double> nextMarkerSeconds(const std::vector<double>& markers, double t);

class LocatorController {
public:
    LocatorController(LocatorSession& session, std::function<void(double)> seek, std::function<double()> playheadSeconds,
                      std::function<double()> audioEndSeconds)
        : session_(session), seek_(std::move(seek)), playhead_(std::move(playheadSeconds)), audioEnd_(std::move(audioEndSeconds)) {}

    std::vector<double> markerSeconds() const;
    std::optional<double> locatorSeconds(int slot) const;
    void setHere(int slot);
    bool goTo(int slot);
    void addMarkerHere();
    bool prevMarker();
    bool nextMarker();
    double projectEndSeconds() const;
    bool run(const LocatorKeyAction& action);

private:
    LocatorSession& session_;
    std::function<void(double)> seek_;
    std::function<double()> playhead_;
    std::function<double()> audioEnd_;
};

class AudioClipboard {
public:
    static AudioClipboard& instance();

    void copyClip(const TimelineClip& clip);
    void copyRange(const TimelineClip& clip, double a, double b);
    const std::optional<TimelineClip>& clip() const { return clip_; }
    std::function<void()> onChange(std::function<void()> listener);

private:
    void notify();
    std::optional<TimelineClip> clip_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextId_ = 0;
};

}  // namespace qm::timeline
