#include "timeline_canvas/timeline_canvas.h"

#include "ui/theme/qm_surface.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

namespace qm::timeline_canvas {

namespace {

const QColor kBackground(0x1E, 0x1F, 0x22);
const QColor kRow(0x26, 0x27, 0x2B);
const QColor kRowArmed(0x33, 0x26, 0x28);
const QColor kLane(0x22, 0x23, 0x26);
const QColor kGridLine(0x30, 0x31, 0x36);
const QColor kClip(0x3D, 0x7E, 0xC9);
const QColor kClipSelected(0x5A, 0x9C, 0xE8);
const QColor kWave(0xE8, 0xF1, 0xFB);
const QColor kPlayhead(0xF2, 0x5C, 0x54);
const QColor kSelection(0x5A, 0x9C, 0xE8, 0x40);
const QColor kRulerText(0xB8, 0xBA, 0xC0);
const QColor kEnvelope(0xFF, 0xC8, 0x57);
const QColor kPan(0x7F, 0xE0, 0xB0);
const QColor kLiveTake(0xC9, 0x3D, 0x4A);

class Layer : public QWidget {
public:
    Layer(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), paint_(std::move(paint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p);
    }

private:
    std::function<void(QPainter&)> paint_;
};

double xOf(const TimelineViewModel& vm, double width, double sample) {
    const double span = static_cast<double>(vm.viewport.visibleEnd() - vm.viewport.visibleStart);
    if (span <= 0) return 0.0;
    return (sample - static_cast<double>(vm.viewport.visibleStart)) / span * width;
}

}  // namespace

QPainterPath buildWaveformPath(const WaveformPeaks& peaks, std::int64_t framesPerBlock, int width, std::int64_t sourceEndFrame,
                               std::int64_t sourceStartFrame, double height) {
    QPainterPath path;
    const std::int64_t span = sourceEndFrame - sourceStartFrame;
    const std::int64_t blocks = peaks.blockCount();
    if (span < 1 || width < 1 || framesPerBlock < 1 || blocks < 1) return path;
    const double h = height / 2;
    const double n = width;
    for (int i = 0; i < width; ++i) {
        const auto from = sourceStartFrame + static_cast<std::int64_t>(std::floor(i / n * static_cast<double>(span)));
        const auto to = sourceStartFrame + static_cast<std::int64_t>(std::ceil((i + 1) / n * static_cast<double>(span)));
        const std::int64_t first = std::max<std::int64_t>(0, from / framesPerBlock);
        const std::int64_t last = std::min(blocks, std::max(first + 1, to / framesPerBlock));
        if (first >= blocks) break;
        const auto range = peaks.getPeakRange(first, last);
        path.moveTo(i + 0.5, h - range.max * h);
        path.lineTo(i + 0.5, h - range.min * h);
    }
    return path;
}

std::optional<std::string> timelineKeyFor(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Delete: return "Delete";
        case Qt::Key_Backspace: return "Backspace";
        case Qt::Key_Escape: return "Escape";
        case Qt::Key_Home: return "Home";
        case Qt::Key_Equal:
        case Qt::Key_Plus: return "+";
        case Qt::Key_Minus: return "-";
        default: break;
    }
    const QString text = event.text();
    if (text.size() == 1 && text[0].isPrint()) return text.toUpper().toStdString();
    return std::nullopt;
}

// ---- canvas --------------------------------------------------------------------------------

TimelineCanvas::TimelineCanvas(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), input_(input), vm_(viewModel), paths_(buildWaveformPath) {
    setObjectName("timeline-canvas");
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumHeight(120);
    layers_.push_back(new Layer(this, [this](QPainter& p) { paintBackground(p); }));
    layers_.push_back(new Layer(this, [this](QPainter& p) { paintContent(p); }));
    layers_.push_back(new Layer(this, [this](QPainter& p) { paintOverlay(p); }));
    layers_[0]->setObjectName("timeline-background");
    layers_[1]->setObjectName("timeline-content");
    layers_[2]->setObjectName("timeline-overlay");
    stopListening_.push_back(vm_.background.listen([this] { layers_[0]->update(); }));
    stopListening_.push_back(vm_.content.listen([this] { layers_[1]->update(); }));
    stopListening_.push_back(vm_.overlay.listen([this] {
        layers_[2]->update();
        updateTicker();
    }));
    connect(&ticker_, &QTimer::timeout, this, &TimelineCanvas::tick);
    ticker_.setInterval(16);
    frameClock_.start();
}

