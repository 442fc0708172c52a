#pragma once
// The drag behind a clip's fade handle: the fade-in or fade-out length follows the pointer as a
// preview and is committed as one fade edit, without the canvas's input controller.

#include "timeline/timeline_editor.h"

#include <functional>

namespace qm::timeline_canvas {

class FadeDragGesture {
public:
    FadeDragGesture(timeline::TimelineEditor& editor, timeline::TimelineClip clip, timeline::FadeSide side,
                    std::function<double(double px)> pxToSeconds)
        : editor_(editor), clip_(std::move(clip)), side_(side), pxToSeconds_(std::move(pxToSeconds)) {}

    void pointerDown(double x);
    void pointerMove(double x);
    void pointerUp(double x);
    void pointerCancel();
    bool active() const { return active_; }

private:
    double lengthAt(double x) const;

    timeline::TimelineEditor& editor_;
    timeline::TimelineClip clip_;
    timeline::FadeSide side_;
    std::function<double(double)> pxToSeconds_;
    double startX_ = 0.0;
    double startLength_ = 0.0;
    bool moved_ = false;
    bool active_ = false;
};

}  // namespace qm::timeline_canvas
