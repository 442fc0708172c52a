#include "timeline_canvas/timeline_input_controller.h"

#include "history/engine_command.h"
#include "timeline/intent_builders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qm::timeline_canvas {

using timeline::ClipPatch;
using timeline::TimelineClip;
using timeline::ToolMode;
namespace Cmd = history::Cmd;

struct TimelineInputController::Drag {
    virtual ~Drag() = default;
};
struct TimelineInputController::MoveDrag : Drag {
    TimelineClip clip;
    double grabOffset = 0.0;
    std::int64_t startRow = 0;
    std::vector<TimelineClip> clips;
};
struct TimelineInputController::TrimDrag : Drag {
    TimelineClip clip;
    double grabOffset = 0.0;
    bool left = false;
    bool sentLive = false;
    double lastSent = 0.0;
    // The values last previewed: what the release commits.
    double finalStart = 0.0;
    double finalDuration = 0.0;
    double finalOffset = 0.0;
};
struct TimelineInputController::SlipDrag : Drag {
    TimelineClip clip;
    double startOffset = 0.0;
    double startX = 0.0;
};
struct TimelineInputController::StretchDrag : Drag {
    TimelineClip clip;
    double startX = 0.0;
    double startDuration = 0.0;
};
struct TimelineInputController::FadeDrag : Drag {
    TimelineClip clip;
    timeline::FadeSide side = timeline::FadeSide::fadeIn;
    double startLength = 0.0;
    double startX = 0.0;
    bool moved = false;
};
struct TimelineInputController::MarqueeDrag : Drag {
    std::int64_t startSample = 0;
    std::int64_t startRow = 0;
    bool toEnd = false;
};
struct TimelineInputController::TimeSelectDrag : Drag {
    std::int64_t startRow = 0;
    std::int64_t anchorSample = 0;
};
struct TimelineInputController::PointDrag : Drag {
    TimelineClip clip;
    std::int64_t index = 0;
    bool pan = false;
    bool isNew = false;
    bool envelopeWasEmpty = false;
    bool pinned = false;
};
struct TimelineInputController::EnvelopeDrag : Drag {
    TimelineClip clip;
};
struct TimelineInputController::EraseDrag : Drag {
    TimelineClip clip;
    std::int64_t lastSample = 0;
    bool pan = false;
};
struct TimelineInputController::PanDrag : Drag {
    double startX = 0.0;
    std::int64_t startVisibleStart = 0;
    std::int64_t startVisibleEnd = 0;
    bool touch = false;
};

namespace {

std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 1000;
}

template <typename T, typename D>
T* as(D& drag) {
    return dynamic_cast<T*>(drag.get());
}

}  // namespace

TimelineInputController::TimelineInputController(TimelineCallbacks cb, timeline::TimelineEditor& ed, TimelineViewModel& vm, NowMs nowMs)
    : viewModel(vm), editor(ed), callbacks(std::move(cb)), nowMs_(nowMs ? std::move(nowMs) : NowMs(steadyNowMs)) {
    editor.attachTimeline(viewModel.viewport);
}

TimelineInputController::~TimelineInputController() = default;

// ---- helpers ------------------------------------------------------------------------------

std::int64_t TimelineInputController::xToSample(double x) const { return viewModel.viewport.xToSample(x, canvasWidth); }

std::int64_t TimelineInputController::thresholdSamples(double px) const {
    return timeline::pxToSampleThreshold(viewModel.viewport, canvasWidth, px);
}

double TimelineInputController::pxDeltaSeconds(double dx) const {
    return timeline::pxDeltaToSeconds(viewModel.viewport, rate(), canvasWidth, dx);
}

double TimelineInputController::pixelOf(double seconds) const {
    const auto& v = viewModel.viewport;
    const double span = static_cast<double>(v.visibleEnd() - v.visibleStart);
    if (span <= 0) return 0.0;
    return (seconds * rate() - static_cast<double>(v.visibleStart)) / span * canvasWidth;
}

std::optional<std::int64_t> TimelineInputController::trackAtY(double y) const { return viewModel.layout.trackAtY(trackCount(), y); }

void TimelineInputController::redraw() {
    viewModel.invalidateContent();
    viewModel.invalidateOverlay();
}

void TimelineInputController::clearAllPreview() {
    volumePreviews_.clear();
    panPreviews_.clear();
    editor.clearPreview();
}

void TimelineInputController::finishGestureHistory() {
    editor.flushPendingMoveHistory();
    editor.flushPendingEnvelopeHistory();
}

void TimelineInputController::selectionChanged() {
    if (callbacks.onSelectionChanged) callbacks.onSelectionChanged();
    redraw();
}

bool TimelineInputController::isDraggingClip() const { return dynamic_cast<const MoveDrag*>(drag_.get()) != nullptr; }

bool TimelineInputController::isDoubleClick(const TimelinePointer& p, std::int64_t row) {
    const std::int64_t now = nowMs_();
    const bool dbl = now - lastClickTime_ < kDoubleClickMs && row == lastClickRow_ && std::hypot(p.x - lastClickX_, p.y - lastClickY_) < 6.0;
    lastClickTime_ = dbl ? -100000 : now;
    lastClickX_ = p.x;
    lastClickY_ = p.y;
    lastClickRow_ = row;
    return dbl;
}

// ---- press ---------------------------------------------------------------------------------

void TimelineInputController::onPointerDown(const TimelinePointer& p) {
    const auto row = viewModel.layout.rowForY(trackCount(), p.y);
    onPointerDownAt(p, row, p.y - viewModel.layout.rowTop(row));
}

