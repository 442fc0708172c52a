#pragma once
// The arrangement's views: the canvas in three stacked layers (rows, clips with their waveforms,
// and an overlay with the playhead, marquee, snap guide and time selection), each repainted on
// its own signal of the view model; the time ruler above it and the overview strip below.

#include "timeline_canvas/timeline_input_controller.h"
#include "timeline_canvas/timeline_view_model.h"
#include "timeline_canvas/waveform_path_cache.h"

#include <QElapsedTimer>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace qm::timeline_canvas {

// One column per pixel: a vertical line from the column's highest to its lowest peak, around
// the middle of height. Empty when the span, the width or the block size is below 1 or there are
// no peaks.
QPainterPath buildWaveformPath(const WaveformPeaks& peaks, std::int64_t framesPerBlock, int width, std::int64_t sourceEndFrame,
                               std::int64_t sourceStartFrame, double height);

// The key name the canvas hands to onKeyDown: "Delete", "Backspace", "Escape", "Home", "+" for
// equals and keypad plus, "-" for minus and keypad minus, else a one-character label upper-cased.
std::optional<std::string> timelineKeyFor(const QKeyEvent& event);

class TimelineCanvas : public QWidget {
    Q_OBJECT
public:
    TimelineCanvas(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent = nullptr);
    ~TimelineCanvas() override;

    // The selected track, passed with keys (Delete uses it).
    std::function<std::int64_t()> selectedTrack;
    // Files dropped on the canvas: local paths, the track under the drop and its time in seconds.
    std::function<void(const std::vector<std::string>& paths, std::int64_t track, double seconds)> onFilesDropped;
    // A right click that did not sweep: the clip menu at a canvas point (x, y with the rows' scroll).
    std::function<void(double x, double y, const QPoint& global)> onContextMenu;

    double verticalOffset() const { return scrollY_; }
    void setVerticalOffset(double y);
    double contentHeight() const;
    QWidget* layer(int index) const { return layers_[static_cast<size_t>(index)]; }

    void paintBackground(QPainter& p);
    void paintContent(QPainter& p);
    void paintOverlay(QPainter& p);

Q_SIGNALS:
    void verticalOffsetChanged(double y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    TimelinePointer pointerOf(const QPointF& pos, Qt::MouseButton pressed, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const;
    double xOfSample(double sample) const;
    void paintLiveTakes(QPainter& p);
    void paintEnvelopes(QPainter& p, const timeline::TimelineClip& clip, const QRectF& body, double left, double right);
    void tick();
    void updateTicker();

    TimelineInputController& input_;
    TimelineViewModel& vm_;
    std::vector<QWidget*> layers_;
    std::vector<std::function<void()>> stopListening_;
    WaveformPathCache<QPainterPath> paths_;
    double scrollY_ = 0.0;
    QTimer ticker_;
    QElapsedTimer frameClock_;
    qint64 lastFrameMs_ = 0;
    std::optional<QPointF> rightPress_;
    double pinchStartDistance_ = 0.0;
    bool pinching_ = false;
};

// The time ruler: ticks from rulerTicksFor, labels from formatRulerTime; a press or drag seeks.
class TimelineRuler : public QWidget {
    Q_OBJECT
public:
    TimelineRuler(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent = nullptr);
    ~TimelineRuler() override;
    std::function<void(std::int64_t sample)> onScrub;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TimelineInputController& input_;
    TimelineViewModel& vm_;
    std::vector<std::function<void()>> stopListening_;
};

// The whole project in 42 px: every clip as a block and the visible range as a window; a press or
// drag centres the visible range on the pointer.
class TimelineOverview : public QWidget {
    Q_OBJECT
public:
    TimelineOverview(TimelineInputController& input, TimelineViewModel& viewModel, QWidget* parent = nullptr);
    ~TimelineOverview() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void centreAt(double x);
    TimelineInputController& input_;
    TimelineViewModel& vm_;
    std::vector<std::function<void()>> stopListening_;
};

}  // namespace qm::timeline_canvas
