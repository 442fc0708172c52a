#include "timeline/timeline_editor.h"

#include "timeline/store_queries.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline {

using history::ClipRef;
using history::HistoryStep;
namespace C = history::Cmd;

std::string ClipEditIntent::text() const { return "ClipEditIntent(track " + std::to_string(trackIndex) + ")"; }

double clipGainFromDb(double gainDb) {
    if (gainDb <= -70.0) return 0.0;
    return std::pow(10.0, std::min(gainDb, 12.0) / 20.0);
}

// ---- PendingClipMoves ----------------------------------------------------------------------

void PendingClipMoves::set(const TimelineClip& clip, std::int64_t nowMs) {
    remove(clip.id);
    entries_.push_back({clip.id, clip, nowMs + kLifetimeMs});
}

void PendingClipMoves::remove(std::int64_t clipId) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Pending& p) { return p.id == clipId; }), entries_.end());
}

PendingClipMoves::Overlay PendingClipMoves::overlay(const std::vector<ClipKey>& keys, std::int64_t nowMs) {
    Overlay out;
    if (entries_.empty()) return out;
    // One pass over the list finds, per pending id, its first clip and whether the list confirms it.
    struct Seen {
        std::optional<size_t> first;
        bool confirmed = false;
    };
    // Pending ids sorted, for a binary search per clip (the list holds a few entries, the view thousands).
    std::vector<std::pair<std::int64_t, size_t>> slot;
    slot.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) slot.emplace_back(entries_[i].id, i);
    std::sort(slot.begin(), slot.end());
    // One bit per id modulo 64 turns most clips away before the search.
    std::uint64_t idBits = 0;
    for (const auto& [id, index] : slot) idBits |= std::uint64_t{1} << (static_cast<std::uint64_t>(id) & 63);
    auto find = [&slot, idBits](std::int64_t id) -> const std::pair<std::int64_t, size_t>* {
        if ((idBits >> (static_cast<std::uint64_t>(id) & 63) & 1) == 0) return nullptr;
        if (id < slot.front().first || id > slot.back().first) return nullptr;
        const auto it = std::lower_bound(slot.begin(), slot.end(), std::pair{id, size_t{0}});
        return it != slot.end() && it->first == id ? &*it : nullptr;
    };
    std::vector<Seen> seen(entries_.size());
    // The clips that carry a pending id, with the entry they carry.
    std::vector<std::pair<size_t, size_t>> hits;
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto* hit = find(keys[i].id);
        if (!hit) continue;
        hits.emplace_back(i, hit->second);
        Seen& s = seen[hit->second];
        const TimelineClip& moved = entries_[hit->second].clip;
        if (!s.first) s.first = i;
        if (keys[i].trackIndex == moved.trackIndex && std::abs(keys[i].timelineStart - moved.timelineStart) <= kSameStart) s.confirmed = true;
    }
    std::vector<Pending> kept;
    std::vector<bool> overlaid(entries_.size(), false);
    for (size_t i = 0; i < entries_.size(); ++i) {
        Pending& pending = entries_[i];
        if (seen[i].confirmed || nowMs >= pending.expiresAtMs) continue;
        out.shown.push_back({seen[i].first, pending.clip});
        overlaid[i] = true;
        kept.push_back(std::move(pending));
    }
    entries_ = std::move(kept);
    if (!out.shown.empty()) {
        out.hidden.assign(keys.size(), false);
        for (const auto& [index, entry] : hits)
            if (overlaid[entry]) out.hidden[index] = true;
    }
    return out;
}

std::vector<TimelineClip> PendingClipMoves::apply(std::vector<TimelineClip> clips, std::int64_t nowMs) {
    if (entries_.empty()) return clips;
    std::vector<ClipKey> keys;
    keys.reserve(clips.size());
    for (const auto& c : clips) keys.push_back({c.id, c.trackIndex, c.timelineStart});
    Overlay plan = overlay(keys, nowMs);
    if (plan.shown.empty()) return clips;
    std::vector<TimelineClip> overlays;
    overlays.reserve(plan.shown.size());
    for (auto& shown : plan.shown) {
        const std::int64_t track = shown.clip.trackIndex;
        const double start = shown.clip.timelineStart;
        TimelineClip c = shown.source ? clips[*shown.source] : std::move(shown.clip);
        c.trackIndex = track;
        c.timelineStart = start;
        overlays.push_back(std::move(c));
    }
    size_t write = 0;
    for (size_t read = 0; read < clips.size(); ++read) {
        if (plan.hidden[read]) continue;
        if (write != read) clips[write] = std::move(clips[read]);
        ++write;
    }
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(write), clips.end());
    for (auto& o : overlays) clips.push_back(std::move(o));
    return clips;
}

