#pragma once
// The audio editor's view and pointer input as plain state: time to pixels, fitting, zooming and
// scrolling, the fade handles, and the press, drag and release that make selections and cursors.
// The page feeds it events and carries out what a release asks (seek, set a fade).

#include "audio_edit/audio_selection.h"
#include "timeline/clip.h"

#include <functional>
#include <optional>

namespace qm::audio_editor {

using audio_edit::AudioSelection;

class AudioEditorView {
public:
    static constexpr double kClosestZoom = 1.0 / 192000.0;
    static constexpr double kHandleReach = 8.0;

    // The clip's span; without a clip the start counts as 0 and the duration as 1 s.
    double clipStart() const { return clip ? clip->timelineStart : 0.0; }
    double clipDuration() const { return clip ? clip->duration : 1.0; }
    double clipEnd() const { return clipStart() + clipDuration(); }
    double clampToClip(double t) const { return std::clamp(t, clipStart(), clipEnd()); }

    double timeAt(double x) const { return viewStart + x * secPerPx; }
    double pixelOf(double t) const { return (t - viewStart) / secPerPx; }

    void fit(std::optional<AudioSelection> range = std::nullopt);
    void zoomAt(double factor, double anchorX);
    void clampView();
    void scrollBy(double pixels);
    void overviewJump(double x, double overviewWidth);

    double fadeInLength() const { return pendingFadeIn.value_or(clip ? clip->fadeIn.duration : 0.0); }
    double fadeOutLength() const { return pendingFadeOut.value_or(clip ? clip->fadeOut.duration : 0.0); }
    // 1 the fade-in handle, 2 the fade-out handle, 0 none; y is from the top of the wave area.
    int fadeHandleAt(double x, double y) const;

    // What a release asks of the page.
    struct Release {
        std::optional<double> seekTo;
        std::optional<std::pair<bool, double>> fade;  // fade-in flag, length
    };
    // snap maps a time to its snapped place (clamped into the clip).
    void down(double x, double y, bool shift, const std::function<double(double)>& snap);
    // True when the view changed.
    bool move(double x, double y, const std::function<double(double)>& snap);
    Release up();

    std::optional<timeline::TimelineClip> clip;
    double viewStart = 0.0;
    double secPerPx = 0.01;
    double viewWidth = 0.0;
    std::optional<AudioSelection> selection;
    double cursor = 0.0;
    std::optional<double> pendingFadeIn;
    std::optional<double> pendingFadeOut;
    int fadeDrag = 0;

private:
    std::optional<std::pair<double, double>> pressPos_;
    std::optional<double> anchor_;
    bool dragging_ = false;
    bool edgeGrab_ = false;
};

}  // namespace qm::audio_editor
