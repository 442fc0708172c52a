#include "audio_editor/audio_editor_view.h"

#include <algorithm>
#include <cmath>

namespace qm::audio_editor {

void AudioEditorView::fit(std::optional<AudioSelection> range) {
    if (!clip || !(viewWidth > 0)) return;
    const bool isRange = range && !range->isCursor();
    const double a = isRange ? range->start() : clipStart();
    const double b = isRange ? range->end() : clipEnd();
    const double margin = 0.02 * (b - a) + 0.0001;
    secPerPx = std::max((b - a + 2 * margin) / viewWidth, 1e-6);
    viewStart = a - margin;
}

void AudioEditorView::zoomAt(double factor, double anchorX) {
    const double widest = std::max(4.0 * clipDuration() / std::max(viewWidth, 1.0), 1.0 / 96000.0);
    const double old = secPerPx;
    secPerPx = std::clamp(old / factor, kClosestZoom, widest);
    viewStart += anchorX * (old - secPerPx);
    clampView();
}

void AudioEditorView::clampView() {
    const double half = viewWidth * secPerPx / 2;
    const double low = clipStart() - half;
    const double high = std::max(low, clipEnd() - half);
    viewStart = std::clamp(viewStart, low, high);
}

void AudioEditorView::scrollBy(double pixels) {
    viewStart += pixels * secPerPx;
    clampView();
}

void AudioEditorView::overviewJump(double x, double overviewWidth) {
    viewStart = clipStart() + x / std::max(overviewWidth, 1.0) * clipDuration() - viewWidth * secPerPx / 2;
    clampView();
}

int AudioEditorView::fadeHandleAt(double x, double y) const {
    if (!clip || y > 30) return 0;
    const double dIn = std::abs(x - pixelOf(clipStart() + fadeInLength()));
    const double dOut = std::abs(x - pixelOf(clipEnd() - fadeOutLength()));
    if (dIn <= kHandleReach && dIn <= dOut) return 1;
    if (dOut <= kHandleReach) return 2;
    return 0;
}

void AudioEditorView::down(double x, double y, bool shift, const std::function<double(double)>& snap) {
    pressPos_ = {x, y};
    dragging_ = false;
    edgeGrab_ = false;
    if (const int handle = fadeHandleAt(x, y)) {
        fadeDrag = handle;
        anchor_.reset();
        return;
    }
    if (selection && !selection->isCursor()) {
        if (std::abs(x - pixelOf(selection->start())) <= kHandleReach) {
            anchor_ = selection->end();
            edgeGrab_ = true;
            return;
        }
        if (std::abs(x - pixelOf(selection->end())) <= kHandleReach) {
            anchor_ = selection->start();
            edgeGrab_ = true;
            return;
        }
    }
    const double t = timeAt(x);
    if (shift && selection) {
        anchor_ = t < selection->start() ? selection->end() : selection->start();
        dragging_ = true;
        selection = AudioSelection(*anchor_, snap(t));
        return;
    }
    anchor_ = snap(t);
}

bool AudioEditorView::move(double x, double y, const std::function<double(double)>& snap) {
    if (fadeDrag != 0 && clip) {
        const double t = timeAt(x);
        if (fadeDrag == 1) pendingFadeIn = std::clamp(t - clipStart(), 0.0, clipDuration());
        else pendingFadeOut = std::clamp(clipEnd() - t, 0.0, clipDuration());
        return true;
    }
    if (!pressPos_ || !anchor_) return false;
    if (!dragging_ && !edgeGrab_ && std::hypot(x - pressPos_->first, y - pressPos_->second) < 3.0) return false;
    dragging_ = true;
    selection = AudioSelection(*anchor_, snap(timeAt(x)));
    return true;
}

AudioEditorView::Release AudioEditorView::up() {
    Release out;
    if (fadeDrag != 0) {
        const bool in = fadeDrag == 1;
        fadeDrag = 0;
        auto& pending = in ? pendingFadeIn : pendingFadeOut;
        if (pending) out.fade = std::pair(in, *pending);
        pending.reset();
        pressPos_.reset();
        return out;
    }
    if (!anchor_ || dragging_) {
        if (selection && selection->end() - selection->start() < 2 * secPerPx) {
            cursor = selection->start();
            selection = AudioSelection(cursor, cursor);
        }
    } else {
        cursor = *anchor_;
        selection = AudioSelection(cursor, cursor);
        out.seekTo = cursor;
    }
    pressPos_.reset();
    anchor_.reset();
    dragging_ = false;
    edgeGrab_ = false;
    return out;
}

}  // namespace qm::audio_editor