// ---- GestureBatcher ------------------------------------------------------------------------

GestureBatcher::GestureBatcher(std::string defaultLabel, std::string defaultType, history::HistoryManager& manager,
                               platform::Scheduler& scheduler, LabelFor labelFor, bool collapseSingle)
    : defaultLabel_(std::move(defaultLabel)), defaultType_(std::move(defaultType)), manager_(manager), scheduler_(scheduler),
      labelFor_(std::move(labelFor)), collapseSingle_(collapseSingle), currentLabel_(defaultLabel_), currentType_(defaultType_) {
    unsubscribe_ = manager_.onBeforeTraversal([this] { flush(); });
}

GestureBatcher::~GestureBatcher() { dispose(); }

void GestureBatcher::queue(HistoryStep step, std::optional<std::string> label, std::optional<std::string> type) {
    if (!*alive_) return;
    steps_.push_back(std::move(step));
    if (label) currentLabel_ = labelFor_ ? labelFor_(*label, steps_.size()) : *label;
    if (type) currentType_ = *type;
    if (flushTimer_) flushTimer_->cancel();
    std::weak_ptr<bool> alive = alive_;
    flushTimer_ = scheduler_.schedule(std::chrono::milliseconds(0), [this, alive] {
        if (auto a = alive.lock(); a && *a) flush();
    });
}

void GestureBatcher::flush() {
    if (flushTimer_) flushTimer_->cancel();
    flushTimer_.reset();
    if (steps_.empty()) return;
    auto steps = std::move(steps_);
    steps_.clear();
    auto label = std::exchange(currentLabel_, defaultLabel_);
    auto type = std::exchange(currentType_, defaultType_);
    if (collapseSingle_ && steps.size() == 1) {
        manager_.push(std::make_shared<history::FnCommand>(std::move(type), std::move(label), steps[0].undo, steps[0].redo));
    } else {
        manager_.pushComposite(std::move(type), std::move(label), std::move(steps));
    }
}

void GestureBatcher::dispose() {
    if (!*alive_) return;
    *alive_ = false;
    if (flushTimer_) flushTimer_->cancel();
    flushTimer_.reset();
    steps_.clear();
    if (unsubscribe_) unsubscribe_();
    unsubscribe_ = nullptr;
}

// ---- TimelineEditor: construction, view, previews ------------------------------------------

namespace {
std::string moveLabel(const std::string& label, size_t n) { return n < 2 ? label : "Move Clip with Crossfade"; }
std::string deleteLabel(const std::string& label, size_t n) { return n > 1 && label == "Delete Clip" ? "Delete Clips" : label; }
std::string envelopeLabel(const std::string& label, size_t n) { return n < 2 ? label : label + " (Multiple)"; }
}  // namespace

TimelineEditor::TimelineEditor(history::CommandHistory& history, platform::Scheduler& scheduler, NowMs nowMs, Redraw redraw,
                               UnsupportedIntent onUnsupportedIntent, TimelineStoreState& storeState)
    : store(storeState), history_(history), scheduler_(scheduler), nowMs_(std::move(nowMs)), redraw_(std::move(redraw)),
      onUnsupportedIntent_(std::move(onUnsupportedIntent)),
      moveBatcher_("Move Clip", "clip:Gesture", history.manager(), scheduler, moveLabel),
      envelopeBatcher_("Envelope Edit", "envelope:Gesture", history.manager(), scheduler, envelopeLabel, true),
      deleteBatcher_("Delete Clip", "clip:Delete", history.manager(), scheduler, deleteLabel, true) {}

TimelineEditor::~TimelineEditor() { dispose(); }

void TimelineEditor::dispose() {
    if (disposed_) return;
    disposed_ = true;
    *alive_ = false;
    moveBatcher_.dispose();
    envelopeBatcher_.dispose();
    deleteBatcher_.dispose();
    if (viewportTimer_) viewportTimer_->cancel();
    viewportTimer_.reset();
    pendingViewport_.reset();
    viewportCoalescer_.cancel();
    if (overlayRepaint_) overlayRepaint_->cancel();
    overlayRepaint_.reset();
    if (timeline_) timeline_->onViewportChanged = nullptr;
}

