#include "timeline_panel/timeline_panel_controller.h"

#include "timeline_panel/cut_and_fill_env.h"

#include "history/engine_command.h"
#include "timeline/row_entries.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline_panel {

using history::EngineCommand;
using timeline::ToolMode;
namespace proto = protocol;

namespace {

EngineCommand command(std::string type, history::CommandFields fields = {}) { return EngineCommand(std::move(type), std::move(fields)); }

// Takes the waiter with the id out of the list: its completion, or none when it is gone.
template <typename W>
std::optional<decltype(W::done)> takeWaiter(std::vector<W>& waiters, std::uint64_t id) {
    auto it = std::find_if(waiters.begin(), waiters.end(), [&](const W& w) { return w.id == id; });
    if (it == waiters.end()) return std::nullopt;
    auto done = std::move(it->done);
    if (it->timer) it->timer->cancel();
    waiters.erase(it);
    return done;
}

}  // namespace

TimelinePanelController::TimelinePanelController(Inputs inputs) : in_(std::move(inputs)) {
    if (!in_.clock)
        in_.clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    sync_ = std::make_unique<TimelineStoreSync>(store);
    recordingCapture = std::make_unique<timeline::RecordingHistoryCapture>(store, *in_.history);
    editor = std::make_unique<timeline::TimelineEditor>(
        *in_.history, *in_.scheduler, in_.clock, [this] { redraw(); }, [](const timeline::ClipEditIntent&) {}, store);
    editor->attachTimeline(viewModel.viewport);
    viewModel.peakRequest = [this](std::int64_t bufferId) {
        send(command("C2S_RequestAudioBufferPeaks", {{"bufferId", bufferId}, {"blockFrames", std::int64_t{0}}}));
    };
    removeHistoryListener_ = in_.history->manager().onBeforeTraversal([this] {
        editor->flushPendingViewportHistory();
        editor->flushPendingMoveHistory();
        editor->flushPendingEnvelopeHistory();
    });
    if (in_.messages) messageSubscription_ = in_.messages->listen([this](const proto::MessagePtr& m) { onMessage(m); });
}

TimelinePanelController::~TimelinePanelController() {
    dispose();
    cutAndFill_.reset();
    cutAndFillEnv_.reset();
}

timeline_canvas::TimelineInputController& TimelinePanelController::input() {
    if (!input_) {
        timeline_canvas::TimelineCallbacks cb;
        cb.onPlay = [this] { play(); };
        cb.onPause = [this] { pause(); };
        cb.onSeek = [this](std::int64_t sample) { seek(sample); };
        cb.onToolModeChanged = [this](ToolMode) { Q_EMIT changed(); };
        cb.onSelectionChanged = [this] { Q_EMIT changed(); };
        cb.onTotalLengthExtended = [this](std::int64_t length) { totalLengthFloor_ = std::max(totalLengthFloor_.value_or(0), length); };
        input_ = std::make_unique<timeline_canvas::TimelineInputController>(std::move(cb), *editor, viewModel);
    }
    return *input_;
}

timeline_canvas::PeakCacheFeed& TimelinePanelController::peakFeed() {
    if (!peakFeed_) peakFeed_ = std::make_unique<timeline_canvas::PeakCacheFeed>(viewModel.peakCache);
    return *peakFeed_;
}

int TimelinePanelController::sampleRate() const {
    const auto s = appState();
    const double rate = s && s->engine ? s->engine->sampleRate : 0.0;
    return rate > 0 && std::isfinite(rate) ? static_cast<int>(std::lround(rate)) : 48000;
}

state::AppStatePtr TimelinePanelController::appState() const {
    if (last_) return last_;
    return in_.readState ? in_.readState() : nullptr;
}

std::optional<timeline::TimelineClip> TimelinePanelController::clipById(std::int64_t id) {
    for (auto& c : getClips())
        if (c.id == id) return c;
    return std::nullopt;
}

void TimelinePanelController::send(const EngineCommand& c) { in_.history->sink().dispatch(c); }

