#pragma once
// Pointer and keyboard input of the arrangement canvas turned into clip edits. It holds no UI:
// the canvas hands it pointer records and keys, the painters read the selection, marquee, snap
// guide and previews it leaves in the editor and the view model. One gesture runs at a time; a
// press either edits at once or starts a drag whose moves only change previews (trims also send
// live trim commands), and the release commits.

#include "history/command_history.h"
#include "timeline/timeline_editor.h"
#include "timeline_canvas/timeline_view_model.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::timeline_canvas {

enum class PointerButton { primary, secondary, middle };

struct TimelinePointer {
    double x = 0.0;
    double y = 0.0;
    PointerButton button = PointerButton::primary;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool touch = false;
};

struct TimelineCallbacks {
    std::function<void()> onPlay;
    std::function<void()> onPause;
    std::function<void(std::int64_t sample)> onSeek;
    std::function<void(double pixels)> onVerticalScroll;
    std::function<void(timeline::ToolMode)> onToolModeChanged;
    std::function<void()> onSelectionChanged;
    std::function<void(std::int64_t samples)> onTotalLengthExtended;
};

struct SnapSettings {
    bool enabled = false;
    bool toGrid = true;
    bool toMarkers = true;
    bool toClipEdges = true;
    bool toPlayhead = true;
    double radiusPx = 8.0;
    bool operator==(const SnapSettings&) const = default;
};

struct RulerTicks {
    double major = 1.0;
    double minor = 0.2;
};

enum class TimelineCursor { basic, grab, grabbing, move, resizeHorizontal, resizeVertical };

class TimelineInputController {
public:
    using NowMs = std::function<std::int64_t()>;
    static constexpr std::int64_t kDoubleClickMs = 350;
    static constexpr double kEdgeZonePx = 24.0;

    TimelineInputController(TimelineCallbacks callbacks, timeline::TimelineEditor& editor, TimelineViewModel& viewModel, NowMs nowMs = {});
    ~TimelineInputController();
    TimelineInputController(const TimelineInputController&) = delete;
    TimelineInputController& operator=(const TimelineInputController&) = delete;

    // ---- pointer gestures
    void onPointerDown(const TimelinePointer& p);
    void onPointerDownAt(const TimelinePointer& p, std::int64_t row, double yInRow);
    void onPointerMove(const TimelinePointer& p);
    void onPointerUp(const TimelinePointer& p);
    void cancelDrag();
    bool isDraggingClip() const;
    bool dragActive() const { return drag_ != nullptr; }

    // ---- keys, selection, hover, cursor
    bool onKeyDown(const std::string& key, std::int64_t selectedTrackIndex);
    void selectClip(std::optional<std::int64_t> id);
    void selectClips(const std::vector<std::int64_t>& ids);
    void selectAll();
    void setToolMode(timeline::ToolMode mode);
    void setTimeSelection(double start, double end);
    void clearTimeSelection();
    std::optional<std::int64_t> hover(const TimelinePointer& p);
    TimelineCursor cursorAt(const TimelinePointer& p);
    TimelineCursor cursorFor(const TimelinePointer& p, std::int64_t row, double yInRow);
    // Where a clip's volume line lies at a time from its start, as a fraction of the body (0 = top).
    double envelopeLineYFrac(const timeline::TimelineClip& clip, double t) const;
    std::vector<timeline::TimelineClip> clips();

    // ---- snapping, zoom, scrolling
    double secondsPerPixel() const;
    double snapSeconds(double seconds, const std::set<std::int64_t>& excludeClipIds = {});
    void seek(std::int64_t sample);
    void zoomAtX(double x, double factor);
    void onWheel(const TimelinePointer& p, double dy);
    void panByPixels(double dx);
    void pinchStart(double focalX);
    void pinchUpdate(double focalX, double scale);
    void pinchEnd();
    bool wantsEdgeAutoScroll() const;
    void updateAutoScroll(double x);
    void stopAutoScroll() { autoScrollOvershoot = 0.0; }
    void tickAutoScroll(double seconds);

    TimelineViewModel& viewModel;
    timeline::TimelineEditor& editor;
    TimelineCallbacks callbacks;
    SnapSettings snapSettings;
    double canvasWidth = 0.0;
    std::map<std::string, std::function<void(const timeline::TimelineClip&)>> clipHandlers;
    double autoScrollOvershoot = 0.0;
    std::function<std::vector<double>()> markerTimesProvider;
    timeline::GridSnap gridSnapper;
    std::optional<TimelinePointer> lastPointer;

private:
    struct Drag;
    struct MoveDrag;
    struct TrimDrag;
    struct SlipDrag;
    struct StretchDrag;
    struct FadeDrag;
    struct MarqueeDrag;
    struct TimeSelectDrag;
    struct PanDrag;
    struct PointDrag;
    struct EnvelopeDrag;
    struct EraseDrag;
    struct LastHitPoint {
        std::int64_t trackIndex = 0;
        std::int64_t clipId = 0;
        std::int64_t index = 0;
    };
    struct TrimSnapshot {
        double start = 0.0;
        double duration = 0.0;
    };