TimelineClip TimelineEditor::toTimelineClip(const ClipDto& r) const {
    TimelineClip c;
    fillClip(c, r);
    return c;
}

namespace {

AudioClip audioClipOf(const ClipDto& r) {
    return AudioClip{r.id, r.bufferId, r.timelineStart, r.duration, r.sourceOffset, r.loop, r.gain,
                     FadeCurve{r.fadeInDuration, FadeCurveType::equalPower}, FadeCurve{r.fadeOutDuration, FadeCurveType::equalPower}};
}

}  // namespace

void TimelineEditor::fillClip(TimelineClip& c, const ClipDto& r) const {
    static_cast<AudioClip&>(c) = audioClipOf(r);
    c.trackIndex = r.trackIndex;
    attachClipData(c);
}

void TimelineEditor::appendClip(std::vector<TimelineClip>& list, const ClipDto& r) const {
    // Built in place from every plain field: a value-initialised clip would be cleared first.
    attachClipData(list.emplace_back(audioClipOf(r), r.trackIndex));
}

void TimelineEditor::attachClipData(TimelineClip& c) const {
    if (auto it = store.clipVolumeEnvelopeByClipId.find(c.id); it != store.clipVolumeEnvelopeByClipId.end()) c.volumeEnvelope = it->second;
    if (auto it = store.clipPanEnvelopeByClipId.find(c.id); it != store.clipPanEnvelopeByClipId.end()) c.panEnvelope = it->second;
    if (auto it = store.clipTranscriptByClipId.find(c.id); it != store.clipTranscriptByClipId.end()) c.transcript = it->second;
}

std::vector<TimelineClip> TimelineEditor::getClips() {
    std::vector<TimelineClip> list;
    size_t count = 0;
    for (const auto& [track, records] : store.clipsByTrack) count += records.size();
    list.reserve(count + pendingMoves.size());
    if (pendingMoves.size() == 0) {
        for (const auto& [track, records] : store.clipsByTrack) {
            for (const auto& r : records) appendClip(list, r);
        }
    } else {
        // The pending moves are matched against the records, so each clip is built once, in place.
        std::vector<const ClipDto*> sources;
        std::vector<PendingClipMoves::ClipKey> keys;
        sources.reserve(count);
        keys.reserve(count);
        for (const auto& [track, records] : store.clipsByTrack) {
            for (const auto& r : records) {
                sources.push_back(&r);
                keys.push_back({r.id, r.trackIndex, r.timelineStart});
            }
        }
        auto plan = pendingMoves.overlay(keys, nowMs_());
        for (size_t i = 0; i < sources.size(); ++i) {
            if (plan.shown.empty() || !plan.hidden[i]) appendClip(list, *sources[i]);
        }
        for (auto& shown : plan.shown) {
            const std::int64_t track = shown.clip.trackIndex;
            const double start = shown.clip.timelineStart;
            TimelineClip& c = list.emplace_back(shown.source ? toTimelineClip(*sources[*shown.source]) : std::move(shown.clip));
            c.trackIndex = track;
            c.timelineStart = start;
        }
    }
    if (!previews_.empty()) {
        // Previews are few and the clips many: most ids fall outside the previewed ones.
        const std::int64_t lowest = previews_.begin()->first;
        const std::int64_t highest = previews_.rbegin()->first;
        for (auto& c : list) {
            if (c.id < lowest || c.id > highest) continue;
            if (auto it = previews_.find(c.id); it != previews_.end()) it->second.applyTo(c);
        }
    }
    if (editState.primaryClipId != 0) {
        std::stable_partition(list.begin(), list.end(), [&](const TimelineClip& c) { return c.id != editState.primaryClipId; });
    }
    return list;
}

void TimelineEditor::previewClip(std::int64_t clipId, const ClipPatch& patch) {
    previews_[clipId] = previews_[clipId].merge(patch);
    redraw();
}

void TimelineEditor::clearPreview() {
    previews_.clear();
    redraw();
}

// ---- view history --------------------------------------------------------------------------