void TimelinePanelController::notice(const std::string& text) {
    if (onNotice) onNotice(text, true);
}

void TimelinePanelController::redraw() {
    if (disposed_) return;
    viewModel.invalidateContent();
    viewModel.invalidateOverlay();
    Q_EMIT changed();
}

bool TimelinePanelController::recentLocalSeek() const { return in_.clock() - lastLocalSeek_ < kLocalSeekMs; }

// ---- messages and waiters ------------------------------------------------------------------

void TimelinePanelController::onMessage(const proto::MessagePtr& message) {
    if (disposed_ || !message) return;
    if (auto peak = std::dynamic_pointer_cast<const proto::S2C_WaveformPeak>(message)) peakFeed().handleWaveformPeak(peak);
    else if (auto peaks = std::dynamic_pointer_cast<const proto::S2C_AudioBufferPeaks>(message)) peakFeed().handleAudioBufferPeaks(*peaks);
    const auto waiters = messageWaiters_;
    for (const auto& w : waiters)
        if (w.test(*message))
            if (auto done = takeWaiter(messageWaiters_, w.id)) (*done)(message);
}

void TimelinePanelController::waitForState(StateTest ready, StateDone done, std::chrono::milliseconds timeout) {
    if (disposed_) {
        done(std::string("disposed"));
        return;
    }
    const auto s = appState();
    if (s && ready(*s)) {
        done(std::nullopt);
        return;
    }
    const auto id = ++nextWaiter_;
    std::weak_ptr<bool> alive = alive_;
    auto timer = in_.scheduler->schedule(timeout, [this, id, alive] {
        if (alive.expired()) return;
        if (auto fail = takeWaiter(stateWaiters_, id)) (*fail)(std::string("timed out waiting for engine state"));
    });
    stateWaiters_.push_back({id, std::move(ready), std::move(done), std::move(timer)});
}

void TimelinePanelController::nextMessage(std::function<bool(const proto::ProtocolMessage&)> test, MessageDone done) {
    if (disposed_) {
        done(nullptr);
        return;
    }
    const auto id = ++nextWaiter_;
    std::weak_ptr<bool> alive = alive_;
    auto timer = in_.scheduler->schedule(kMessageTimeout, [this, id, alive] {
        if (alive.expired()) return;
        if (auto end = takeWaiter(messageWaiters_, id)) (*end)(nullptr);
    });
    messageWaiters_.push_back({id, std::move(test), std::move(done), std::move(timer)});
}

void TimelinePanelController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (removeHistoryListener_) removeHistoryListener_();
    if (in_.messages && messageSubscription_) in_.messages->cancel(messageSubscription_);
    if (cutAndFill_) cutAndFill_->dispose();
    editor->dispose();
    auto states = std::move(stateWaiters_);
    stateWaiters_.clear();
    for (auto& w : states) {
        if (w.timer) w.timer->cancel();
        w.done(std::string("disposed"));
    }
    auto messages = std::move(messageWaiters_);
    messageWaiters_.clear();
    for (auto& w : messages) {
        if (w.timer) w.timer->cancel();
        w.done(nullptr);
    }
    viewModel.dispose();
    *alive_ = false;
    alive_ = std::make_shared<bool>(false);
    disconnect(this, nullptr, nullptr, nullptr);
}

// ---- reconciliation ------------------------------------------------------------------------

std::string rowOrderKey(const state::AppState& state) {
    std::string key;
    const auto add = [&key](const std::string& element) {
        if (!key.empty()) key += ',';
        key += element;
    };
    if (state.tracks)
        for (const auto& t : *state.tracks->tracks) add(std::to_string(t.id) + ":" + std::to_string(t.order));
    add("|");
    if (state.buses)
        for (const auto& b : *state.buses->buses) add(std::to_string(b.id) + ":" + std::to_string(b.order));
    return key;
}

