#pragma once
// The hover overlay of a clip: two small handles at the ends of its fade-in and fade-out, over
// the canvas; dragging one changes that fade with a preview and commits one fade edit.

#include "timeline_canvas/fade_drag_gesture.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qm::timeline_canvas {
class TimelineCanvas;
}

namespace qm::timeline_panel {

class TimelinePanelController;

class FadeHandle : public QWidget {
    Q_OBJECT
public:
    FadeHandle(TimelinePanelController& controller, timeline::FadeSide side, QWidget* parent);
    void setClip(const timeline::TimelineClip& clip) { clip_ = clip; }
    bool dragging() const { return gesture_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TimelinePanelController& controller_;
    timeline::FadeSide side_;
    timeline::TimelineClip clip_;
    std::unique_ptr<timeline_canvas::FadeDragGesture> gesture_;
};

class ClipHoverOverlay : public QObject {
    Q_OBJECT
public:
    ClipHoverOverlay(TimelinePanelController& controller, timeline_canvas::TimelineCanvas& canvas);
    ~ClipHoverOverlay() override;
    FadeHandle* handle(timeline::FadeSide side) const { return side == timeline::FadeSide::fadeIn ? fadeIn_ : fadeOut_; }
    // Puts the handles on the overlay's clip, or hides them without one.
    void place();

private:
    TimelinePanelController& controller_;
    timeline_canvas::TimelineCanvas& canvas_;
    FadeHandle* fadeIn_;
    FadeHandle* fadeOut_;
    std::vector<std::function<void()>> stopListening_;
};

}  // namespace qm::timeline_panel