TimelineCanvas::~TimelineCanvas() {
    for (auto& stop : stopListening_) stop();
}

void TimelineCanvas::setVerticalOffset(double y) {
    const double most = std::max(0.0, contentHeight() - height());
    y = std::clamp(y, 0.0, most);
    if (y == scrollY_) return;
    scrollY_ = y;
    for (auto* l : layers_) l->update();
    Q_EMIT verticalOffsetChanged(y);
}

double TimelineCanvas::contentHeight() const { return vm_.layout.totalHeight(input_.editor.store.trackCount); }

double TimelineCanvas::xOfSample(double sample) const { return xOf(vm_, width(), sample); }

void TimelineCanvas::resizeEvent(QResizeEvent*) {
    input_.canvasWidth = width();
    for (auto* l : layers_) l->setGeometry(rect());
}

void TimelineCanvas::paintBackground(QPainter& p) {
    p.fillRect(rect(), kBackground);
    const auto count = input_.editor.store.trackCount;
    const auto& layout = vm_.layout;
    std::set<std::int64_t> armed;
    for (const auto& t : vm_.tracks())
        if (t.armed) armed.insert(t.trackIndex);
    for (std::int64_t track = 0; track < count; ++track) {
        const double top = layout.rowTop(track) - scrollY_;
        const double h = layout.rowHeight(track);
        if (top > height() || top + h < 0) continue;
        p.fillRect(QRectF(0, top, width(), layout.clipAreaHeight(track)), armed.count(track) ? kRowArmed : kRow);
        p.fillRect(QRectF(0, top + layout.clipAreaHeight(track), width(), layout.laneHeight(track)), kLane);
    }
    const double spp = input_.secondsPerPixel();
    if (spp <= 0) return;
    const auto ticks = rulerTicksFor(spp);
    const double start = static_cast<double>(vm_.viewport.visibleStart) / vm_.sampleRate;
    p.setPen(kGridLine);
    for (double t = std::ceil(start / ticks.major) * ticks.major, n = 0; n < 4000; t += ticks.major, ++n) {
        const double x = xOfSample(t * vm_.sampleRate);
        if (x > width()) break;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
}

void TimelineCanvas::paintContent(QPainter& p) {
    paintLiveTakes(p);
    const auto& layout = vm_.layout;
    const auto& st = input_.editor.editState;
    const double rate = vm_.sampleRate;
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& clip : input_.clips()) {
        const double left = xOfSample(clip.timelineStart * rate);
        const double right = xOfSample(clip.end() * rate);
        if (right < 0 || left > width()) continue;
        const double top = layout.clipBodyTop(clip.trackIndex) - scrollY_;
        const double h = layout.clipBodyHeight(clip.trackIndex);
        if (top > height() || top + h < 0) continue;
        const QRectF body(left, top, std::max(1.0, right - left), h);
        const bool selected = st.selectedClipIds.count(clip.id) > 0;
        const QColor colour = selected ? kClipSelected : kClip;
        QmSurface::paintClipBody(p, body, colour, QBrush(colour));
        // The waveform of the visible part of the clip.
        const auto* channels = vm_.peakCache.bufferPeaks(clip.bufferId);
        const double visibleLeft = std::max(0.0, left);
        const double visibleRight = std::min<double>(width(), right);
        const int columns = static_cast<int>(std::floor(visibleRight - visibleLeft));
        if (channels && !channels->empty() && columns >= 1 && right > left) {
            const double framesPerPixel = clip.duration * rate / (right - left);
            const auto sourceStart = static_cast<std::int64_t>(std::llround(clip.sourceOffset * rate + (visibleLeft - left) * framesPerPixel));
            const auto sourceEnd = static_cast<std::int64_t>(std::llround(clip.sourceOffset * rate + (visibleRight - left) * framesPerPixel));
            const auto& path = paths_.pathFor(*channels->front(), vm_.blockFramesFor(clip.bufferId), columns, sourceEnd, sourceStart, h);
            p.save();
            p.setClipRect(body);
            p.translate(visibleLeft, top);
            p.setPen(QPen(kWave, 1.0));
            p.drawPath(path);
            p.restore();
        }
        // Fades as lines from the body's corners.
        p.setPen(QPen(QColor(255, 255, 255, 160), 1.0));
        if (clip.fadeIn.duration > 0) p.drawLine(QPointF(left, top + h), QPointF(xOfSample((clip.timelineStart + clip.fadeIn.duration) * rate), top));
        if (clip.fadeOut.duration > 0) p.drawLine(QPointF(xOfSample((clip.end() - clip.fadeOut.duration) * rate), top), QPointF(right, top + h));
        paintEnvelopes(p, clip, body, left, right);
        if (selected) {
            p.setPen(QPen(Qt::white, 1.0));
            p.setBrush(Qt::NoBrush);
            p.drawRect(body.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
}

void TimelineCanvas::paintLiveTakes(QPainter& p) {
    // The take being recorded on each armed track: from where it began to what is captured so far.
    if (!vm_.liveRecordingAnchor) return;
    const double rate = vm_.sampleRate;
    const double start = *vm_.liveRecordingAnchor;
    const double left = xOfSample(start * rate);
    const double right = xOfSample((start + vm_.capturedSeconds) * rate);
    if (right <= left || right < 0 || left > width()) return;
    const auto& layout = vm_.layout;
    for (const auto& t : vm_.tracks()) {
        if (!t.armed) continue;
        const double top = layout.clipBodyTop(t.trackIndex) - scrollY_;
        const double h = layout.clipBodyHeight(t.trackIndex);
        const QRectF body(left, top, right - left, h);
        p.fillRect(body, kLiveTake);
        const auto* peaks = vm_.peakCache.livePeaks(t.trackIndex);
        const int columns = static_cast<int>(std::floor(right - left));
        if (!peaks || columns < 1) continue;
        const auto frames = static_cast<std::int64_t>(std::llround(vm_.capturedSeconds * rate));
        const auto& path = paths_.pathFor(*peaks, vm_.defaultBlockFrames, columns, frames, 0, h);
        p.save();
        p.setClipRect(body);
        p.translate(left, top);
        p.setPen(QPen(kWave, 1.0));
        p.drawPath(path);
        p.restore();
    }
}

void TimelineCanvas::paintEnvelopes(QPainter& p, const timeline::TimelineClip& clip, const QRectF& body, double left, double right) {
    const double rate = vm_.sampleRate;
    const auto xAt = [&](double t) { return xOfSample((clip.timelineStart + t) * rate); };
    // The volume line over the body, with its points.
    p.save();
    p.setClipRect(body);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kEnvelope, 1.5));
    QPainterPath line;
    const auto& pts = clip.volumeEnvelope;
    if (pts.empty()) {
        const double y = body.top() + input_.envelopeLineYFrac(clip, 0) * body.height();
        line.moveTo(left, y);
        line.lineTo(right, y);
    } else {
        for (size_t i = 0; i < pts.size(); ++i) {
            const QPointF at(xAt(pts[i].timeSeconds), body.top() + input_.envelopeLineYFrac(clip, pts[i].timeSeconds) * body.height());
            if (i == 0) line.moveTo(left, at.y());
            line.lineTo(at);
        }
        line.lineTo(right, body.top() + input_.envelopeLineYFrac(clip, pts.back().timeSeconds) * body.height());
    }
    p.drawPath(line);
    p.setBrush(kEnvelope);
    for (const auto& q : pts)
        p.drawEllipse(QPointF(xAt(q.timeSeconds), body.top() + input_.envelopeLineYFrac(clip, q.timeSeconds) * body.height()), 3.0, 3.0);
    p.restore();
    // The pan envelope in an open automation lane.
    const auto& layout = vm_.layout;
    if (!layout.isAutomationExpanded(clip.trackIndex) || clip.panEnvelope.empty()) return;
    const double laneTop = layout.laneTop(clip.trackIndex) - scrollY_;
    const double laneH = layout.laneHeight(clip.trackIndex);
    p.save();
    p.setClipRect(QRectF(left, laneTop, right - left, laneH));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kPan, 1.5));
    p.setBrush(kPan);
    QPainterPath pan;
    for (size_t i = 0; i < clip.panEnvelope.size(); ++i) {
        const auto& q = clip.panEnvelope[i];
        const QPointF at(xAt(q.timeSeconds), laneTop + timeline::clipPanEnvelopeValueToYFrac(q.value) * laneH);
        if (i == 0) pan.moveTo(at);
        else pan.lineTo(at);
        p.drawEllipse(at, 3.0, 3.0);
    }
    p.setBrush(Qt::NoBrush);
    p.drawPath(pan);
    p.restore();
}