void TimelineEditor::attachTimeline(Timeline& timeline) {
    timeline_ = &timeline;
    timeline.onViewportChanged = [this](SampleRange o, SampleRange n) { onViewportChanged(o, n); };
}

void TimelineEditor::onViewportChanged(SampleRange oldRange, SampleRange newRange) {
    if (disposed_ || history_.manager().busy()) return;
    viewportCoalescer_.begin(oldRange);
    pendingViewport_ = newRange;
    if (viewportTimer_) viewportTimer_->cancel();
    std::weak_ptr<bool> alive = alive_;
    viewportTimer_ = scheduler_.schedule(kViewCommitDelay, [this, alive] {
        if (auto a = alive.lock(); a && *a) commitViewport();
    });
}

void TimelineEditor::commitViewport() {
    viewportTimer_.reset();
    if (!pendingViewport_) return;
    const SampleRange after = *pendingViewport_;
    pendingViewport_.reset();
    viewportCoalescer_.commit(after, [this](const SampleRange& before, const SampleRange& afterRange) {
        moveBatcher_.flush();
        envelopeBatcher_.flush();
        auto set = [this](SampleRange r) {
            if (timeline_) timeline_->setVisibleRange(r.start, r.end);
        };
        history_.manager().push(std::make_shared<history::FnCommand>(
            "timeline:viewport", "Timeline View", [set, before] { set(before); }, [set, afterRange] { set(afterRange); }));
    });
}

void TimelineEditor::flushPendingViewportHistory() {
    if (!viewportTimer_) return;
    viewportTimer_->cancel();
    commitViewport();
}

void TimelineEditor::flushPendingMoveHistory() {
    moveBatcher_.flush();
    deleteBatcher_.flush();
}

void TimelineEditor::flushPendingEnvelopeHistory() { envelopeBatcher_.flush(); }

void TimelineEditor::flushAllPending() {
    flushPendingViewportHistory();
    moveBatcher_.flush();
    envelopeBatcher_.flush();
    deleteBatcher_.flush();
}

// ---- helpers -------------------------------------------------------------------------------

void TimelineEditor::send(const Cmd& command) {
    if (history_.manager().busy()) {
        history_.sink().dispatch(history_.aliases().rewrite(command, clipsOnTrack()));
    } else {
        history_.sink().dispatch(command);
    }
}

void TimelineEditor::pushClipCommand(const std::string& label, history::Action undo, history::Action redo) {
    history_.manager().push(std::make_shared<history::FnCommand>("clip:" + label, label, std::move(undo), std::move(redo)));
}

std::optional<TimelineClip> TimelineEditor::clipById(std::int64_t id) {
    for (auto& c : getClips()) {
        if (c.id == id) return std::move(c);
    }
    return std::nullopt;
}

template <typename F>
void TimelineEditor::forEachClip(std::int64_t id, F&& action) {
    for (auto& [track, records] : store.clipsByTrack) {
        for (auto& r : records) {
            if (r.id == id) action(r);
        }
    }
}

std::vector<ClipRef> TimelineEditor::clipRefsOn(std::int64_t track) const { return timeline::clipRefsOn(store, track); }

history::ClipsOnTrack TimelineEditor::clipsOnTrack() const {
    return [this](std::int64_t track) { return clipRefsOn(track); };
}

std::int64_t TimelineEditor::maxKnownClipId() const { return largestClipId(store); }

TimelineClip TimelineEditor::snapshotOf(const TimelineClip& clip) {
    return clip;  // a value copy: its point lists are its own
}

void TimelineEditor::redraw() {
    if (redraw_) redraw_();
}

void TimelineEditor::scheduleOverlayRepaint() {
    std::weak_ptr<bool> alive = alive_;
    overlayRepaint_ = scheduler_.schedule(std::chrono::milliseconds(PendingClipMoves::kLifetimeMs), [this, alive] {
        if (auto a = alive.lock(); a && *a) redraw();
    });
}

void TimelineEditor::updateLocalClipFade(std::int64_t clipId, std::optional<double> fadeIn, std::optional<double> fadeOut) {
    forEachClip(clipId, [&](ClipDto& r) {
        if (fadeIn) r.fadeInDuration = *fadeIn;
        if (fadeOut) r.fadeOutDuration = *fadeOut;
    });
}

void TimelineEditor::setLocalGain(std::int64_t id, double linear) {
    forEachClip(id, [&](ClipDto& r) { r.gain = linear; });
    redraw();
}