void TimelineInputController::onPointerDownAt(const TimelinePointer& p, std::int64_t row, double yInRow) {
    lastPointer = p;
    drag_.reset();
    auto& layout = viewModel.layout;
    if (p.button == PointerButton::middle) {
        auto d = std::make_unique<PanDrag>();
        d->startX = p.x;
        d->startVisibleStart = view().visibleStart;
        d->startVisibleEnd = view().visibleEnd();
        drag_ = std::move(d);
        return;
    }
    const double clipArea = layout.rowHeight(row) - layout.laneHeight(row);
    if (p.button == PointerButton::secondary) {
        rightButtonDown(p, row, yInRow, clipArea);
        return;
    }
    if (p.button != PointerButton::primary) return;
    if (yInRow >= clipArea) {
        panLaneDown(p, row, yInRow - clipArea);
        return;
    }
    const std::int64_t s = xToSample(p.x);
    const auto list = clips();
    const ToolMode mode = editor.editState.toolMode;

    if (mode != ToolMode::razor && isDoubleClick(p, row)) {
        auto handler = clipHandlers.find("audio");
        if (handler != clipHandlers.end() && handler->second) {
            if (const auto* hit = timeline::hitTestClip(list, s, row, rate())) {
                const TimelineClip clip = *hit;
                selectClip(clip.id);
                handler->second(clip);
                return;
            }
        }
    }
    if (mode == ToolMode::razor) {
        if (timeline::hitTestClip(list, s, row, rate())) {
            const double t = snapSeconds(static_cast<double>(s) / rate());
            clearSnapGuide();
            editor.sendClipEdit(timeline::SplitClipAtIntent(row, t));
            finishGestureHistory();
        }
        return;
    }
    if (mode == ToolMode::timeSelection) {
        const double t = snapSeconds(static_cast<double>(s) / rate());
        const std::int64_t a = timeline::secondsToSamples(rate(), t);
        auto d = std::make_unique<TimeSelectDrag>();
        d->startRow = row;
        d->anchorSample = a;
        drag_ = std::move(d);
        setTimeSelection(static_cast<double>(a) / rate(), static_cast<double>(a) / rate());
        return;
    }

    const std::int64_t tolerance = thresholdSamples(p.touch ? 16.0 : 5.0);
    const TimelineClip* hit = timeline::hitTestClip(list, s, row, rate());
    if (!hit) hit = timeline::hitTestClipNearEdge(list, s, row, tolerance, rate());
    std::optional<TimelineClip> clip;
    if (hit) clip = *hit;

    if (p.ctrl) {
        // A track volume automation point at the pressed time, its level from the height in the clip body.
        const double y = layout.rowTop(row) + yInRow;
        const double f = std::clamp((y - layout.clipBodyTop(row)) / layout.clipBodyHeight(row), 0.0, 1.0);
        editor.sendVolumeAutomationEdit(timeline::VolumeAutomationSetPoint(row, -1, static_cast<double>(s) / rate(), timeline::clipEnvelopeYFracToDb(f)));
        finishGestureHistory();
        redraw();
        return;
    }
    if (mode == ToolMode::slip && clip) {
        selectClip(clip->id);
        auto d = std::make_unique<SlipDrag>();
        d->clip = *clip;
        d->startOffset = clip->sourceOffset;
        d->startX = p.x;
        drag_ = std::move(d);
        return;
    }
    if (mode == ToolMode::move && clip) {
        const double l = pixelOf(clip->timelineStart);
        const double r = pixelOf(clip->end());
        if (std::abs(r - l) <= 32.0 && std::abs(p.x - (l + r) / 2) <= std::clamp(std::abs(r - l) / 2, 2.0, 8.0)) {
            beginMove(*clip, s, row, list);
            return;
        }
        const double top = layout.clipBodyTop(row);
        const double zone = p.touch ? 22.0 : 12.0;
        const double y = layout.rowTop(row) + yInRow;
        if (y <= top + 14 && (std::abs(p.x - l) <= zone || std::abs(p.x - r) <= zone)) {
            const bool fadeIn = std::abs(p.x - l) <= zone;
            selectClip(clip->id);
            auto d = std::make_unique<FadeDrag>();
            d->clip = *clip;
            d->side = fadeIn ? timeline::FadeSide::fadeIn : timeline::FadeSide::fadeOut;
            d->startLength = fadeIn ? clip->fadeIn.duration : clip->fadeOut.duration;
            d->startX = p.x;
            drag_ = std::move(d);
            return;
        }
        if (!p.alt && y >= top && y <= top + layout.clipBodyHeight(row) && volumeEnvelopePress(p, row, y, *clip, s)) return;
        if (p.alt && altPanPress(p, row, y, *clip)) return;
        const bool nearLeft = timeline::isNearLeftEdge(*clip, s, tolerance, rate());
        const bool nearRight = !nearLeft && timeline::isNearRightEdge(*clip, s, tolerance, rate());
        if (nearLeft || nearRight) {
            selectClip(clip->id);
            if (p.shift) {
                auto d = std::make_unique<StretchDrag>();
                d->clip = *clip;
                d->startX = p.x;
                d->startDuration = clip->duration;
                drag_ = std::move(d);
            } else {
                beginTrim(*clip, s, nearLeft);
            }
            return;
        }
    }
    if (!clip) {
        if (p.touch) {
            auto d = std::make_unique<PanDrag>();
            d->startX = p.x;
            d->startVisibleStart = view().visibleStart;
            d->startVisibleEnd = view().visibleEnd();
            d->touch = true;
            drag_ = std::move(d);
            return;
        }
        auto d = std::make_unique<MarqueeDrag>();
        d->startSample = s;
        d->startRow = row;
        d->toEnd = p.alt && mode == ToolMode::move;
        drag_ = std::move(d);
        viewModel.setMarquee(TimelineMarquee{s, s, row, row});
        selectClips({});
        selectClip(std::nullopt);
        return;
    }
    if (p.shift) {
        auto ids = editor.editState.selectedClipIds;
        if (ids.count(clip->id)) ids.erase(clip->id);
        else ids.insert(clip->id);
        selectClips(std::vector<std::int64_t>(ids.begin(), ids.end()));
        if (ids.empty()) selectClip(std::nullopt);
        return;
    }
    beginMove(*clip, s, row, list);
}

void TimelineInputController::beginMove(const TimelineClip& clip, std::int64_t s, std::int64_t row, const std::vector<TimelineClip>& list) {
    auto d = std::make_unique<MoveDrag>();
    const auto& selected = editor.editState.selectedClipIds;
    if (selected.count(clip.id)) {
        for (const auto& c : list)
            if (selected.count(c.id)) d->clips.push_back(c);
    } else {
        d->clips.push_back(clip);
    }
    std::vector<std::int64_t> ids;
    for (const auto& c : d->clips) ids.push_back(c.id);
    // The pressed clip is the primary one.
    ids.erase(std::remove(ids.begin(), ids.end(), clip.id), ids.end());
    ids.push_back(clip.id);
    selectClips(ids);
    d->clip = clip;
    d->grabOffset = static_cast<double>(s) / rate() - clip.timelineStart;
    d->startRow = row;
    drag_ = std::move(d);
}

void TimelineInputController::beginTrim(const TimelineClip& clip, std::int64_t s, bool left) {
    auto d = std::make_unique<TrimDrag>();
    d->clip = clip;
    d->left = left;
    d->grabOffset = static_cast<double>(s) / rate() - (left ? clip.timelineStart : clip.end());
    d->lastSent = left ? clip.timelineStart : clip.duration;
    d->finalStart = clip.timelineStart;
    d->finalDuration = clip.duration;
    d->finalOffset = clip.sourceOffset;
    trimCoalescer_.begin(TrimSnapshot{clip.timelineStart, clip.duration});
    drag_ = std::move(d);
}

// ---- move ----------------------------------------------------------------------------------