void TimelineCanvas::paintOverlay(QPainter& p) {
    const auto& st = input_.editor.editState;
    const double rate = vm_.sampleRate;
    if (st.hasTimeSelection) {
        const double a = xOfSample(st.timeSelectionStart * rate);
        const double b = xOfSample(st.timeSelectionEnd * rate);
        p.fillRect(QRectF(std::min(a, b), 0, std::max(1.0, std::abs(b - a)), height()), kSelection);
    }
    if (const auto& m = vm_.marquee()) {
        const auto& layout = vm_.layout;
        const double a = xOfSample(static_cast<double>(m->anchorSample));
        const double b = xOfSample(static_cast<double>(m->currentSample));
        const double top = std::min(layout.rowTop(m->anchorTrackIndex), layout.rowTop(m->currentTrackIndex)) - scrollY_;
        const double bottom = std::max(layout.rowTop(m->anchorTrackIndex) + layout.rowHeight(m->anchorTrackIndex),
                                       layout.rowTop(m->currentTrackIndex) + layout.rowHeight(m->currentTrackIndex)) -
                              scrollY_;
        p.setPen(QPen(kClipSelected, 1.0));
        p.setBrush(kSelection);
        p.drawRect(QRectF(std::min(a, b), top, std::abs(b - a), bottom - top));
    }
    if (const auto guide = vm_.snapGuideSeconds()) {
        p.setPen(QPen(QColor(0xFF, 0xD5, 0x4F), 1.0, Qt::DashLine));
        const double x = xOfSample(*guide * rate);
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    const auto playhead = vm_.playhead.playing()
                              ? vm_.playhead.frame(vm_.viewport.playhead, rate, static_cast<double>(frameClock_.elapsed() + 1))
                              : vm_.viewport.playhead;
    const double x = std::round(xOfSample(static_cast<double>(playhead))) + 0.5;
    p.setPen(QPen(kPlayhead, 1.0));
    p.drawLine(QPointF(x, 0), QPointF(x, height()));
}

void TimelineCanvas::updateTicker() {
    const bool needed = vm_.playhead.playing() || input_.autoScrollOvershoot != 0.0;
    if (needed && !ticker_.isActive()) {
        lastFrameMs_ = frameClock_.elapsed();
        ticker_.start();
    } else if (!needed && ticker_.isActive()) {
        ticker_.stop();
    }
}

void TimelineCanvas::tick() {
    const qint64 now = frameClock_.elapsed();
    const double seconds = static_cast<double>(now - lastFrameMs_) / 1000.0;
    lastFrameMs_ = now;
    if (input_.autoScrollOvershoot != 0.0) input_.tickAutoScroll(seconds);
    layers_[2]->update();
    updateTicker();
}

TimelinePointer TimelineCanvas::pointerOf(const QPointF& pos, Qt::MouseButton pressed, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const {
    TimelinePointer p;
    p.x = pos.x();
    p.y = pos.y() + scrollY_;
    if (pressed != Qt::NoButton) {
        p.button = pressed == Qt::RightButton ? PointerButton::secondary : pressed == Qt::MiddleButton ? PointerButton::middle : PointerButton::primary;
    } else {
        p.button = (buttons & Qt::RightButton) ? PointerButton::secondary : (buttons & Qt::MiddleButton) ? PointerButton::middle : PointerButton::primary;
    }
    p.shift = mods & Qt::ShiftModifier;
    p.alt = mods & Qt::AltModifier;
    p.ctrl = (mods & Qt::ControlModifier) || (mods & Qt::MetaModifier);
    return p;
}

void TimelineCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    rightPress_.reset();
    if (event->button() == Qt::RightButton) rightPress_ = event->position();
    input_.onPointerDown(pointerOf(event->position(), event->button(), event->buttons(), event->modifiers()));
    layers_[1]->update();
    layers_[2]->update();
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent* event) {
    const auto p = pointerOf(event->position(), Qt::NoButton, event->buttons(), event->modifiers());
    if (event->buttons() == Qt::NoButton) {
        input_.hover(p);
        switch (input_.cursorAt(p)) {
            case TimelineCursor::grab: setCursor(Qt::OpenHandCursor); break;
            case TimelineCursor::grabbing: setCursor(Qt::ClosedHandCursor); break;
            case TimelineCursor::move: setCursor(Qt::SizeAllCursor); break;
            case TimelineCursor::resizeHorizontal: setCursor(Qt::SizeHorCursor); break;
            case TimelineCursor::resizeVertical: setCursor(Qt::SplitVCursor); break;
            case TimelineCursor::basic: unsetCursor(); break;
        }
        return;
    }
    input_.onPointerMove(p);
    input_.updateAutoScroll(p.x);
    updateTicker();
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
    input_.onPointerUp(pointerOf(event->position(), event->button(), event->buttons(), event->modifiers()));
    if (event->button() == Qt::RightButton && rightPress_ && (event->position() - *rightPress_).manhattanLength() < 3 && onContextMenu)
        onContextMenu(event->position().x(), event->position().y() + scrollY_, event->globalPosition().toPoint());
    rightPress_.reset();
    updateTicker();
    layers_[1]->update();
    layers_[2]->update();
}

void TimelineCanvas::leaveEvent(QEvent*) { vm_.setHoveredClipId(std::nullopt); }

void TimelineCanvas::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const auto mods = event->modifiers();
    const auto p = pointerOf(event->position(), Qt::NoButton, Qt::NoButton, mods);
    // Deltas in pixels, as a wheel step of 120 eighths of a degree scrolls about 100 px.
    const double dy = -angle.y() / 1.2;
    const double dx = -angle.x() / 1.2;
    if ((mods & Qt::ControlModifier) || (mods & Qt::MetaModifier)) {
        input_.onWheel(p, dy);
    } else if (mods & Qt::ShiftModifier) {
        input_.panByPixels(dy != 0 ? dy : dx);
    } else {
        if (dx != 0) input_.panByPixels(dx);
        if (dy != 0) {
            setVerticalOffset(scrollY_ + dy);
            if (input_.callbacks.onVerticalScroll) input_.callbacks.onVerticalScroll(dy);
        }
    }
    event->accept();
}