// ---- intents -------------------------------------------------------------------------------

bool TimelineEditor::sendClipEdit(const ClipEditIntent& intent) {
    if (disposed_) return false;
    std::optional<std::int64_t> namedId;
    if (auto* i = dynamic_cast<const MoveClipIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const MoveClipToTrackIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const DeleteClipIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const SlipAudioIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const StretchClipIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const ToggleClipLoopIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const SetClipVolumeIntent*>(&intent)) namedId = i->clipId;
    else if (auto* i = dynamic_cast<const ApplyFadeIntent*>(&intent)) namedId = i->clipId;
    const std::optional<TimelineClip> clip = namedId ? clipById(*namedId) : std::nullopt;

    flushPendingViewportHistory();
    history_.aliases().noteKnown(maxKnownClipId());

    const auto* move = dynamic_cast<const MoveClipIntent*>(&intent);
    const auto* toTrack = dynamic_cast<const MoveClipToTrackIntent*>(&intent);
    const auto* crossfadeIntent = dynamic_cast<const CrossfadeClipsIntent*>(&intent);
    const auto* del = dynamic_cast<const DeleteClipIntent*>(&intent);
    const auto* range = dynamic_cast<const DeleteTimeRangeIntent*>(&intent);
    if (del || range) {
        moveBatcher_.flush();
        envelopeBatcher_.flush();
    } else if (move || toTrack || crossfadeIntent) {
        envelopeBatcher_.flush();
        deleteBatcher_.flush();
    } else {
        flushAllPending();
    }

    // A move to another track that the engine would refuse leaves no overlay.
    const bool refusedToTrack =
        toTrack && (toTrack->targetTrackIndex < 0 || toTrack->targetTrackIndex >= store.trackCount || toTrack->targetTrackIndex == toTrack->trackIndex);
    if ((move || (toTrack && !refusedToTrack)) && clip) {
        TimelineClip moved = *clip;
        moved.timelineStart = std::max(0.0, move ? move->newTimelineStart : toTrack->newTimelineStart);
        moved.trackIndex = move ? move->trackIndex : toTrack->targetTrackIndex;
        pendingMoves.set(moved, nowMs_());
        redraw();
        scheduleOverlayRepaint();
    }

    if (move) moveClip(*move, clip);
    else if (toTrack) moveClipToTrack(*toTrack, clip);
    else if (crossfadeIntent) crossfade(*crossfadeIntent);
    else if (auto* s = dynamic_cast<const SplitClipAtIntent*>(&intent)) split(*s);
    else if (del) deleteClip(*del, clip);
    else if (range) deleteTimeRange(*range);
    else if (auto* slip = dynamic_cast<const SlipAudioIntent*>(&intent)) {
        const auto cmd = C::slipClip(slip->trackIndex, slip->clipId, slip->sourceOffset);
        send(cmd);
        if (clip) {
            const auto undoCmd = C::slipClip(slip->trackIndex, slip->clipId, clip->sourceOffset);
            pushClipCommand("Slip Clip", [this, undoCmd] { send(undoCmd); }, [this, cmd] { send(cmd); });
        }
    } else if (dynamic_cast<const StretchClipIntent*>(&intent)) {
        if (onUnsupportedIntent_) onUnsupportedIntent_(intent);
        return false;
    } else if (auto* loop = dynamic_cast<const ToggleClipLoopIntent*>(&intent)) toggleLoop(*loop, clip);
    else if (auto* vol = dynamic_cast<const SetClipVolumeIntent*>(&intent)) setClipVolume(*vol, clip);
    else if (auto* fade = dynamic_cast<const ApplyFadeIntent*>(&intent)) applyFade(*fade, clip);
    return true;
}

void TimelineEditor::moveClip(const MoveClipIntent& intent, const std::optional<TimelineClip>& clip) {
    const auto id = intent.clipId;
    auto apply = [this, id, track = intent.trackIndex](double start) {
        forEachClip(id, [&](ClipDto& r) { r.timelineStart = start; });
        redraw();
        send(C::moveClip(track, id, start));
    };
    apply(intent.newTimelineStart);
    if (!clip) return;
    const double oldStart = clip->timelineStart;
    const double newStart = intent.newTimelineStart;
    moveBatcher_.queue({[this, apply, id, oldStart] {
                            pendingMoves.remove(id);
                            apply(oldStart);
                        },
                        [this, apply, id, newStart] {
                            pendingMoves.remove(id);
                            apply(newStart);
                        }});
}