void TimelineInputController::onPointerMove(const TimelinePointer& p) {
    lastPointer = p;
    if (!drag_) return;
    const std::int64_t s = xToSample(p.x);
    if (auto* d = as<MoveDrag>(drag_)) {
        moveDragUpdate(*d, s, p);
    } else if (auto* d = as<TrimDrag>(drag_)) {
        trimDragUpdate(*d, s, true);
    } else if (auto* d = as<SlipDrag>(drag_)) {
        ClipPatch patch;
        patch.sourceOffset = std::max(0.0, d->startOffset + pxDeltaSeconds(p.x - d->startX));
        editor.previewClip(d->clip.id, patch);
        redraw();
    } else if (auto* d = as<FadeDrag>(drag_)) {
        if (std::abs(p.x - d->startX) > 1.0) d->moved = true;
        ClipPatch patch;
        const timeline::FadeCurve curve{fadeLength(*d, p.x)};
        if (d->side == timeline::FadeSide::fadeIn) patch.fadeIn = curve;
        else patch.fadeOut = curve;
        editor.previewClip(d->clip.id, patch);
        redraw();
    } else if (auto* d = as<MarqueeDrag>(drag_)) {
        marqueeUpdate(*d, s, p);
    } else if (auto* d = as<TimeSelectDrag>(drag_)) {
        timeSelectUpdate(*d, s, p);
    } else if (auto* d = as<PointDrag>(drag_)) {
        pointDragUpdate(*d, s, p.y);
    } else if (auto* d = as<EnvelopeDrag>(drag_)) {
        const auto& c = d->clip;
        const double t = std::clamp(static_cast<double>(s) / rate() - c.timelineStart, 0.0, c.duration);
        auto list = editor.store.clipPanEnvelopeByClipId.count(c.id) ? editor.store.clipPanEnvelopeByClipId.at(c.id) : std::vector<timeline::ClipPanEnvelopePoint>{};
        const auto at = std::count_if(list.begin(), list.end(), [&](const auto& q) { return q.timeSeconds < t; });
        list.insert(list.begin() + at, timeline::ClipPanEnvelopePoint{t, altPanValueAt(c, p.y)});
        panPreviews_[c.id] = std::move(list);
        redraw();
    } else if (auto* d = as<EraseDrag>(drag_)) {
        if (auto c = clipById(d->clip.id)) {
            if (d->pan) erasePanPoints(*c, d->lastSample, s);
            else eraseVolumePoints(*c, d->lastSample, s);
        }
        d->lastSample = s;
        redraw();
    } else if (auto* d = as<PanDrag>(drag_)) {
        const auto delta = timeline::pxDeltaToSamples(view(), canvasWidth, p.x - d->startX);
        view().setVisibleRange(d->startVisibleStart - delta, d->startVisibleEnd - delta);
        viewModel.invalidateAll();
    }
}

void TimelineInputController::moveDragUpdate(MoveDrag& d, std::int64_t s, const TimelinePointer& p) {
    const double t = std::max(0.0, static_cast<double>(s) / rate() - d.grabOffset);
    std::set<std::int64_t> ids;
    for (const auto& c : d.clips) ids.insert(c.id);
    const double snapped = snapClipStart(ids, t, d.clip.duration);
    const std::int64_t target = trackAtY(p.y).value_or(d.clip.trackIndex);
    const auto& layout = viewModel.layout;
    const std::int64_t rowDelta = layout.visualPosition(target) - layout.visualPosition(d.startRow);
    for (const auto& c : d.clips) {
        ClipPatch patch;
        patch.trackIndex = layout.trackAtOffset(c.trackIndex, rowDelta, trackCount()).value_or(c.trackIndex);
        patch.timelineStart = std::max(0.0, snapped - d.clip.timelineStart + c.timelineStart);
        editor.previewClip(c.id, patch);
    }
    redraw();
}

void TimelineInputController::trimDragUpdate(TrimDrag& d, std::int64_t s, bool live) {
    const auto& c = d.clip;
    ClipPatch patch;
    double value = 0.0;
    if (d.left) {
        double t = std::max(0.0, static_cast<double>(s) / rate() - d.grabOffset);
        if (snapSettings.enabled) t = std::max(0.0, snapSeconds(t, {c.id}));
        const double end = c.timelineStart + c.duration;
        t = std::min(t, end);
        const double offset = std::max(0.0, c.sourceOffset + (t - c.timelineStart));
        patch.timelineStart = t;
        patch.duration = end - t;
        patch.sourceOffset = offset;
        d.finalStart = t;
        d.finalDuration = end - t;
        d.finalOffset = offset;
        value = t;
    } else {
        double e = static_cast<double>(s) / rate() - d.grabOffset;
        if (snapSettings.enabled) e = snapSeconds(e, {c.id});
        const double duration = std::max(0.0, e - c.timelineStart);
        patch.duration = duration;
        d.finalDuration = duration;
        value = duration;
    }
    editor.previewClip(c.id, patch);
    if (live && std::abs(value - d.lastSent) > 1e-9) {
        sendTrim(d, value);
        d.lastSent = value;
        d.sentLive = true;
    }
    redraw();
}

void TimelineInputController::sendTrim(const TrimDrag& d, double value) {
    auto& sink = editor.commandHistory().sink();
    sink.dispatch(d.left ? Cmd::trimClipLeft(d.clip.trackIndex, d.clip.id, value) : Cmd::trimClipRight(d.clip.trackIndex, d.clip.id, value));
}

void TimelineInputController::marqueeUpdate(MarqueeDrag& d, std::int64_t s, const TimelinePointer& p) {
    const double a = static_cast<double>(d.startSample) / rate();
    const double b = static_cast<double>(s) / rate();
    const std::int64_t endRow = trackAtY(p.y).value_or(d.startRow);
    selectClips(clipsInVisualRows(d.startRow, endRow, std::min(a, b), std::max(a, b), false));
    viewModel.setMarquee(TimelineMarquee{d.startSample, s, d.startRow, endRow});
}

std::vector<std::int64_t> TimelineInputController::clipsInVisualRows(std::int64_t fromRow, std::int64_t toRow, double lo, double hi, bool toEnd) {
    const auto& layout = viewModel.layout;
    const auto va = layout.visualPosition(fromRow);
    const auto vb = layout.visualPosition(toRow);
    std::vector<std::int64_t> ids;
    for (const auto& c : clips()) {
        const auto v = layout.visualPosition(c.trackIndex);
        if (v < std::min(va, vb) || v > std::max(va, vb)) continue;
        const bool inside = toEnd ? c.end() > lo : c.timelineStart < hi && c.end() > lo;
        if (inside) ids.push_back(c.id);
    }
    return ids;
}

void TimelineInputController::timeSelectUpdate(TimeSelectDrag& d, std::int64_t s, const TimelinePointer& p) {
    const double t = snapSeconds(static_cast<double>(s) / rate());
    const double a = static_cast<double>(d.anchorSample) / rate();
    const double lo = std::min(a, t);
    const double hi = std::max(a, t);
    setTimeSelection(lo, hi);
    const std::int64_t endRow = trackAtY(p.y).value_or(d.startRow);
    std::vector<std::int64_t> ids;
    for (const auto& c : clips()) {
        if (c.trackIndex < std::min(d.startRow, endRow) || c.trackIndex > std::max(d.startRow, endRow)) continue;
        if (c.timelineStart < hi && c.end() > lo) ids.push_back(c.id);
    }
    selectClips(ids);
}

double TimelineInputController::fadeLength(const FadeDrag& d, double x) const {
    double delta = pxDeltaSeconds(x - d.startX);
    if (d.side == timeline::FadeSide::fadeOut) delta = -delta;
    return std::max(0.0, d.startLength + delta);
}

// ---- release and cancel --------------------------------------------------------------------