std::set<std::int64_t> remapExpandedLanes(const std::set<std::int64_t>& expanded, const std::vector<std::uint32_t>& oldIds,
                                          const std::vector<std::uint32_t>& newIds) {
    std::set<std::int64_t> out;
    for (const auto a : expanded) {
        if (a < 0 || a >= static_cast<std::int64_t>(oldIds.size())) {
            out.insert(a);
            continue;
        }
        auto it = std::find(newIds.begin(), newIds.end(), oldIds[static_cast<size_t>(a)]);
        if (it != newIds.end()) out.insert(it - newIds.begin());
    }
    return out;
}

void TimelinePanelController::onAppState(const state::AppStatePtr& statePtr) {
    if (disposed_ || !statePtr) return;
    const auto previous = last_;
    last_ = statePtr;
    const auto& state = *statePtr;
    if (!defaultWidthApplied_) {
        defaultWidthApplied_ = true;
        viewModel.viewport.setDefaultVisibleWidth(static_cast<std::int64_t>(30) * sampleRate());
        viewModel.playhead.setAnimating(false);
    }
    const bool epochChanged = previous && previous->sessionEpoch != state.sessionEpoch;
    if (epochChanged) {
        resetSession();
    } else if (previous && previous->connection && previous->connection->connected && !(state.connection && state.connection->connected)) {
        editor->pendingMoves.clear();
        editor->clearPreview();
    }
    bool redrawNeeded = sync_->sync(state) || !previous || epochChanged;
    if (previous && previous->tracks == state.tracks && previous->ambience == state.ambience) {
        if (rowOrderKey(state) != rowOrderKey_) {
            applyRowOrder(state);
            redrawNeeded = true;
        }
    } else {
        onTracksChanged(state);
        redrawNeeded = true;
    }
    if (!previous || previous->transport != state.transport) {
        onTransportChanged(state);
        redrawNeeded = true;
    }
    if (!previous || previous->timeline != state.timeline) {
        onTimelineChanged(state);
        redrawNeeded = true;
    }
    if (!previous || previous->engine != state.engine || previous->recordingPreferences != state.recordingPreferences) redrawNeeded = true;
    if (redrawNeeded) pushRenderState(state);
    const auto waiters = stateWaiters_;
    for (const auto& w : waiters)
        if (w.ready(state))
            if (auto done = takeWaiter(stateWaiters_, w.id)) (*done)(std::nullopt);
    if (redrawNeeded) redraw();
}

void TimelinePanelController::onTracksChanged(const state::AppState& state) {
    syncTrackHeights(state);
    viewModel.sampleRate = sampleRate();
    remapExpandedLanes(state);
    applyRowOrder(state);
    const auto count = state.tracks ? static_cast<std::int64_t>(state.tracks->tracks->size()) : 0;
    for (std::int64_t i = 0; i < count; ++i)
        if (!state.timeline || !state.timeline->clipsByTrack->contains(i)) send(command("C2S_RequestClipList", {{"trackIndex", i}}));
}

void TimelinePanelController::syncTrackHeights(const state::AppState& state) {
    std::map<std::int64_t, double> heights;
    if (state.tracks) {
        std::int64_t i = 0;
        for (const auto& t : *state.tracks->tracks) heights[i++] = std::max(static_cast<double>(t.heightPx), 165.0);
    }
    viewModel.layout.setTrackHeights(heights);
}

void TimelinePanelController::remapExpandedLanes(const state::AppState& state) {
    std::vector<std::uint32_t> ids;
    if (state.tracks)
        for (const auto& t : *state.tracks->tracks) ids.push_back(t.id);
    const auto old = std::exchange(knownTrackIds_, ids);
    if (expanded_.empty() || old.empty()) return;
    auto remapped = timeline_panel::remapExpandedLanes(expanded_, old, ids);
    if (remapped == expanded_) return;
    expanded_ = std::move(remapped);
    applyExpanded();
}

void TimelinePanelController::applyExpanded() {
    viewModel.layout.setExpandedAutomationTracks(expanded_);
    viewModel.invalidateAll();
    Q_EMIT changed();
    if (onExpandedAutomationChanged) onExpandedAutomationChanged(expanded_);
}

