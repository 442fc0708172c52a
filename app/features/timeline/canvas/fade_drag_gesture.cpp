#include "timeline_canvas/fade_drag_gesture.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline_canvas {

using timeline::FadeSide;

void FadeDragGesture::pointerDown(double x) {
    startX_ = x;
    const timeline::TimelineClip* current = &clip_;
    const auto clips = editor_.getClips();
    for (const auto& c : clips)
        if (c.id == clip_.id) current = &c;
    startLength_ = side_ == FadeSide::fadeIn ? current->fadeIn.duration : current->fadeOut.duration;
    moved_ = false;
    active_ = true;
}

double FadeDragGesture::lengthAt(double x) const {
    double delta = pxToSeconds_ ? pxToSeconds_(x - startX_) : 0.0;
    if (side_ == FadeSide::fadeOut) delta = -delta;
    return std::max(0.0, startLength_ + delta);
}

void FadeDragGesture::pointerMove(double x) {
    if (!active_) return;
    if (std::abs(x - startX_) > 1.0) moved_ = true;
    timeline::ClipPatch patch;
    const timeline::FadeCurve curve{lengthAt(x)};
    if (side_ == FadeSide::fadeIn) patch.fadeIn = curve;
    else patch.fadeOut = curve;
    editor_.previewClip(clip_.id, patch);
}

void FadeDragGesture::pointerUp(double x) {
    if (!active_) return;
    active_ = false;
    editor_.clearPreview();
    if (moved_) editor_.sendClipEdit(timeline::ApplyFadeIntent(clip_.trackIndex, clip_.id, side_, lengthAt(x)));
    editor_.flushPendingMoveHistory();
}

void FadeDragGesture::pointerCancel() {
    if (!active_) return;
    active_ = false;
    editor_.clearPreview();
}

}  // namespace qm::timeline_canvas