void TimelineInputController::onPointerUp(const TimelinePointer& p) {
    lastPointer = p;
    if (!drag_) return;
    const std::int64_t s = xToSample(p.x);
    auto drag = std::move(drag_);
    autoScrollOvershoot = 0.0;
    clearSnapGuide();
    if (auto* d = as<MoveDrag>(drag)) {
        commitMove(*d, s, p);
    } else if (auto* d = as<TrimDrag>(drag)) {
        commitTrim(*d, s);
    } else if (auto* d = as<SlipDrag>(drag)) {
        const double offset = std::max(0.0, d->startOffset + pxDeltaSeconds(p.x - d->startX));
        clearAllPreview();
        if (std::abs(offset - d->startOffset) > 1e-12) editor.sendClipEdit(timeline::SlipAudioIntent(d->clip.trackIndex, d->clip.id, offset));
    } else if (auto* d = as<StretchDrag>(drag)) {
        const double length = std::max(0.001, d->startDuration + pxDeltaSeconds(p.x - d->startX));
        clearAllPreview();
        if (std::abs(length - d->startDuration) > 1e-12) editor.sendClipEdit(timeline::StretchClipIntent(d->clip.trackIndex, d->clip.id));
    } else if (auto* d = as<FadeDrag>(drag)) {
        clearAllPreview();
        if (d->moved) editor.sendClipEdit(timeline::ApplyFadeIntent(d->clip.trackIndex, d->clip.id, d->side, fadeLength(*d, p.x)));
    } else if (auto* d = as<MarqueeDrag>(drag)) {
        commitMarquee(*d, s, p);
    } else if (auto* d = as<PointDrag>(drag)) {
        commitPoint(*d, s, p.y);
    } else if (auto* d = as<EnvelopeDrag>(drag)) {
        const auto& c = d->clip;
        const double t = std::clamp(static_cast<double>(s) / rate() - c.timelineStart, 0.0, c.duration);
        clearAllPreview();
        editor.sendClipPanEnvelopeEdit(timeline::ClipPanEnvelopeSetPoint(c.trackIndex, c.id, -1, t, altPanValueAt(c, p.y)));
    } else if (auto* d = as<EraseDrag>(drag)) {
        if (auto c = clipById(d->clip.id)) {
            if (d->pan) erasePanPoints(*c, d->lastSample, s);
            else eraseVolumePoints(*c, d->lastSample, s);
        }
    } else if (auto* d = as<PanDrag>(drag)) {
        if (d->touch && std::abs(p.x - d->startX) < 4.0) {
            selectClips({});
            selectClip(std::nullopt);
        }
    }
    finishGestureHistory();
    redraw();
}

void TimelineInputController::commitMarquee(MarqueeDrag& d, std::int64_t s, const TimelinePointer& p) {
    if (std::abs(static_cast<double>(s - d.startSample)) / rate() > 1.0 / rate()) {
        const std::int64_t endRow = trackAtY(p.y).value_or(d.startRow);
        const double a = static_cast<double>(d.startSample) / rate();
        const double b = static_cast<double>(s) / rate();
        selectClips(clipsInVisualRows(d.startRow, endRow, std::min(a, b), std::max(a, b), d.toEnd));
    } else {
        selectClips({});
        selectClip(std::nullopt);
    }
    viewModel.setMarquee(std::nullopt);
}

void TimelineInputController::commitMove(MoveDrag& d, std::int64_t s, const TimelinePointer& p) {
    const double t = std::max(0.0, static_cast<double>(s) / rate() - d.grabOffset);
    std::set<std::int64_t> ids;
    for (const auto& c : d.clips) ids.insert(c.id);
    const double snapped = snapClipStart(ids, t, d.clip.duration);
    clearSnapGuide();
    clearAllPreview();
    const auto& layout = viewModel.layout;
    const std::int64_t target = trackAtY(p.y).value_or(d.startRow);
    const std::int64_t rowDelta = layout.visualPosition(target) - layout.visualPosition(d.startRow);
    if (d.clips.size() <= 1) {
        const std::int64_t destination = trackAtY(p.y).value_or(d.clip.trackIndex);
        if (destination == d.clip.trackIndex && std::abs(snapped - d.clip.timelineStart) < 1e-9) return;
        if (destination == d.clip.trackIndex) editor.sendClipEdit(timeline::MoveClipIntent(d.clip.trackIndex, d.clip.id, snapped));
        else editor.sendClipEdit(timeline::MoveClipToTrackIntent(d.clip.trackIndex, d.clip.id, destination, snapped));
        for (const auto& intent : timeline::crossfadesForDrop(clips(), d.clip, destination, snapped)) editor.sendClipEdit(*intent);
        return;
    }
    const timeline::TrackMapping mapping = [this](std::int64_t track, std::int64_t delta) {
        return viewModel.layout.trackAtOffset(track, delta, trackCount());
    };
    for (const auto& intent : timeline::moveSelectionIntents(d.clip, d.clips, mapping, trackCount(), rowDelta, snapped)) editor.sendClipEdit(*intent);
}

void TimelineInputController::patchLocalClip(std::int64_t id, double start, double duration, std::optional<double> offset) {
    for (auto& [track, list] : editor.store.clipsByTrack)
        for (auto& r : list)
            if (r.id == id) {
                r.timelineStart = start;
                r.duration = duration;
                if (offset) r.sourceOffset = *offset;
            }
}

void TimelineInputController::commitTrim(TrimDrag& d, std::int64_t s) {
    trimDragUpdate(d, s, false);
    const double finalStart = d.finalStart;
    const double finalDuration = d.finalDuration;
    clearAllPreview();
    const bool unchanged =
        d.left ? std::abs(finalStart - d.clip.timelineStart) < 1e-9 : std::abs(finalDuration - d.clip.duration) < 1e-9;
    const double finalValue = d.left ? finalStart : finalDuration;
    if (std::abs(finalValue - d.lastSent) > 1e-9) sendTrim(d, finalValue);
    patchLocalClip(d.clip.id, finalStart, finalDuration, d.left ? std::optional<double>(d.finalOffset) : std::nullopt);
    redraw();
    if (unchanged) {
        trimCoalescer_.cancel();
        return;
    }
    const TrimDrag snapshot = d;
    trimCoalescer_.commit(TrimSnapshot{finalStart, finalDuration}, [this, snapshot](const TrimSnapshot& before, const TrimSnapshot& after) {
        auto apply = [this, snapshot](const TrimSnapshot& to) {
            patchLocalClip(snapshot.clip.id, to.start, to.duration, std::nullopt);
            sendTrim(snapshot, snapshot.left ? to.start : to.duration);
            redraw();
        };
        editor.commandHistory().manager().push(std::make_shared<history::FnCommand>(
            "clip:Trim Clip", "Trim Clip", [apply, before] { apply(before); }, [apply, after] { apply(after); }));
    });
}

void TimelineInputController::cancelDrag() {
    if (!drag_) return;
    auto drag = std::move(drag_);
    autoScrollOvershoot = 0.0;
    clearSnapGuide();
    if (auto* d = as<TrimDrag>(drag)) {
        if (d->sentLive) sendTrim(*d, d->left ? d->clip.timelineStart : d->clip.duration);
        trimCoalescer_.cancel();
    }
    if (as<MarqueeDrag>(drag)) viewModel.setMarquee(std::nullopt);
    if (as<EraseDrag>(drag)) finishGestureHistory();
    clearAllPreview();
    redraw();
}

// ---- keys, selection, hover, cursor --------------------------------------------------------

bool TimelineInputController::onKeyDown(const std::string& key, std::int64_t selectedTrackIndex) {
    if (key == "L" || key == "l") {
        for (const auto& c : clips())
            if (c.id == editor.editState.primaryClipId) {
                editor.sendClipEdit(timeline::ToggleClipLoopIntent(c.trackIndex, c.id));
                finishGestureHistory();
                break;
            }
        return true;
    }
    if (key.size() == 1) {
        if (auto mode = timeline::toolModeForKey(key)) {
            setToolMode(*mode);
            return true;
        }
    }
    if (key == "Escape") {
        if (!drag_) return false;
        cancelDrag();
        return true;
    }
    if (key == "Home") {
        seek(0);
        view().scrollIntoView(0);
        viewModel.invalidateAll();
        return true;
    }
    if (key == "+" || key == "=") {
        zoomAtX(canvasWidth / 2, 1.2);
        return true;
    }
    if (key == "-") {
        zoomAtX(canvasWidth / 2, 1.0 / 1.2);
        return true;
    }
    if (key == "Delete" || key == "Backspace") {
        deleteKey(selectedTrackIndex);
        return true;
    }
    return false;
}