void TimelinePanelController::syncExpandedAutomation(const std::set<std::int64_t>& tracks) {
    if (tracks == expanded_) return;
    expanded_ = tracks;
    viewModel.layout.setExpandedAutomationTracks(expanded_);
    viewModel.invalidateAll();
    Q_EMIT changed();
}

void TimelinePanelController::applyRowOrder(const state::AppState& state) {
    const auto& tracks = state.tracks ? *state.tracks->tracks : std::vector<proto::TrackInfoDto>{};
    const auto& buses = state.buses ? *state.buses->buses : std::vector<proto::BusInfoDto>{};
    const auto rows = timeline::buildRowEntries(tracks, buses);
    std::vector<timeline_canvas::TimelineLayout::Row> order;
    for (const auto& r : rows) order.push_back(r.isBus ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(r.index)));
    viewModel.layout.setRowOrder(order, static_cast<int>(timeline::midiInsertIndex(rows)));
    rowOrderKey_ = rowOrderKey(state);
    std::vector<timeline_canvas::TrackView> views;
    for (const auto& r : rows)
        if (!r.isBus) views.push_back({static_cast<std::int64_t>(r.index), tracks[r.index].armed});
    viewModel.setTracks(std::move(views));
}

bool TimelinePanelController::playbackAnimating(const state::AppState& state) const {
    const auto& t = *state.transport;
    if (t.recording) return t.badTakeState != 1;
    return t.timelinePlaying;
}

void TimelinePanelController::onTransportChanged(const state::AppState& state) {
    if (!state.transport) return;
    const auto& t = *state.transport;
    const bool recording = t.recording;
    if (recording && !wasRecording_) {
        recordingByCutAndFill_ = cutAndFillRunning_ || (cutAndFillRecordRequestMs_ && in_.clock() - *cutAndFillRecordRequestMs_ < 30000);
        cutAndFillRecordRequestMs_.reset();
        recordingCapture->recordingStarted();
    }
    const bool stopped = wasRecording_ && !recording;
    const double position = t.timelinePlayheadSeconds;
    updateLiveRecordingAnchor(state, recording, position);
    if (stopped) {
        if (!recordingByCutAndFill_) recordingCapture->recordingStopped();
        recordingByCutAndFill_ = false;
        tagPending_ = true;
        const auto count = state.tracks ? static_cast<std::int64_t>(state.tracks->tracks->size()) : 0;
        for (std::int64_t i = 0; i < count; ++i) send(command("C2S_RequestClipList", {{"trackIndex", i}}));
        std::weak_ptr<bool> alive = alive_;
        in_.scheduler->schedule(kCaptureDelay, [this, alive] {
            if (auto a = alive.lock(); a && *a && !disposed_) recordingCapture->capture();
        });
    }
    const auto positionSamples = timeline::secondsToSamples(sampleRate(), position);
    growTotalLengthTo(state, positionSamples);
    const bool animating = playbackAnimating(state);
    if (!recentLocalSeek() && !timelineDragActive()) {
        viewModel.setTransport(animating, position);
        if (recording || t.timelinePlaying || t.badTakeState != 0) viewModel.viewport.followPlayhead(positionSamples);
        else if (lastFollowedPlayhead_ != positionSamples) viewModel.viewport.scrollIntoView(positionSamples);
        lastFollowedPlayhead_ = positionSamples;
    } else {
        viewModel.playhead.setAnimating(animating);
    }
}

void TimelinePanelController::updateLiveRecordingAnchor(const state::AppState& state, bool recording, double position) {
    if (recording && !wasRecording_) {
        const double captured = state.transport ? static_cast<double>(state.transport->capturedSamples) : 0.0;
        liveRecordingAnchor_ = std::max(0.0, position - captured / sampleRate());
    } else if (!recording) {
        liveRecordingAnchor_.reset();
    }
    wasRecording_ = recording;
}