void TimelineEditor::moveClipToTrack(const MoveClipToTrackIntent& intent, const std::optional<TimelineClip>& clip) {
    if (intent.targetTrackIndex < 0 || intent.targetTrackIndex >= store.trackCount || intent.targetTrackIndex == intent.trackIndex) return;
    const auto forward = C::moveClipToTrack(intent.trackIndex, intent.clipId, intent.targetTrackIndex, intent.newTimelineStart);
    send(forward);
    if (!clip) return;
    const auto back = C::moveClipToTrack(intent.targetTrackIndex, intent.clipId, intent.trackIndex, clip->timelineStart);
    const auto id = intent.clipId;
    moveBatcher_.queue({[this, id, back] {
                            pendingMoves.remove(id);
                            send(back);
                        },
                        [this, id, forward] {
                            pendingMoves.remove(id);
                            send(forward);
                        }});
}

void TimelineEditor::crossfade(const CrossfadeClipsIntent& intent) {
    const auto a = clipById(intent.clipAId);
    const auto b = clipById(intent.clipBId);
    const auto cmd = C::crossfadeClips(intent.trackIndex, intent.clipAId, intent.clipBId, intent.overlapDuration);
    if (!a || !b) {
        send(cmd);
        return;
    }
    const TimelineClip& earlier = a->timelineStart <= b->timelineStart ? *a : *b;
    const TimelineClip& later = a->timelineStart <= b->timelineStart ? *b : *a;
    const auto earlierId = earlier.id, laterId = later.id;
    const double oldOut = earlier.fadeOut.duration, oldIn = later.fadeIn.duration, overlap = intent.overlapDuration;
    const auto track = intent.trackIndex;
    auto setBoth = [this, earlierId, laterId, overlap] {
        updateLocalClipFade(earlierId, std::nullopt, overlap);
        updateLocalClipFade(laterId, overlap, std::nullopt);
        redraw();
    };
    setBoth();
    send(cmd);
    moveBatcher_.queue({[this, earlierId, laterId, oldOut, oldIn, track] {
                            updateLocalClipFade(earlierId, std::nullopt, oldOut);
                            updateLocalClipFade(laterId, oldIn, std::nullopt);
                            redraw();
                            send(C::applyClipFade(track, earlierId, false, oldOut));
                            send(C::applyClipFade(track, laterId, true, oldIn));
                        },
                        [this, setBoth, cmd] {
                            setBoth();
                            send(cmd);
                        }},
                       "Crossfade Clips");
}

void TimelineEditor::deleteClip(const DeleteClipIntent& intent, const std::optional<TimelineClip>& clip) {
    pendingMoves.remove(intent.clipId);
    send(C::deleteClip(intent.trackIndex, intent.clipId));
    if (!clip) {
        history_.manager().markDirty();
        return;
    }
    TimelineClip snapshot = snapshotOf(*clip);
    snapshot.trackIndex = intent.trackIndex;
    const auto bufferId = snapshot.bufferId;
    const double start = snapshot.timelineStart;
    auto alias = history_.aliases().forClip(
        snapshot.id, [bufferId, start](const ClipRef& r) { return r.bufferId == bufferId && std::abs(r.timelineStart - start) <= kSameTime; },
        intent.trackIndex);
    const std::int64_t firstId = alias->firstId.value_or(snapshot.id);
    const auto track = intent.trackIndex;
    deleteBatcher_.queue({[this, snapshot, alias] { recreateClip(snapshot, alias); },
                          [this, snapshot, track, firstId] {
                              pendingMoves.remove(snapshot.id);
                              send(C::deleteClip(track, firstId));
                          }},
                         "Delete Clip", "clip:Delete");
}

void TimelineEditor::toggleLoop(const ToggleClipLoopIntent& intent, const std::optional<TimelineClip>& clip) {
    const double d = clip ? clip->duration : 0.001;
    const auto id = intent.clipId;
    const auto cmd = C::trimClipRight(intent.trackIndex, id, -std::max(d, 0.001));
    auto toggle = [this, id, cmd] {
        forEachClip(id, [](ClipDto& r) { r.loop = !r.loop; });
        redraw();
        send(cmd);
    };
    toggle();
    if (clip) pushClipCommand("Clip Loop", toggle, toggle);
}