void TimelineInputController::deleteKey(std::int64_t selectedTrackIndex) {
    if (lastPanPointHit_) {
        const auto hit = *std::exchange(lastPanPointHit_, std::nullopt);
        const auto it = editor.store.clipPanEnvelopeByClipId.find(hit.clipId);
        const auto count = it == editor.store.clipPanEnvelopeByClipId.end() ? 0 : static_cast<std::int64_t>(it->second.size());
        if (hit.index > 0 && hit.index < count - 1) editor.sendClipPanEnvelopeEdit(timeline::ClipPanEnvelopeRemovePoint(hit.trackIndex, hit.clipId, hit.index));
    } else if (lastVolumePointHit_) {
        const auto hit = *std::exchange(lastVolumePointHit_, std::nullopt);
        const auto it = editor.store.clipVolumeEnvelopeByClipId.find(hit.clipId);
        const auto count = it == editor.store.clipVolumeEnvelopeByClipId.end() ? 0 : static_cast<std::int64_t>(it->second.size());
        if (hit.index > 0 && hit.index < count - 1)
            editor.sendClipVolumeEnvelopeEdit(timeline::ClipVolumeEnvelopeRemovePoint(hit.trackIndex, hit.clipId, hit.index));
    } else {
        deleteSelection(selectedTrackIndex);
    }
    finishGestureHistory();
    redraw();
}

void TimelineInputController::deleteSelection(std::int64_t selectedTrackIndex) {
    for (const auto& intent : timeline::deleteKeyIntents(editor.editState, clips(), selectedTrackIndex)) editor.sendClipEdit(*intent);
    if (editor.editState.hasTimeSelection) clearTimeSelection();
    else selectClip(std::nullopt);
}

void TimelineInputController::selectClip(std::optional<std::int64_t> id) {
    auto& st = editor.editState;
    st.primaryClipId = id.value_or(0);
    st.selectedClipIds.clear();
    if (id && *id != 0) st.selectedClipIds.insert(*id);
    selectionChanged();
}

void TimelineInputController::selectClips(const std::vector<std::int64_t>& ids) {
    auto& st = editor.editState;
    st.primaryClipId = ids.empty() ? 0 : ids.back();
    st.selectedClipIds = std::set<std::int64_t>(ids.begin(), ids.end());
    selectionChanged();
}

void TimelineInputController::selectAll() {
    std::vector<std::int64_t> ids;
    for (const auto& c : editor.getClips()) ids.push_back(c.id);
    selectClips(ids);
}

void TimelineInputController::setToolMode(ToolMode mode) {
    editor.editState.toolMode = mode;
    if (callbacks.onToolModeChanged) callbacks.onToolModeChanged(mode);
    redraw();
}

void TimelineInputController::setTimeSelection(double start, double end) {
    auto& st = editor.editState;
    st.hasTimeSelection = true;
    st.timeSelectionStart = start;
    st.timeSelectionEnd = end;
    viewModel.invalidateOverlay();
}

void TimelineInputController::clearTimeSelection() {
    editor.editState.hasTimeSelection = false;
    viewModel.invalidateOverlay();
}

std::optional<std::int64_t> TimelineInputController::hover(const TimelinePointer& p) {
    if (drag_) return viewModel.hoveredClipId();
    const auto row = viewModel.layout.rowForY(trackCount(), p.y);
    const double t = secondsAt(p.x);
    std::optional<std::int64_t> found;
    for (const auto& c : clips())
        if (c.trackIndex == row && c.timelineStart <= t && t <= c.end()) found = c.id;
    viewModel.setHoveredClipId(found);
    if (found) viewModel.setFrontClipId(found);
    return found;
}

TimelineCursor TimelineInputController::cursorAt(const TimelinePointer& p) {
    const auto row = viewModel.layout.rowForY(trackCount(), p.y);
    return cursorFor(p, row, p.y - viewModel.layout.rowTop(row));
}

TimelineCursor TimelineInputController::cursorFor(const TimelinePointer& p, std::int64_t row, double yInRow) {
    if (drag_) {
        if (as<StretchDrag>(drag_) || as<FadeDrag>(drag_) || as<SlipDrag>(drag_) || as<TrimDrag>(drag_)) return TimelineCursor::resizeHorizontal;
        if (as<MoveDrag>(drag_) || as<PanDrag>(drag_)) return TimelineCursor::grabbing;
        return TimelineCursor::move;
    }
    const std::int64_t s = xToSample(p.x);
    const std::int64_t tolerance = thresholdSamples(p.touch ? 16.0 : 5.0);
    const auto& layout = viewModel.layout;
    const double clipArea = layout.rowHeight(row) - layout.laneHeight(row);
    const auto list = clips();
    if (yInRow >= clipArea) return TimelineCursor::basic;
    const TimelineClip* clip = timeline::hitTestClip(list, s, row, rate());
    if (!clip) clip = timeline::hitTestClipNearEdge(list, s, row, tolerance, rate());
    if (!clip) return TimelineCursor::basic;
    const auto mode = editor.editState.toolMode;
    if (mode == ToolMode::razor) return TimelineCursor::resizeVertical;
    if (mode == ToolMode::slip) return TimelineCursor::resizeHorizontal;
    if (timeline::isNearLeftEdge(*clip, s, tolerance, rate()) || timeline::isNearRightEdge(*clip, s, tolerance, rate()))
        return TimelineCursor::resizeHorizontal;
    return TimelineCursor::grab;
}

std::vector<TimelineClip> TimelineInputController::clips() {
    auto list = editor.getClips();
    if (!volumePreviews_.empty() || !panPreviews_.empty())
        for (auto& c : list) {
            if (auto it = volumePreviews_.find(c.id); it != volumePreviews_.end()) c.volumeEnvelope = it->second;
            if (auto it = panPreviews_.find(c.id); it != panPreviews_.end()) c.panEnvelope = it->second;
        }
    const auto front = viewModel.frontClipId();
    if (front && !list.empty() && list.back().id != *front) {
        auto it = std::find_if(list.begin(), list.end(), [&](const TimelineClip& c) { return c.id == *front; });
        if (it != list.end()) {
            TimelineClip moved = *it;
            list.erase(it);
            list.push_back(std::move(moved));
        }
    }
    return list;
}

// ---- snapping, zoom, scrolling -------------------------------------------------------------

double TimelineInputController::secondsPerPixel() const {
    if (canvasWidth <= 0) return 0.0;
    return static_cast<double>(viewModel.viewport.visibleEnd() - viewModel.viewport.visibleStart) / rate() / canvasWidth;
}