void TimelinePanelController::onTimelineChanged(const state::AppState& state) {
    if (!state.timeline) return;
    const auto& tl = *state.timeline;
    if (!(input_ && input_->isDraggingClip())) editor->clearPreview();
    for (const auto& [bufferId, peaks] : *tl.bufferPeaks)
        if (peaks && !viewModel.peakCache.bufferPeaks(bufferId))
            viewModel.peakCache.setStaticPeaks(peaks->bufferId, static_cast<int>(peaks->channels), peaks->mins, peaks->maxs, peaks->blockFrames);
    std::vector<std::int64_t> ids;
    for (const auto& [track, list] : *tl.clipsByTrack)
        for (const auto& c : *list) ids.push_back(c.bufferId);
    viewModel.ensureBufferPeaks(ids);
    if (tagPending_) {
        tagPending_ = false;
        tagRecordedClipsWithScriptLine(state);
    }
    if (!state.transport) return;
    const auto& t = *state.transport;
    updateLiveRecordingAnchor(state, t.recording, t.timelinePlayheadSeconds);
    const auto positionSamples = timeline::secondsToSamples(sampleRate(), t.timelinePlayheadSeconds);
    growTotalLengthTo(state, positionSamples);
    if (!recentLocalSeek() && !timelineDragActive()) {
        viewModel.viewport.setPlayhead(positionSamples);
        if (t.recording || t.timelinePlaying || t.badTakeState != 0) viewModel.viewport.followPlayhead(positionSamples);
    }
    viewModel.playhead.setAnimating(playbackAnimating(state));
}

void TimelinePanelController::growTotalLengthTo(const state::AppState& state, std::int64_t minimum) {
    if (state.timeline) {
        const auto& clips = *state.timeline->clipsByTrack;
        bool same = clipMapSnapshot_ && clipMapSnapshot_->size() == clips.size();
        if (same)
            for (const auto& [track, list] : clips) {
                auto it = clipMapSnapshot_->find(track);
                if (it == clipMapSnapshot_->end() || it->second != list.get()) {
                    same = false;
                    break;
                }
            }
        if (!same) {
            std::map<std::int64_t, const void*> snapshot;
            std::int64_t end = 0;
            for (const auto& [track, list] : clips) {
                snapshot[track] = list.get();
                for (const auto& c : *list) end = std::max(end, timeline::secondsToSamples(sampleRate(), c.timelineStart + c.duration));
            }
            clipMapSnapshot_ = std::move(snapshot);
            contentEnd_ = end;
        }
    }
    std::int64_t length = std::max(contentEnd_, minimum);
    if (totalLengthFloor_) length = std::max(length, *totalLengthFloor_);
    viewModel.viewport.setTotalLength(length);
}

void TimelinePanelController::tagRecordedClipsWithScriptLine(const state::AppState& state) {
    if (!in_.scriptRepository || !state.tracks || !state.timeline) return;
    ScriptState script = in_.scriptRepository->load();
    const auto line = script.activeSegmentIndex;
    bool added = false;
    std::int64_t index = 0;
    for (const auto& track : *state.tracks->tracks) {
        const auto i = index++;
        if (!track.armed) continue;
        const auto* list = state.timeline->clipsByTrack->find(i);
        if (!list || !*list) continue;
        for (const auto& c : **list) {
            const auto key = std::to_string(c.id);
            if (script.clipLineMap.count(key)) continue;
            script.clipLineMap[key] = line;
            added = true;
        }
    }
    // Every new tag goes into one map, saved once.
    if (added) in_.scriptRepository->save(script);
}

void TimelinePanelController::pushRenderState(const state::AppState& state) {
    viewModel.sampleRate = sampleRate();
    const auto block = state.engine ? state.engine->blockFrames : 0;
    viewModel.defaultBlockFrames = block < 1 ? 256 : static_cast<int>(block);
    viewModel.liveRecordingAnchor = liveRecordingAnchor_;
    viewModel.capturedSeconds = state.transport ? static_cast<double>(state.transport->capturedSamples) / sampleRate() : 0.0;
    std::vector<timeline_canvas::TakeMarker> markers;
    if (state.transport && state.transport->recording && state.tracks) {
        std::vector<std::int64_t> targets;
        std::int64_t i = 0;
        for (const auto& t : *state.tracks->tracks) {
            if (t.armed) targets.push_back(i);
            ++i;
        }
        if (targets.empty() && state.tracks->armedIndex >= 0) targets.push_back(state.tracks->armedIndex);
        for (const auto& take : *state.transport->takes)
            for (const auto target : targets) markers.push_back({target, static_cast<std::int64_t>(take.endSample)});
    }
    viewModel.takeMarkers = std::move(markers);
}