void TimelineEditor::setClipVolume(const SetClipVolumeIntent& intent, const std::optional<TimelineClip>& clip) {
    const double linear = clipGainFromDb(intent.gainDb);
    const auto id = intent.clipId;
    const auto track = intent.trackIndex;
    const double db = intent.gainDb;
    setLocalGain(id, linear);
    send(C::setClipVolume(track, id, db));
    if (!clip) return;
    const double old = clip->gain;
    pushClipCommand(
        "Clip Volume",
        [this, id, track, old] {
            setLocalGain(id, old);
            send(C::setClipVolume(track, id, gainToDb(old)));
        },
        [this, id, track, linear, db] {
            setLocalGain(id, linear);
            send(C::setClipVolume(track, id, db));
        });
}

void TimelineEditor::applyFade(const ApplyFadeIntent& intent, const std::optional<TimelineClip>& clip) {
    const bool isIn = intent.side == FadeSide::fadeIn;
    const auto id = intent.clipId;
    const auto track = intent.trackIndex;
    auto apply = [this, id, track, isIn](double length) {
        if (isIn) updateLocalClipFade(id, length, std::nullopt);
        else updateLocalClipFade(id, std::nullopt, length);
        redraw();
        send(C::applyClipFade(track, id, isIn, length));
    };
    apply(intent.duration);
    if (!clip) return;
    const double old = isIn ? clip->fadeIn.duration : clip->fadeOut.duration;
    const double length = intent.duration;
    pushClipCommand(isIn ? "Fade In" : "Fade Out", [apply, old] { apply(old); }, [apply, length] { apply(length); });
}

// ---- re-creation, split and paste ----------------------------------------------------------

void TimelineEditor::recreateClip(const TimelineClip& s, const std::shared_ptr<history::ClipIdAlias>& alias) {
    const std::int64_t n = history_.aliases().predictNext(maxKnownClipId());
    alias->currentId = n;
    alias->ids.insert(n);
    alias->pendingFloor = n - 1;
    const auto track = s.trackIndex;
    const double o = s.sourceOffset, start = s.timelineStart;
    if (o > 0 && o <= start) {
        send(C::insertClipFromBuffer(track, s.bufferId, start - o, s.duration + o));
        send(C::trimClipLeft(track, n, start));
    } else if (o > start) {
        send(C::insertClipFromBuffer(track, s.bufferId, 0.0, s.duration + o));
        send(C::trimClipLeft(track, n, o));
        send(C::moveClip(track, n, start));
    } else {
        send(C::insertClipFromBuffer(track, s.bufferId, start, s.duration));
    }
    if (std::abs(s.gain - 1.0) > 1e-9) send(C::setClipVolume(track, n, gainToDb(s.gain)));
    if (s.fadeIn.duration > 0) send(C::applyClipFade(track, n, true, s.fadeIn.duration));
    if (s.fadeOut.duration > 0) send(C::applyClipFade(track, n, false, s.fadeOut.duration));
    for (const auto& p : s.volumeEnvelope) send(C::setClipVolumeEnvelopePoint(track, n, C::kAddPoint, p.timeSeconds, p.valueDb));
    for (const auto& p : s.panEnvelope) send(C::setClipPanEnvelopePoint(track, n, C::kAddPoint, p.timeSeconds, p.value));
    if (s.loop) send(C::trimClipRight(track, n, -std::max(s.duration, 0.001)));
}

namespace {
template <typename P, typename Key>
bool samePoints(const std::vector<P>& a, const std::vector<P>& b, Key key) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto [ta, va] = key(a[i]);
        const auto [tb, vb] = key(b[i]);
        if (std::abs(ta - tb) > 1e-9 || std::abs(va - vb) > 1e-9) return false;
    }
    return true;
}
}  // namespace