timeline::SnapConfig TimelineInputController::snapConfig() const {
    timeline::SnapConfig config;
    config.enabled = snapSettings.enabled;
    if (snapSettings.toGrid && !gridSnapper) config.gridStepSeconds = rulerTicksFor(secondsPerPixel()).minor;
    config.clipEdges = snapSettings.toClipEdges;
    config.playhead = snapSettings.toPlayhead;
    config.markers = snapSettings.toMarkers && static_cast<bool>(markerTimesProvider);
    config.toleranceSeconds = secondsPerPixel() * snapSettings.radiusPx;
    return config;
}

double TimelineInputController::snapSeconds(double seconds, const std::set<std::int64_t>& excludeClipIds) {
    if (!snapSettings.enabled) return seconds;
    std::vector<TimelineClip> targets;
    for (auto& c : clips())
        if (!excludeClipIds.count(c.id)) targets.push_back(std::move(c));
    const double playhead = static_cast<double>(viewModel.viewport.playhead) / rate();
    const auto markers = markerTimesProvider ? markerTimesProvider() : std::vector<double>{};
    const timeline::GridSnap grid = snapSettings.toGrid ? gridSnapper : timeline::GridSnap{};
    const double t = timeline::snapTime(snapConfig(), targets, grid, markers, seconds, playhead);
    viewModel.setSnapGuideSeconds(t != seconds ? std::optional<double>(t) : std::nullopt);
    return t;
}

double TimelineInputController::snapClipStart(const std::set<std::int64_t>& ids, double start, double duration) {
    if (!snapSettings.enabled) return start;
    std::vector<TimelineClip> targets;
    for (auto& c : clips())
        if (!ids.count(c.id)) targets.push_back(std::move(c));
    const double playhead = static_cast<double>(viewModel.viewport.playhead) / rate();
    const auto markers = markerTimesProvider ? markerTimesProvider() : std::vector<double>{};
    const timeline::GridSnap grid = snapSettings.toGrid ? gridSnapper : timeline::GridSnap{};
    const double t = timeline::snapClipStart(snapConfig(), targets, grid, markers, start, duration, playhead);
    viewModel.setSnapGuideSeconds(t != start ? std::optional<double>(t) : std::nullopt);
    return t;
}

void TimelineInputController::seek(std::int64_t sample) {
    if (snapSettings.enabled) sample = timeline::secondsToSamples(rate(), snapSeconds(static_cast<double>(sample) / rate()));
    view().setPlayhead(sample);
    if (callbacks.onSeek) callbacks.onSeek(view().playhead);
    viewModel.invalidateOverlay();
}

void TimelineInputController::zoomAtX(double x, double factor) {
    const std::int64_t anchor = xToSample(x);
    const double span = static_cast<double>(view().visibleEnd() - view().visibleStart);
    if (span > 0) {
        const double smallest = std::max(16.0, std::round(canvasWidth));
        const double largest = rate() * 86400.0;
        if (span / factor < smallest) factor = span / smallest;
        else if (span / factor > largest) factor = span / largest;
    }
    view().zoomAround(anchor, factor);
    viewModel.invalidateAll();
}

void TimelineInputController::onWheel(const TimelinePointer& p, double dy) {
    if (dy == 0) return;
    const double a = std::clamp(-dy / 100.0, -3.0, 3.0);
    zoomAtX(p.x, std::pow(1.2, a));
}

void TimelineInputController::panByPixels(double dx) {
    const auto d = timeline::pxDeltaToSamples(view(), canvasWidth, dx);
    if (d == 0) return;
    view().setVisibleRange(view().visibleStart + d, view().visibleEnd() + d);
    viewModel.invalidateAll();
}

void TimelineInputController::pinchStart(double focalX) {
    cancelDrag();
    pinchStartVisibleStart_ = view().visibleStart;
    pinchStartVisibleEnd_ = view().visibleEnd();
    pinchStartFocalX_ = focalX;
}

void TimelineInputController::pinchUpdate(double focalX, double scale) {
    if (!pinchStartVisibleStart_ || !pinchStartVisibleEnd_ || canvasWidth <= 0) return;
    scale = std::max(scale, 0.05);
    const double span0 = static_cast<double>(*pinchStartVisibleEnd_ - *pinchStartVisibleStart_);
    const auto span = static_cast<std::int64_t>(std::round(std::clamp(span0 / scale, std::max(16.0, std::round(canvasWidth)), rate() * 86400.0)));
    const auto m = static_cast<std::int64_t>(span0 * pinchStartFocalX_ / canvasWidth);
    const auto o = static_cast<std::int64_t>(static_cast<double>(span) * focalX / canvasWidth);
    const std::int64_t start = std::max<std::int64_t>(0, *pinchStartVisibleStart_ + m - o);
    view().setVisibleRange(start, start + span);
    viewModel.invalidateAll();
}

void TimelineInputController::pinchEnd() {
    pinchStartVisibleStart_.reset();
    pinchStartVisibleEnd_.reset();
}

bool TimelineInputController::wantsEdgeAutoScroll() const {
    const auto* d = drag_.get();
    return dynamic_cast<const MarqueeDrag*>(d) || dynamic_cast<const TimeSelectDrag*>(d) || dynamic_cast<const StretchDrag*>(d) ||
           dynamic_cast<const SlipDrag*>(d) || dynamic_cast<const TrimDrag*>(d) || dynamic_cast<const MoveDrag*>(d);
}

void TimelineInputController::updateAutoScroll(double x) {
    if (!wantsEdgeAutoScroll()) {
        autoScrollOvershoot = 0.0;
        return;
    }
    autoScrollOvershoot = x < kEdgeZonePx ? x - kEdgeZonePx : std::max(0.0, x - (canvasWidth - kEdgeZonePx));
}

void TimelineInputController::tickAutoScroll(double seconds) {
    if (autoScrollOvershoot == 0.0 || canvasWidth <= 0) return;
    const double speed = autoScrollSpeedPxPerSec(autoScrollOvershoot);
    const double direction = autoScrollOvershoot > 0 ? 1.0 : -1.0;
    const std::int64_t span = view().visibleEnd() - view().visibleStart;
    const auto d = static_cast<std::int64_t>(std::round(direction * speed * seconds / canvasWidth * static_cast<double>(span)));
    if (d == 0) return;
    const std::int64_t start = view().visibleStart + d;
    std::int64_t end = view().visibleEnd() + d;
    if (start < 0) end = span;
    if (d > 0 && end > view().totalLength) {
        view().setTotalLength(end);
        if (callbacks.onTotalLengthExtended) callbacks.onTotalLengthExtended(end);
    }
    view().setVisibleRange(std::max<std::int64_t>(0, start), end);
    viewModel.invalidateAll();
    if (lastPointer) onPointerMove(*lastPointer);
}

// ---- envelope, erase and automation gestures -----------------------------------------------

namespace {

double pointValue(const timeline::ClipVolumeEnvelopePoint& p) { return p.valueDb; }
double pointValue(const timeline::ClipPanEnvelopePoint& p) { return p.value; }

template <typename P>
std::int64_t countBefore(const std::vector<P>& points, double t) {
    return std::count_if(points.begin(), points.end(), [&](const P& q) { return q.timeSeconds < t; });
}

template <typename P>
std::vector<P> storeList(const std::map<std::int64_t, std::vector<P>>& lists, std::int64_t clipId) {
    auto it = lists.find(clipId);
    return it == lists.end() ? std::vector<P>{} : it->second;
}

// Keeps a point between its neighbours in time.
template <typename P>
double clampPointTime(const std::vector<P>& points, std::int64_t index, bool inserting, double t) {
    const auto n = static_cast<std::int64_t>(points.size());
    double lower = 0.0;
    double upper = std::numeric_limits<double>::infinity();
    if (inserting) {
        if (index - 1 >= 0 && index - 1 < n) lower = points[static_cast<size_t>(index - 1)].timeSeconds;
        if (index >= 0 && index < n) upper = points[static_cast<size_t>(index)].timeSeconds;
    } else {
        if (index > 0 && index - 1 < n) lower = points[static_cast<size_t>(index - 1)].timeSeconds;
        if (index + 1 >= 0 && index + 1 < n) upper = points[static_cast<size_t>(index + 1)].timeSeconds;
    }
    return std::min(upper, std::max(lower, t));
}

}  // namespace