void TimelinePanelController::resetSession() {
    knownTrackIds_.clear();
    expanded_.clear();
    viewModel.layout.setExpandedAutomationTracks({});
    peakFeed().reset();
    viewModel.resetPeakRequests();
    editor->pendingMoves.clear();
    editor->clearPreview();
    if (input_) input_->cancelDrag();
    sync_->reset();
    editor->editState = timeline::TimelineEditState{};
    viewModel.setHoveredClipId(std::nullopt);
    viewModel.setMarquee(std::nullopt);
    pinnedOverlay_.reset();
    wasRecording_ = false;
    liveRecordingAnchor_.reset();
    lastFollowedPlayhead_.reset();
    totalLengthFloor_.reset();
    clipMapSnapshot_.reset();
    contentEnd_ = 0;
    recordingCapture->recordingStarted();
    auto& v = viewModel.viewport;
    v.onViewportChanged = nullptr;
    v.setTotalLength(0);
    v.setPlayhead(0);
    v.setVisibleRange(0, static_cast<std::int64_t>(30) * sampleRate());
    editor->attachTimeline(v);
    if (onSessionReset) onSessionReset();
}

// ---- panel commands ------------------------------------------------------------------------

void TimelinePanelController::seek(std::int64_t sample) {
    lastLocalSeek_ = in_.clock();
    const double seconds = static_cast<double>(sample) / sampleRate();
    viewModel.setTransport(viewModel.playhead.playing(), seconds);
    send(command("C2S_SetTimelinePlayhead", {{"value", seconds}}));
}

void TimelinePanelController::play() { send(command("C2S_SetTimelinePlaying", {{"value", true}})); }
void TimelinePanelController::pause() { send(command("C2S_SetTimelinePlaying", {{"value", false}})); }

namespace {

void zoomTimeline(timeline::Timeline& t, double factor) {
    if (t.visibleEnd() <= t.visibleStart) return;
    const bool inside = t.playhead >= t.visibleStart && t.playhead <= t.visibleEnd();
    t.zoomAround(inside ? t.playhead : (t.visibleStart + t.visibleEnd()) / 2, factor);
}

void zoomToRange(timeline::Timeline& t, double rate, double start, double end) {
    if (!(start < end) || rate <= 0) return;
    const double margin = (end - start) * 0.1;
    const auto a = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((start - margin) * rate + 0.5)));
    const auto b = static_cast<std::int64_t>(std::floor((end + margin) * rate + 0.5));
    if (b > a) t.setVisibleRange(a, b);
}

}  // namespace

void TimelinePanelController::zoomIn() {
    zoomTimeline(viewModel.viewport, 1.5);
    viewModel.invalidateAll();
    Q_EMIT changed();
}

void TimelinePanelController::zoomOut() {
    zoomTimeline(viewModel.viewport, 2.0 / 3.0);
    viewModel.invalidateAll();
    Q_EMIT changed();
}

void TimelinePanelController::zoomFit() {
    if (viewModel.viewport.totalLength > 0) viewModel.viewport.setVisibleRange(0, viewModel.viewport.totalLength);
    viewModel.invalidateAll();
    Q_EMIT changed();
}

void TimelinePanelController::zoomSelection() {
    const auto& st = editor->editState;
    if (!st.hasTimeSelection) {
        zoomFit();
        return;
    }
    zoomToSeconds(st.timeSelectionStart, st.timeSelectionEnd);
}

void TimelinePanelController::zoomToSeconds(double start, double end) {
    zoomToRange(viewModel.viewport, sampleRate(), start, end);
    viewModel.invalidateAll();
    Q_EMIT changed();
}

