#include "timeline_panel/clip_overlay.h"

#include "timeline_canvas/timeline_canvas.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qm::timeline_panel {

using timeline::FadeSide;

namespace {

constexpr int kHandle = 10;

}  // namespace

FadeHandle::FadeHandle(TimelinePanelController& controller, FadeSide side, QWidget* parent)
    : QWidget(parent), controller_(controller), side_(side) {
    setObjectName(side == FadeSide::fadeIn ? "fade-in-handle" : "fade-out-handle");
    setToolTip(side == FadeSide::fadeIn ? QStringLiteral("Drag to adjust this clip fade-in") : QStringLiteral("Drag to adjust this clip fade-out"));
    setFixedSize(kHandle, kHandle);
    setCursor(Qt::SizeHorCursor);
    hide();
}

void FadeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1E, 0x1F, 0x22), 1.0));
    p.setBrush(QColor(0xF5, 0xF6, 0xF8));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
}

void FadeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    auto& c = controller_;
    c.holdOverlay(clip_.id);
    auto* lane = parentWidget();
    gesture_ = std::make_unique<timeline_canvas::FadeDragGesture>(*c.editor, clip_, side_, [&c, lane](double dx) {
        const auto& v = c.viewModel.viewport;
        return dx * static_cast<double>(v.visibleEnd() - v.visibleStart) / std::max(1, lane ? lane->width() : 1) / c.sampleRate();
    });
    gesture_->pointerDown(event->globalPosition().x());
}

void FadeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!gesture_) return;
    gesture_->pointerMove(event->globalPosition().x());
    controller_.viewModel.invalidateContent();
}

void FadeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!gesture_) return;
    auto gesture = std::move(gesture_);
    gesture->pointerUp(event->globalPosition().x());
    controller_.releaseOverlay();
    controller_.viewModel.invalidateContent();
}

ClipHoverOverlay::ClipHoverOverlay(TimelinePanelController& controller, timeline_canvas::TimelineCanvas& canvas)
    : QObject(&canvas), controller_(controller), canvas_(canvas) {
    fadeIn_ = new FadeHandle(controller, FadeSide::fadeIn, &canvas);
    fadeOut_ = new FadeHandle(controller, FadeSide::fadeOut, &canvas);
    auto& vm = controller.viewModel;
    stopListening_.push_back(vm.hoveredChanged.listen([this] { place(); }));
    stopListening_.push_back(vm.content.listen([this] { place(); }));
    connect(&controller, &state::Notifier::changed, this, &ClipHoverOverlay::place);
    connect(&canvas, &timeline_canvas::TimelineCanvas::verticalOffsetChanged, this, &ClipHoverOverlay::place);
}

ClipHoverOverlay::~ClipHoverOverlay() {
    for (auto& stop : stopListening_) stop();
}

void ClipHoverOverlay::place() {
    const auto id = controller_.overlayClipId();
    const auto clip = id ? controller_.clipById(*id) : std::nullopt;
    if (!clip) {
        if (!fadeIn_->dragging()) fadeIn_->hide();
        if (!fadeOut_->dragging()) fadeOut_->hide();
        return;
    }
    const auto& vm = controller_.viewModel;
    const double span = static_cast<double>(vm.viewport.visibleEnd() - vm.viewport.visibleStart);
    if (span <= 0) return;
    const auto x = [&](double seconds) { return (seconds * vm.sampleRate - static_cast<double>(vm.viewport.visibleStart)) / span * canvas_.width(); };
    const double top = vm.layout.clipBodyTop(clip->trackIndex) - canvas_.verticalOffset();
    const double left = x(clip->timelineStart);
    const double right = x(clip->end());
    const double in = std::clamp(x(clip->timelineStart + clip->fadeIn.duration), left, right);
    const double out = std::clamp(x(clip->end() - clip->fadeOut.duration), left, right);
    fadeIn_->setClip(*clip);
    fadeOut_->setClip(*clip);
    fadeIn_->move(static_cast<int>(std::round(in)), static_cast<int>(std::round(top)));
    fadeOut_->move(static_cast<int>(std::round(out)) - kHandle, static_cast<int>(std::round(top)));
    fadeIn_->show();
    fadeOut_->show();
    fadeIn_->raise();
    fadeOut_->raise();
}

}  // namespace qm::timeline_panel