std::optional<TimelineClip> TimelineInputController::clipById(std::int64_t id) {
    for (auto& c : clips())
        if (c.id == id) return c;
    return std::nullopt;
}

double TimelineInputController::envelopeLineYFrac(const TimelineClip& clip, double t) const {
    const double g = timeline::gainToDb(clip.gain);
    const auto Y = [g](double v) { return timeline::clipEnvelopeDbToYFrac(std::clamp(v + g, -70.0, 12.0)); };
    const auto& pts = clip.volumeEnvelope;
    if (pts.empty() || t < pts.front().timeSeconds || t > pts.back().timeSeconds) return Y(0);
    if (t == pts.front().timeSeconds) return Y(pts.front().valueDb);
    if (t >= pts.back().timeSeconds) return Y(pts.back().valueDb);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        if (pts[i].timeSeconds <= t && t <= pts[i + 1].timeSeconds) {
            const double span = std::max(pts[i + 1].timeSeconds - pts[i].timeSeconds, 1e-9);
            return Y(pts[i].valueDb) + (t - pts[i].timeSeconds) / span * (Y(pts[i + 1].valueDb) - Y(pts[i].valueDb));
        }
    }
    return Y(pts.back().valueDb);
}

double TimelineInputController::volumeValueAt(const TimelineClip& clip, double y) const {
    const auto& layout = viewModel.layout;
    const double f = std::clamp((y - layout.clipBodyTop(clip.trackIndex)) / layout.clipBodyHeight(clip.trackIndex), 0.0, 1.0);
    return std::clamp(timeline::clipEnvelopeYFracToDb(f) - timeline::gainToDb(clip.gain), -70.0, 12.0);
}

double TimelineInputController::panValueAt(std::int64_t track, double y) const {
    const auto& layout = viewModel.layout;
    const double h = layout.laneHeight(track);
    if (h <= 0) return 0.0;
    const double d = std::clamp(y - layout.laneTop(track), 0.0, h);
    return std::clamp(1.0 - 2.0 * d / h, -1.0, 1.0);
}

double TimelineInputController::altPanValueAt(const TimelineClip& clip, double y) const {
    const auto& layout = viewModel.layout;
    return std::clamp(1.0 - 2.0 * (y - layout.clipBodyTop(clip.trackIndex)) / layout.clipBodyHeight(clip.trackIndex), -1.0, 1.0);
}

bool TimelineInputController::volumeEnvelopePress(const TimelinePointer& p, std::int64_t row, double y, const TimelineClip& clip, std::int64_t s) {
    const auto& layout = viewModel.layout;
    const double top = layout.clipBodyTop(row);
    const double body = layout.clipBodyHeight(row);
    const std::int64_t rel = s - timeline::secondsToSamples(rate(), clip.timelineStart);
    const std::int64_t tolerance = thresholdSamples(p.touch ? 16.0 : 10.0);
    const int index = timeline::hitTestClipVolumeEnvelopePoint(clip.volumeEnvelope, rel, tolerance, rate(), y - top, body, clip.gain);
    if (index >= 0) {
        selectClip(clip.id);
        lastVolumePointHit_ = LastHitPoint{row, clip.id, index};
        auto d = std::make_unique<PointDrag>();
        d->clip = clip;
        d->index = index;
        const double t = clip.volumeEnvelope[static_cast<size_t>(index)].timeSeconds;
        d->pinned = t <= 1e-9 || t >= clip.duration - 1e-9;
        drag_ = std::move(d);
        return true;
    }
    const double t = std::clamp(static_cast<double>(rel) / rate(), 0.0, clip.duration);
    if (std::abs(y - top - envelopeLineYFrac(clip, t) * body) > (p.touch ? 18.0 : 12.0)) return false;
    selectClip(clip.id);
    const bool empty = clip.volumeEnvelope.empty();
    const std::int64_t at = empty ? 1 : countBefore(clip.volumeEnvelope, t);
    auto d = std::make_unique<PointDrag>();
    d->clip = clip;
    d->index = at;
    d->isNew = true;
    d->envelopeWasEmpty = empty;
    drag_ = std::move(d);
    lastVolumePointHit_ = LastHitPoint{row, clip.id, at};
    pointDragUpdate(static_cast<PointDrag&>(*drag_), s, y);
    return true;
}

bool TimelineInputController::altPanPress(const TimelinePointer&, std::int64_t row, double y, const TimelineClip& clip) {
    const auto& layout = viewModel.layout;
    if (std::abs(y - (layout.clipBodyTop(row) + layout.clipBodyHeight(row) / 2)) > 8.0) return false;
    selectClip(clip.id);
    auto d = std::make_unique<EnvelopeDrag>();
    d->clip = clip;
    drag_ = std::move(d);
    return true;
}

void TimelineInputController::panLaneDown(const TimelinePointer& p, std::int64_t row, double yLane) {
    const auto& layout = viewModel.layout;
    if (!layout.isAutomationExpanded(row) || yLane < 0 || yLane > layout.laneHeight(row)) return;
    const std::int64_t s = xToSample(p.x);
    const auto list = clips();
    const auto* hit = timeline::hitTestClip(list, s, row, rate());
    if (!hit) {
        lastPanPointHit_.reset();
        return;
    }
    const TimelineClip clip = *hit;
    const std::int64_t rel = s - timeline::secondsToSamples(rate(), clip.timelineStart);
    const std::int64_t tolerance = thresholdSamples(p.touch ? 16.0 : 10.0);
    const int index = timeline::hitTestClipPanEnvelopePoint(clip.panEnvelope, rel, tolerance, rate(), yLane, layout.laneHeight(row));
    auto d = std::make_unique<PointDrag>();
    d->clip = clip;
    d->pan = true;
    if (index >= 0) {
        selectClip(clip.id);
        lastPanPointHit_ = LastHitPoint{row, clip.id, index};
        d->index = index;
        const double t = clip.panEnvelope[static_cast<size_t>(index)].timeSeconds;
        d->pinned = t <= 1e-9 || t >= clip.duration - 1e-9;
        drag_ = std::move(d);
        return;
    }
    const double t = std::clamp(static_cast<double>(rel) / rate(), 0.0, clip.duration);
    const bool empty = clip.panEnvelope.empty();
    d->index = empty ? 1 : countBefore(clip.panEnvelope, t);
    d->isNew = true;
    d->envelopeWasEmpty = empty;
    lastPanPointHit_ = LastHitPoint{row, clip.id, d->index};
    drag_ = std::move(d);
    pointDragUpdate(static_cast<PointDrag&>(*drag_), s, p.y);
}