bool TimelinePanelController::insertSelectionGap() {
    const auto& st = editor->editState;
    if (!st.hasTimeSelection || !(st.timeSelectionEnd > st.timeSelectionStart)) return false;
    editor->rippleInsertAllTracks(st.timeSelectionStart, st.timeSelectionEnd - st.timeSelectionStart);
    input().clearTimeSelection();
    return true;
}

bool TimelinePanelController::deleteTimeSelection(bool ripple) {
    const auto st = editor->editState;
    if (!st.hasTimeSelection || !(st.timeSelectionEnd > st.timeSelectionStart)) return false;
    std::vector<std::int64_t> tracks;
    for (const auto& c : getClips())
        if (st.selectedClipIds.count(c.id) && std::find(tracks.begin(), tracks.end(), c.trackIndex) == tracks.end()) tracks.push_back(c.trackIndex);
    if (tracks.empty()) {
        const auto s = appState();
        tracks.push_back(s && s->tracks ? s->tracks->selectedIndex : 0);
    }
    for (const auto track : tracks)
        editor->sendClipEdit(timeline::DeleteTimeRangeIntent(track, st.timeSelectionStart, st.timeSelectionEnd, ripple));
    input().clearTimeSelection();
    return true;
}

bool TimelinePanelController::selectAndScrollToClip(std::int64_t id) {
    const auto clip = clipById(id);
    if (!clip) return false;
    editor->editState.primaryClipId = id;
    editor->editState.selectedClipIds = {id};
    send(command("C2S_SetTimelinePlayhead", {{"value", clip->timelineStart}}));
    viewModel.viewport.scrollIntoView(timeline::secondsToSamples(sampleRate(), clip->timelineStart));
    if (onRevealRow) onRevealRow(viewModel.layout.rowTop(clip->trackIndex), viewModel.layout.rowHeight(clip->trackIndex));
    viewModel.invalidateAll();
    redraw();
    return true;
}

void TimelinePanelController::scrollTimelineToSample(std::int64_t sample) {
    viewModel.viewport.scrollIntoView(sample);
    viewModel.invalidateAll();
    redraw();
}

std::optional<timeline::TimelineClip> TimelinePanelController::clipAtCanvasPoint(double x, double y) {
    const auto row = viewModel.layout.rowForY(store.trackCount, y);
    const double t = static_cast<double>(viewModel.viewport.xToSample(x, input().canvasWidth)) / sampleRate();
    std::optional<timeline::TimelineClip> found;
    for (auto& c : getClips())
        if (c.trackIndex == row && c.timelineStart <= t && t <= c.end()) found = c;
    return found;
}

void TimelinePanelController::toggleFillGaps() { send(command("C2S_ToggleFillGaps")); }

void TimelinePanelController::selectMixerTarget(std::int64_t trackIndex) { send(command("C2S_SelectTrack", {{"trackIndex", trackIndex}})); }

void TimelinePanelController::pinOverlay(std::int64_t clipId) {
    if (pinnedOverlay_ == clipId) return;
    pinnedOverlay_ = clipId;
    Q_EMIT changed();
}

void TimelinePanelController::unpinOverlay() {
    if (overlayHolds_ >= 1 || !pinnedOverlay_) return;
    pinnedOverlay_.reset();
    Q_EMIT changed();
}

void TimelinePanelController::holdOverlay(std::int64_t clipId) {
    ++overlayHolds_;
    pinOverlay(clipId);
}

void TimelinePanelController::releaseOverlay() {
    if (overlayHolds_ > 0) --overlayHolds_;
    if (overlayHolds_ == 0) unpinOverlay();
}

std::optional<std::int64_t> TimelinePanelController::overlayClipId() const {
    if (const auto hovered = viewModel.hoveredClipId()) return hovered;
    return pinnedOverlay_;
}

bool TimelinePanelController::onKey(const std::string& key) {
    const auto s = appState();
    return input().onKeyDown(key, s && s->tracks ? s->tracks->selectedIndex : 0);
}

}  // namespace qm::timeline_panel