std::vector<history::EngineCommand> TimelineEditor::envelopeRestoreAfterJoin(const TimelineClip& clip, double t) const {
    std::vector<TimelineClip> list{snapshotOf(clip)};
    ClipIdAllocator allocator(-1);
    splitClipAt(list, allocator, t);
    joinClipsAt(list, t);
    std::vector<Cmd> out;
    if (list.size() != 1) return out;
    const TimelineClip& joined = list.front();
    const auto track = clip.trackIndex, id = clip.id;
    auto volKey = [](const ClipVolumeEnvelopePoint& p) { return std::pair{p.timeSeconds, p.valueDb}; };
    auto panKey = [](const ClipPanEnvelopePoint& p) { return std::pair{p.timeSeconds, p.value}; };
    if (!samePoints(clip.volumeEnvelope, joined.volumeEnvelope, volKey)) {
        for (auto i = static_cast<std::int64_t>(joined.volumeEnvelope.size()) - 1; i >= 0; --i) out.push_back(C::removeClipVolumeEnvelopePoint(track, id, i));
        for (const auto& p : clip.volumeEnvelope) out.push_back(C::setClipVolumeEnvelopePoint(track, id, C::kAddPoint, p.timeSeconds, p.valueDb));
    }
    if (!samePoints(clip.panEnvelope, joined.panEnvelope, panKey)) {
        for (auto i = static_cast<std::int64_t>(joined.panEnvelope.size()) - 1; i >= 0; --i) out.push_back(C::removeClipPanEnvelopePoint(track, id, i));
        for (const auto& p : clip.panEnvelope) out.push_back(C::setClipPanEnvelopePoint(track, id, C::kAddPoint, p.timeSeconds, p.value));
    }
    return out;
}

void TimelineEditor::split(const SplitClipAtIntent& intent) {
    const double t = intent.splitTimeSeconds;
    const auto track = intent.trackIndex;
    std::optional<TimelineClip> cut;
    for (auto& c : getClips()) {
        if (c.trackIndex == track && c.timelineStart < t && t < c.end()) {
            cut = std::move(c);
            break;
        }
    }
    send(C::splitClipAt(track, t));
    if (!cut) return;
    auto alias = history_.aliases().add([t](const ClipRef& r) { return std::abs(r.timelineStart - t) <= kSameTime; }, track);
    const auto restore = envelopeRestoreAfterJoin(*cut, t);
    pushClipCommand(
        "Cut Clip",
        [this, alias, track, t, restore] {
            alias->confirm(clipsOnTrack());
            std::optional<std::int64_t> found;
            if (!alias->pendingFloor) {
                if (auto it = store.clipsByTrack.find(track); it != store.clipsByTrack.end()) {
                    for (const auto& r : it->second) {
                        if (std::abs(r.timelineStart - t) <= kSameTime) {
                            found = r.id;
                            break;
                        }
                    }
                }
            } else {
                found = alias->currentId;
            }
            if (found) {
                if (!alias->firstId) alias->firstId = *found;
                alias->currentId = *found;
                alias->ids.insert(*found);
                alias->pendingFloor.reset();
            }
            send(C::joinClipsAt(track, t));
            for (const auto& c : restore) send(c);
        },
        [this, alias, track, t] {
            const auto next = history_.aliases().predictNext(maxKnownClipId());
            alias->currentId = next;
            alias->ids.insert(next);
            alias->pendingFloor = next - 1;
            send(C::splitClipAt(track, t));
        });
}

void TimelineEditor::pasteClip(const TimelineClip& clip, std::int64_t trackIndex, double timelineStart, const std::string& label) {
    if (disposed_ || !std::isfinite(timelineStart) || !(clip.duration > 0)) return;
    flushPendingMoveHistory();
    TimelineClip snapshot = snapshotOf(clip);
    snapshot.trackIndex = trackIndex;
    snapshot.timelineStart = std::max(0.0, timelineStart);
    const auto bufferId = snapshot.bufferId;
    const double start = snapshot.timelineStart, duration = snapshot.duration;
    auto alias = history_.aliases().add(
        [bufferId, start, duration](const ClipRef& r) {
            return r.bufferId == bufferId && std::abs(r.timelineStart - start) <= kSameTime && std::abs(r.duration - duration) <= kSameTime;
        },
        trackIndex);
    history_.aliases().noteKnown(maxKnownClipId());
    recreateClip(snapshot, alias);
    alias->firstId = alias->currentId;
    history_.manager().push(std::make_shared<history::FnCommand>(
        "clip:Paste", label,
        [this, alias, trackIndex] {
            if (alias->currentId) send(C::deleteClip(trackIndex, *alias->currentId));
        },
        [this, snapshot, alias] { recreateClip(snapshot, alias); }));
}

}  // namespace qm::timeline