void TimelineInputController::rightButtonDown(const TimelinePointer& p, std::int64_t row, double yInRow, double clipArea) {
    if (p.ctrl && yInRow < clipArea) {
        editor.sendVolumeAutomationEdit(timeline::VolumeAutomationClear(row));
        finishGestureHistory();
        redraw();
        return;
    }
    const std::int64_t s = xToSample(p.x);
    const auto list = clips();
    const auto* hit = timeline::hitTestClip(list, s, row, rate());
    if (!hit) return;
    const TimelineClip clip = *hit;
    auto d = std::make_unique<EraseDrag>();
    d->clip = clip;
    d->lastSample = s;
    d->pan = yInRow >= clipArea;
    if (d->pan) {
        erasePanWork_ = clip.panEnvelope;
        erasePanPoints(clip, s, s);
        lastPanPointHit_.reset();
    } else {
        eraseVolumeWork_ = clip.volumeEnvelope;
        eraseVolumePoints(clip, s, s);
        lastVolumePointHit_.reset();
    }
    drag_ = std::move(d);
    redraw();
}

namespace {

// Removes the working list's inner points whose sample lies in [a, b] from the clip's start, last
// first so that the remaining indices stay those of the engine; the ends are never removed.
template <typename P, typename Remove>
void erasePointsIn(std::vector<P>& work, double rate, const TimelineClip& clip, std::int64_t a, std::int64_t b, Remove remove) {
    const std::int64_t c = timeline::secondsToSamples(rate, clip.timelineStart);
    for (auto i = static_cast<std::int64_t>(work.size()) - 2; i >= 1; --i) {
        const auto at = timeline::secondsToSamples(rate, work[static_cast<size_t>(i)].timeSeconds);
        if (std::min(a, b) - c <= at && at <= std::max(a, b) - c) {
            remove(i);
            work.erase(work.begin() + i);
        }
    }
}

}  // namespace

void TimelineInputController::eraseVolumePoints(const TimelineClip& clip, std::int64_t a, std::int64_t b) {
    erasePointsIn(eraseVolumeWork_, rate(), clip, a, b, [&](std::int64_t i) {
        editor.sendClipVolumeEnvelopeEdit(timeline::ClipVolumeEnvelopeRemovePoint(clip.trackIndex, clip.id, i));
    });
}

void TimelineInputController::erasePanPoints(const TimelineClip& clip, std::int64_t a, std::int64_t b) {
    erasePointsIn(erasePanWork_, rate(), clip, a, b, [&](std::int64_t i) {
        editor.sendClipPanEnvelopeEdit(timeline::ClipPanEnvelopeRemovePoint(clip.trackIndex, clip.id, i));
    });
}

std::pair<double, double> TimelineInputController::pointTimeAndValue(const PointDrag& d, std::int64_t s, double y) const {
    const auto& c = d.clip;
    double t = std::clamp(static_cast<double>(s) / rate() - c.timelineStart, 0.0, c.duration);
    const bool inserting = d.isNew && !d.envelopeWasEmpty;
    if (d.pinned) t = d.index == 0 ? 0.0 : c.duration;
    else if (d.pan) t = clampPointTime(c.panEnvelope, d.index, inserting, t);
    else t = clampPointTime(c.volumeEnvelope, d.index, inserting, t);
    return {t, d.pan ? panValueAt(c.trackIndex, y) : volumeValueAt(c, y)};
}

namespace {

// The previewed list of a point drag: the stored points (or both ends at the value when the
// envelope was empty) with the dragged point replaced or inserted in time order.
template <typename P>
std::vector<P> previewList(std::vector<P> stored, bool isNew, bool wasEmpty, std::int64_t index, double duration, P point) {
    auto list = isNew && wasEmpty ? std::vector<P>{{0.0, pointValue(point)}, {duration, pointValue(point)}} : std::move(stored);
    if (!isNew && index >= 0 && index < static_cast<std::int64_t>(list.size())) list[static_cast<size_t>(index)] = point;
    else list.insert(list.begin() + countBefore(list, point.timeSeconds), point);
    return list;
}

}  // namespace

void TimelineInputController::pointDragUpdate(PointDrag& d, std::int64_t s, double y) {
    const auto [t, value] = pointTimeAndValue(d, s, y);
    const auto& c = d.clip;
    if (d.pan)
        panPreviews_[c.id] = previewList(storeList(editor.store.clipPanEnvelopeByClipId, c.id), d.isNew, d.envelopeWasEmpty, d.index, c.duration,
                                         timeline::ClipPanEnvelopePoint{t, value});
    else
        volumePreviews_[c.id] = previewList(storeList(editor.store.clipVolumeEnvelopeByClipId, c.id), d.isNew, d.envelopeWasEmpty, d.index,
                                            c.duration, timeline::ClipVolumeEnvelopePoint{t, value});
    redraw();
}

void TimelineInputController::commitPoint(PointDrag& d, std::int64_t s, double y) {
    const auto [t, value] = pointTimeAndValue(d, s, y);
    const auto& c = d.clip;
    volumePreviews_.erase(c.id);
    panPreviews_.erase(c.id);
    std::vector<std::pair<std::int64_t, double>> sets;  // index, time
    if (d.isNew && d.envelopeWasEmpty) {
        sets.emplace_back(-1, 0.0);
        sets.emplace_back(-1, c.duration);
    }
    sets.emplace_back(d.isNew ? -1 : d.index, t);
    for (const auto& [index, time] : sets) {
        if (d.pan) editor.sendClipPanEnvelopeEdit(timeline::ClipPanEnvelopeSetPoint(c.trackIndex, c.id, index, time, value));
        else editor.sendClipVolumeEnvelopeEdit(timeline::ClipVolumeEnvelopeSetPoint(c.trackIndex, c.id, index, time, value));
    }
}

// ---- top-level helpers ---------------------------------------------------------------------

double autoScrollSpeedPxPerSec(double overshoot) {
    const double d = std::abs(overshoot);
    if (d >= 200) return 1600.0;
    return 40.0 + d / 200.0 * 1560.0;
}

double niceTimeInterval(double x) {
    if (!(x > 0)) return 1.0;
    const double e = std::floor(std::log(x) / std::log(10.0));
    const double base = std::pow(10.0, e);
    const double n = x / base;
    if (n <= 1) return base;
    if (n <= 2) return base * 2;
    if (n <= 5) return base * 5;
    return base * 10;
}

RulerTicks rulerTicksFor(double secondsPerPixel) {
    const double s = std::max(secondsPerPixel, 1e-6);
    const double major = niceTimeInterval(s * 90);
    return RulerTicks{major, major / 5};
}

std::string formatRulerTime(double seconds) {
    const double t = std::max(0.0, seconds);
    const auto h = static_cast<long long>(std::floor(t / 3600));
    const auto m = static_cast<long long>(std::floor(std::fmod(t, 3600.0) / 60));
    const double sec = std::fmod(t, 60.0);
    char secText[32];
    if (sec != std::floor(sec)) std::snprintf(secText, sizeof secText, "%04.1f", sec);
    else std::snprintf(secText, sizeof secText, "%02lld", static_cast<long long>(sec));
    char out[64];
    if (h < 1) std::snprintf(out, sizeof out, "%lld:%s", m, secText);
    else std::snprintf(out, sizeof out, "%lld:%02lld:%s", h, m, secText);
    return out;
}

}  // namespace qm::timeline_canvas