void TimelineCanvas::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (command) {
        if (event->key() == Qt::Key_A) {
            input_.selectAll();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    const auto key = timelineKeyFor(*event);
    if (key && input_.onKeyDown(*key, selectedTrack ? selectedTrack() : 0)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TimelineCanvas::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::NativeGesture: {
            // A trackpad's pinch: its value is the change of scale since the last event.
            auto* g = static_cast<QNativeGestureEvent*>(event);
            if (g->gestureType() == Qt::ZoomNativeGesture) {
                input_.zoomAtX(g->position().x(), 1.0 + g->value());
                return true;
            }
            break;
        }
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            auto* t = static_cast<QTouchEvent*>(event);
            const auto& points = t->points();
            if (points.size() == 2 && event->type() != QEvent::TouchEnd && event->type() != QEvent::TouchCancel) {
                const QPointF a = points[0].position();
                const QPointF b = points[1].position();
                const double mean = (a.x() + b.x()) / 2;
                const double distance = std::hypot(a.x() - b.x(), a.y() - b.y());
                if (!pinching_) {
                    pinching_ = true;
                    pinchStartDistance_ = std::max(1.0, distance);
                    input_.pinchStart(mean);
                } else {
                    input_.pinchUpdate(mean, distance / pinchStartDistance_);
                }
                return true;
            }
            if (pinching_) {
                pinching_ = false;
                input_.pinchEnd();
                return true;
            }
            break;
        }
        default: break;
    }
    return QWidget::event(event);
}

void TimelineCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TimelineCanvas::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const auto& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty() || !onFilesDropped) return;
    const double y = event->position().y() + scrollY_;
    const auto track = vm_.layout.rowForY(input_.editor.store.trackCount, y);
    const double seconds = std::max(0.0, static_cast<double>(vm_.viewport.xToSample(event->position().x(), width())) / vm_.sampleRate);
    onFilesDropped(paths, track, seconds);
    event->acceptProposedAction();
}

// ---- ruler ---------------------------------------------------------------------------------

TimelineRuler::TimelineRuler(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), input_(input), vm_(viewModel) {
    setObjectName("timeline-ruler");
    setFixedHeight(28);
    stopListening_.push_back(vm_.background.listen([this] { update(); }));
    stopListening_.push_back(vm_.overlay.listen([this] { update(); }));
}

TimelineRuler::~TimelineRuler() {
    for (auto& stop : stopListening_) stop();
}

void TimelineRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x19, 0x1A, 0x1D));
    const double span = static_cast<double>(vm_.viewport.visibleEnd() - vm_.viewport.visibleStart);
    if (span <= 0 || width() <= 0) return;
    const double rate = vm_.sampleRate;
    const double spp = span / rate / width();
    const auto ticks = rulerTicksFor(spp);
    const double start = static_cast<double>(vm_.viewport.visibleStart) / rate;
    const double end = static_cast<double>(vm_.viewport.visibleEnd()) / rate;
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    int n = 0;
    for (double t = std::floor(start / ticks.minor) * ticks.minor; t <= end && n < 4000; t += ticks.minor, ++n) {
        const double x = xOf(vm_, width(), t * rate);
        const double ratio = t / ticks.major;
        const bool major = std::abs(ratio - std::round(ratio)) < 1e-6;
        p.setPen(kRulerText);
        p.drawLine(QPointF(x, height()), QPointF(x, height() - (major ? 16 : 7)));
        if (major) p.drawText(QPointF(x + 3, 11), QString::fromStdString(formatRulerTime(std::round(t / ticks.minor) * ticks.minor)));
    }
    const double x = std::round(xOf(vm_, width(), static_cast<double>(vm_.viewport.playhead))) + 0.5;
    p.setPen(kPlayhead);
    p.drawLine(QPointF(x, 0), QPointF(x, height()));
}

void TimelineRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto sample = std::max<std::int64_t>(0, vm_.viewport.xToSample(event->position().x(), width()));
    if (onScrub) onScrub(sample);
    else input_.seek(sample);
}

void TimelineRuler::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const auto sample = std::max<std::int64_t>(0, vm_.viewport.xToSample(event->position().x(), width()));
    if (onScrub) onScrub(sample);
    else input_.seek(sample);
}

// ---- overview ------------------------------------------------------------------------------

TimelineOverview::TimelineOverview(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), input_(input), vm_(viewModel) {
    setObjectName("timeline-overview");
    setFixedHeight(42);
    stopListening_.push_back(vm_.background.listen([this] { update(); }));
    stopListening_.push_back(vm_.content.listen([this] { update(); }));
}

TimelineOverview::~TimelineOverview() {
    for (auto& stop : stopListening_) stop();
}

void TimelineOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x17, 0x18, 0x1B));
    const double total = static_cast<double>(std::max(vm_.viewport.totalLength, vm_.viewport.visibleEnd()));
    if (total <= 0 || width() <= 0) return;
    const auto count = std::max<std::int64_t>(1, input_.editor.store.trackCount);
    const double laneH = std::max(2.0, (height() - 4.0) / static_cast<double>(count));
    const double rate = vm_.sampleRate;
    for (const auto& c : input_.clips()) {
        const double a = c.timelineStart * rate / total * width();
        const double b = c.end() * rate / total * width();
        p.fillRect(QRectF(a, 2 + laneH * static_cast<double>(c.trackIndex), std::max(1.0, b - a), laneH - 1), kClip);
    }
    const double a = static_cast<double>(vm_.viewport.visibleStart) / total * width();
    const double b = static_cast<double>(vm_.viewport.visibleEnd()) / total * width();
    p.setPen(QPen(QColor(255, 255, 255, 180), 1.0));
    p.setBrush(QColor(255, 255, 255, 24));
    p.drawRect(QRectF(a, 0.5, std::max(2.0, b - a), height() - 1.0));
}

void TimelineOverview::centreAt(double x) {
    const double total = static_cast<double>(std::max(vm_.viewport.totalLength, vm_.viewport.visibleEnd()));
    if (total <= 0 || width() <= 0) return;
    const std::int64_t span = vm_.viewport.visibleEnd() - vm_.viewport.visibleStart;
    const auto centre = static_cast<std::int64_t>(std::clamp(x, 0.0, static_cast<double>(width())) / width() * total);
    const std::int64_t start = std::max<std::int64_t>(0, centre - span / 2);
    vm_.viewport.setVisibleRange(start, start + span);
    vm_.invalidateAll();
}

void TimelineOverview::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) centreAt(event->position().x());
}

void TimelineOverview::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) centreAt(event->position().x());
}

}  // namespace qm::timeline_canvas