    double rate() const { return static_cast<double>(viewModel.sampleRate); }
    timeline::Timeline& view() { return viewModel.viewport; }
    std::int64_t trackCount() const { return editor.store.trackCount; }
    std::int64_t xToSample(double x) const;
    double secondsAt(double x) const { return static_cast<double>(xToSample(x)) / rate(); }
    std::int64_t thresholdSamples(double px) const;
    double pxDeltaSeconds(double dx) const;
    double pixelOf(double seconds) const;
    std::optional<std::int64_t> trackAtY(double y) const;
    void redraw();
    void clearSnapGuide() { viewModel.setSnapGuideSeconds(std::nullopt); }
    void clearAllPreview();
    void finishGestureHistory();
    void selectionChanged();
    timeline::SnapConfig snapConfig() const;
    double snapClipStart(const std::set<std::int64_t>& ids, double start, double duration);
    bool isDoubleClick(const TimelinePointer& p, std::int64_t row);

    void beginMove(const timeline::TimelineClip& clip, std::int64_t s, std::int64_t row, const std::vector<timeline::TimelineClip>& list);
    void beginTrim(const timeline::TimelineClip& clip, std::int64_t s, bool left);
    void moveDragUpdate(MoveDrag& d, std::int64_t s, const TimelinePointer& p);
    void trimDragUpdate(TrimDrag& d, std::int64_t s, bool live);
    void marqueeUpdate(MarqueeDrag& d, std::int64_t s, const TimelinePointer& p);
    void timeSelectUpdate(TimeSelectDrag& d, std::int64_t s, const TimelinePointer& p);
    double fadeLength(const FadeDrag& d, double x) const;
    void commitMove(MoveDrag& d, std::int64_t s, const TimelinePointer& p);
    void commitTrim(TrimDrag& d, std::int64_t s);
    void commitMarquee(MarqueeDrag& d, std::int64_t s, const TimelinePointer& p);
    void sendTrim(const TrimDrag& d, double value);
    void patchLocalClip(std::int64_t id, double start, double duration, std::optional<double> offset);
    void deleteKey(std::int64_t selectedTrackIndex);
    void deleteSelection(std::int64_t selectedTrackIndex);
    // envelope, erase and automation gestures
    bool volumeEnvelopePress(const TimelinePointer& p, std::int64_t row, double y, const timeline::TimelineClip& clip, std::int64_t s);
    bool altPanPress(const TimelinePointer& p, std::int64_t row, double y, const timeline::TimelineClip& clip);
    void panLaneDown(const TimelinePointer& p, std::int64_t row, double yLane);
    void rightButtonDown(const TimelinePointer& p, std::int64_t row, double yInRow, double clipArea);
    void eraseVolumePoints(const timeline::TimelineClip& clip, std::int64_t a, std::int64_t b);
    void erasePanPoints(const timeline::TimelineClip& clip, std::int64_t a, std::int64_t b);
    void pointDragUpdate(PointDrag& d, std::int64_t s, double y);
    void commitPoint(PointDrag& d, std::int64_t s, double y);
    std::pair<double, double> pointTimeAndValue(const PointDrag& d, std::int64_t s, double y) const;
    double volumeValueAt(const timeline::TimelineClip& clip, double y) const;
    double panValueAt(std::int64_t track, double y) const;
    double altPanValueAt(const timeline::TimelineClip& clip, double y) const;
    std::optional<timeline::TimelineClip> clipById(std::int64_t id);

    std::vector<std::int64_t> clipsInVisualRows(std::int64_t fromRow, std::int64_t toRow, double lo, double hi, bool toEnd);

    NowMs nowMs_;
    std::unique_ptr<Drag> drag_;
    std::optional<LastHitPoint> lastVolumePointHit_;
    std::optional<LastHitPoint> lastPanPointHit_;
    std::map<std::int64_t, std::vector<timeline::ClipVolumeEnvelopePoint>> volumePreviews_;
    std::map<std::int64_t, std::vector<timeline::ClipPanEnvelopePoint>> panPreviews_;
    std::vector<timeline::ClipVolumeEnvelopePoint> eraseVolumeWork_;
    std::vector<timeline::ClipPanEnvelopePoint> erasePanWork_;
    history::DragCoalescer<TrimSnapshot> trimCoalescer_;
    std::int64_t lastClickTime_ = -100000;
    double lastClickX_ = 0.0;
    double lastClickY_ = 0.0;
    std::int64_t lastClickRow_ = -1;
    std::optional<std::int64_t> pinchStartVisibleStart_;
    std::optional<std::int64_t> pinchStartVisibleEnd_;
    double pinchStartFocalX_ = 0.0;
};

// Speed of the edge auto-scroll for a pointer this many pixels past the edge zone.
double autoScrollSpeedPxPerSec(double overshoot);
// 1, 2 or 5 times a power of ten, at least x; 1 for x ≤ 0.
double niceTimeInterval(double x);
// Labelled ticks at least 90 px apart, five minor ticks per major.
RulerTicks rulerTicksFor(double secondsPerPixel);
// "m:ss" or "h:mm:ss", seconds with one decimal when not whole.
std::string formatRulerTime(double seconds);

}  // namespace qm::timeline_canvas
