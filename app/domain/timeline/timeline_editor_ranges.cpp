// Time-range deletion, ripple insertion and point edits of envelopes and automation.
#include "timeline/timeline_editor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qm::timeline {

using history::ClipRef;
namespace C = history::Cmd;

namespace {
std::string fmt(double v) {
    std::string s = std::to_string(v);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
std::string idx(std::int64_t v) { return std::to_string(v); }

// Stable: a point moves forward only past points with a strictly later time.
template <typename P>
void sortPoints(std::vector<P>& points) {
    std::stable_sort(points.begin(), points.end(), [](const P& a, const P& b) { return a.timeSeconds < b.timeSeconds; });
}
}  // namespace

std::string ClipVolumeEnvelopeSetPoint::text() const {
    return "ClipVolumeEnvelopeSetPoint(track " + idx(trackIndex) + ", clip " + idx(clipId) + ", index " + idx(pointIndex) + ", " +
           fmt(timeSeconds) + " s, " + fmt(valueDb) + " dB)";
}
std::string ClipVolumeEnvelopeRemovePoint::text() const {
    return "ClipVolumeEnvelopeRemovePoint(track " + idx(trackIndex) + ", clip " + idx(clipId) + ", index " + idx(pointIndex) + ")";
}
std::string ClipPanEnvelopeSetPoint::text() const {
    return "ClipPanEnvelopeSetPoint(track " + idx(trackIndex) + ", clip " + idx(clipId) + ", index " + idx(pointIndex) + ", " +
           fmt(timeSeconds) + " s, " + fmt(value) + ")";
}
std::string ClipPanEnvelopeRemovePoint::text() const {
    return "ClipPanEnvelopeRemovePoint(track " + idx(trackIndex) + ", clip " + idx(clipId) + ", index " + idx(pointIndex) + ")";
}
std::string VolumeAutomationSetPoint::text() const {
    return "VolumeAutomationSetPoint(track " + idx(trackIndex) + ", index " + idx(pointIndex) + ", " + fmt(timeSeconds) + " s, " + fmt(valueDb) +
           " dB)";
}
std::string VolumeAutomationClear::text() const { return "VolumeAutomationClear(track " + idx(trackIndex) + ")"; }

// ---- time ranges ---------------------------------------------------------------------------

void TimelineEditor::deleteTimeRange(const DeleteTimeRangeIntent& intent) {
    const auto k = intent.trackIndex;
    const double a = intent.startSeconds, b = intent.endSeconds;
    const bool ripple = intent.rippleEnabled;
    std::vector<TimelineClip> before;
    for (auto& c : getClips()) {
        if (c.trackIndex == k) before.push_back(snapshotOf(c));
    }
    std::stable_sort(before.begin(), before.end(), [](const TimelineClip& x, const TimelineClip& y) { return x.timelineStart < y.timelineStart; });
    std::vector<TimelineClip> after = before;
    ClipIdAllocator allocator(-1000000);
    timeline::deleteTimeRange(after, ripple, allocator, a, b);
    history_.aliases().noteKnown(maxKnownClipId());

    struct Removed {
        TimelineClip clip;
        std::shared_ptr<history::ClipIdAlias> alias;
    };
    std::vector<Removed> removed;
    std::vector<std::pair<TimelineClip, TimelineClip>> cutEnd, cutStart;
    std::vector<TimelineClip> moved;
    std::vector<std::shared_ptr<history::ClipIdAlias>> created;
    for (const auto& B : before) {
        auto A = std::find_if(after.begin(), after.end(), [&](const TimelineClip& c) { return c.id == B.id; });
        if (A == after.end()) {
            removed.push_back({B, nullptr});
        } else if (A->duration == B.duration && A->sourceOffset == B.sourceOffset && A->fadeIn.duration == B.fadeIn.duration &&
                   A->fadeOut.duration == B.fadeOut.duration) {
            if (A->timelineStart != B.timelineStart) moved.push_back(B);
        } else if (A->sourceOffset != B.sourceOffset) {
            cutStart.emplace_back(B, *A);
        } else {
            cutEnd.emplace_back(B, *A);
        }
    }
    std::vector<TimelineClip> createdClips;
    for (const auto& A : after) {
        if (A.id < 0) createdClips.push_back(A);
    }
    const auto command = C::deleteTimeRange(k, a, b, ripple);
    if (removed.empty() && cutEnd.empty() && cutStart.empty() && moved.empty() && createdClips.empty()) {
        send(command);
        return;
    }
    for (auto& r : removed) {
        const auto bufferId = r.clip.bufferId;
        const double start = r.clip.timelineStart;
        r.clip.trackIndex = k;
        r.alias = history_.aliases().forClip(
            r.clip.id, [bufferId, start](const ClipRef& ref) { return ref.bufferId == bufferId && std::abs(ref.timelineStart - start) <= kSameTime; },
            k);
    }
    auto predictInto = [this](const std::shared_ptr<history::ClipIdAlias>& alias) {
        const auto n = history_.aliases().predictNext(maxKnownClipId());
        alias->currentId = n;
        alias->ids.insert(n);
        alias->pendingFloor = n - 1;
        return n;
    };
    for (const auto& c : createdClips) {
        const auto bufferId = c.bufferId;
        const double start = c.timelineStart;
        auto alias = history_.aliases().add(
            [bufferId, start](const ClipRef& ref) { return ref.bufferId == bufferId && std::abs(ref.timelineStart - start) <= kSameTime; }, k);
        alias->firstId = predictInto(alias);
        created.push_back(alias);
    }
    send(command);

    auto undo = [this, k, b, ripple, removed, cutEnd, cutStart, moved, created] {
        for (const auto& alias : created) send(C::deleteClip(k, *alias->firstId));
        for (const auto& [B, A] : cutEnd) {
            send(C::trimClipRight(k, B.id, B.duration));
            if (B.fadeOut.duration != A.fadeOut.duration) send(C::applyClipFade(k, B.id, false, B.fadeOut.duration));
            if (B.fadeIn.duration != A.fadeIn.duration) send(C::applyClipFade(k, B.id, true, B.fadeIn.duration));
        }
        for (const auto& [B, A] : cutStart) {
            if (ripple) send(C::moveClip(k, B.id, b));
            send(C::trimClipLeft(k, B.id, B.timelineStart));
            if (B.fadeIn.duration != A.fadeIn.duration) send(C::applyClipFade(k, B.id, true, B.fadeIn.duration));
            if (B.fadeOut.duration != A.fadeOut.duration) send(C::applyClipFade(k, B.id, false, B.fadeOut.duration));
        }
        for (const auto& m : moved) send(C::moveClip(k, m.id, m.timelineStart));
        for (const auto& r : removed) recreateClip(r.clip, r.alias);
    };
    auto redo = [this, command, created, predictInto] {
        for (const auto& alias : created) predictInto(alias);
        send(command);
    };
    deleteBatcher_.queue({undo, redo}, "Delete Time Range", "clip:DeleteRange");
}

std::vector<std::int64_t> TimelineEditor::rippleTracks() const {
    std::vector<std::int64_t> tracks;
    for (std::int64_t t = 0; t < store.trackCount; ++t) {
        if (store.ambienceTrackIndex != t) tracks.push_back(t);
    }
    return tracks;
}

void TimelineEditor::rippleInsertAllTracks(double at, double length) {
    if (disposed_) return;
    flushAllPending();
    const auto command = C::rippleInsertAllTracks(at, length);
    const auto tracks = rippleTracks();
    const auto clips = getClips();
    std::vector<TimelineClip> straddling;
    for (const auto track : tracks) {
        for (const auto& c : clips) {
            if (c.trackIndex == track && c.timelineStart < at - kSameTime && c.end() > at + kSameTime) {
                straddling.push_back(snapshotOf(c));
                break;
            }
        }
    }
    send(command);
    std::vector<Cmd> inverse;
    for (const auto track : tracks) inverse.push_back(C::deleteTimeRange(track, at, at + length, true));
    for (const auto& c : straddling) {
        inverse.push_back(C::joinClipsAt(c.trackIndex, at));
        for (auto& restore : envelopeRestoreAfterJoin(c, at)) inverse.push_back(std::move(restore));
    }
    history_.record({command}, std::move(inverse), "Insert Ripple", "insertRipple");
}

// ---- envelope and automation points --------------------------------------------------------

template <typename P, typename Make, typename SetCmd>
void TimelineEditor::envelopeSetPoint(std::map<std::int64_t, std::vector<P>>& lists, std::int64_t track, std::int64_t c, std::int64_t i, Make make,
                                      SetCmd setCmd, RemoveCmd removeCmd, std::string label, std::string type) {
    auto listOf = [&lists](std::int64_t id) {
        auto it = lists.find(id);
        return it == lists.end() ? std::vector<P>{} : it->second;
    };
    const auto current = listOf(c);
    const bool isNew = i == -1;
    const bool inRange = i >= 0 && i < static_cast<std::int64_t>(current.size());
    const std::optional<P> old = !isNew && inRange ? std::optional<P>(current[static_cast<size_t>(i)]) : std::nullopt;
    // Positions are found by tagging the new point, since equal points cannot be told apart by value.
    std::vector<std::pair<P, bool>> tagged;
    for (const auto& p : current) tagged.emplace_back(p, false);
    if (isNew) tagged.emplace_back(make(), true);
    else if (inRange) tagged[static_cast<size_t>(i)] = {make(), true};
    std::stable_sort(tagged.begin(), tagged.end(), [](const auto& x, const auto& y) { return x.first.timeSeconds < y.first.timeSeconds; });
    std::int64_t at = -1;
    std::vector<P> next;
    for (size_t n = 0; n < tagged.size(); ++n) {
        if (tagged[n].second) at = static_cast<std::int64_t>(n);
        next.push_back(tagged[n].first);
    }
    lists[c] = std::move(next);
    redraw();
    const auto forward = setCmd(track, c, isNew ? C::kAddPoint : i, make());
    send(forward);
    auto undo = [this, &lists, track, c, at, old, setCmd, removeCmd] {
        if (at < 0) return;
        auto it = lists.find(c);
        auto list = it == lists.end() ? std::vector<P>{} : it->second;
        if (old) {
            if (at < static_cast<std::int64_t>(list.size())) {
                list[static_cast<size_t>(at)] = *old;
                sortPoints(list);
                lists[c] = std::move(list);
                redraw();
            }
            send(setCmd(track, c, at, *old));
        } else {
            if (at < static_cast<std::int64_t>(list.size())) {
                list.erase(list.begin() + at);
                lists[c] = std::move(list);
                redraw();
            }
            send(removeCmd(track, c, at));
        }
    };
    auto redo = [this, &lists, c, i, isNew, make, forward] {
        auto it = lists.find(c);
        auto list = it == lists.end() ? std::vector<P>{} : it->second;
        if (isNew) list.push_back(make());
        else if (i >= 0 && i < static_cast<std::int64_t>(list.size())) list[static_cast<size_t>(i)] = make();
        sortPoints(list);
        lists[c] = std::move(list);
        redraw();
        send(forward);
    };
    envelopeBatcher_.queue({undo, redo}, std::move(label), std::move(type));
}

template <typename P, typename SetCmd>
void TimelineEditor::envelopeRemovePoint(std::map<std::int64_t, std::vector<P>>& lists, std::int64_t track, std::int64_t c, std::int64_t i,
                                         SetCmd setCmd, RemoveCmd removeCmd, std::string label,
                                         std::string type) {
    auto it = lists.find(c);
    auto current = it == lists.end() ? std::vector<P>{} : it->second;
    std::optional<P> removed;
    if (i >= 0 && i < static_cast<std::int64_t>(current.size())) {
        removed = current[static_cast<size_t>(i)];
        current.erase(current.begin() + i);
        lists[c] = std::move(current);
        redraw();
    }
    send(removeCmd(track, c, i));
    if (!removed) return;
    auto undo = [this, &lists, track, c, removed, setCmd] {
        auto found = lists.find(c);
        auto list = found == lists.end() ? std::vector<P>{} : found->second;
        list.push_back(*removed);
        sortPoints(list);
        lists[c] = std::move(list);
        redraw();
        send(setCmd(track, c, C::kAddPoint, *removed));
    };
    auto redo = [this, &lists, track, c, i, removeCmd] {
        auto found = lists.find(c);
        auto list = found == lists.end() ? std::vector<P>{} : found->second;
        if (i < static_cast<std::int64_t>(list.size())) {
            list.erase(list.begin() + i);
            lists[c] = std::move(list);
            redraw();
        }
        send(removeCmd(track, c, i));
    };
    envelopeBatcher_.queue({undo, redo}, std::move(label), std::move(type));
}

void TimelineEditor::sendClipVolumeEnvelopeEdit(const PointEditIntent& intent) {
    const auto* set = dynamic_cast<const ClipVolumeEnvelopeSetPoint*>(&intent);
    const auto* rem = dynamic_cast<const ClipVolumeEnvelopeRemovePoint*>(&intent);
    if (!set && !rem) throw std::invalid_argument("Not a clip volume envelope intent: " + intent.text());
    flushPendingViewportHistory();
    moveBatcher_.flush();
    auto setCmd = [](std::int64_t track, std::int64_t c, std::int64_t i, const ClipVolumeEnvelopePoint& p) {
        return C::setClipVolumeEnvelopePoint(track, c, i, p.timeSeconds, p.valueDb);
    };
    if (set) {
        const ClipVolumeEnvelopePoint point{set->timeSeconds, set->valueDb};
        envelopeSetPoint(store.clipVolumeEnvelopeByClipId, set->trackIndex, set->clipId, set->pointIndex, [point] { return point; }, setCmd,
                         &C::removeClipVolumeEnvelopePoint, "Clip Volume Envelope Point", "clipVolumeEnvelope:SetPoint");
    } else {
        envelopeRemovePoint(store.clipVolumeEnvelopeByClipId, rem->trackIndex, rem->clipId, rem->pointIndex, setCmd, &C::removeClipVolumeEnvelopePoint,
                            "Remove Clip Volume Envelope Point", "clipVolumeEnvelope:RemovePoint");
    }
}

void TimelineEditor::sendClipPanEnvelopeEdit(const PointEditIntent& intent) {
    const auto* set = dynamic_cast<const ClipPanEnvelopeSetPoint*>(&intent);
    const auto* rem = dynamic_cast<const ClipPanEnvelopeRemovePoint*>(&intent);
    if (!set && !rem) throw std::invalid_argument("Not a clip pan envelope intent: " + intent.text());
    flushPendingViewportHistory();
    moveBatcher_.flush();
    auto setCmd = [](std::int64_t track, std::int64_t c, std::int64_t i, const ClipPanEnvelopePoint& p) {
        return C::setClipPanEnvelopePoint(track, c, i, p.timeSeconds, p.value);
    };
    if (set) {
        const ClipPanEnvelopePoint point{set->timeSeconds, set->value};
        envelopeSetPoint(store.clipPanEnvelopeByClipId, set->trackIndex, set->clipId, set->pointIndex, [point] { return point; }, setCmd,
                         &C::removeClipPanEnvelopePoint, "Clip Pan Envelope Point", "clipPanEnvelope:SetPoint");
    } else {
        envelopeRemovePoint(store.clipPanEnvelopeByClipId, rem->trackIndex, rem->clipId, rem->pointIndex, setCmd, &C::removeClipPanEnvelopePoint,
                            "Remove Clip Pan Envelope Point", "clipPanEnvelope:RemovePoint");
    }
}

void TimelineEditor::sendVolumeAutomationEdit(const PointEditIntent& intent) {
    const auto* set = dynamic_cast<const VolumeAutomationSetPoint*>(&intent);
    const auto* clear = dynamic_cast<const VolumeAutomationClear*>(&intent);
    if (!set && !clear) throw std::invalid_argument("Not a volume automation intent: " + intent.text());
    flushAllPending();
    const auto track = intent.trackIndex;
    auto it = store.volumeAutomationByTrack.find(track);
    const auto current = it == store.volumeAutomationByTrack.end() ? std::vector<VolumeAutomationPoint>{} : it->second;
    if (set) {
        const auto i = set->pointIndex;
        const bool isNew = i < 0;
        const std::optional<VolumeAutomationPoint> old =
            !isNew && i < static_cast<std::int64_t>(current.size()) ? std::optional(current[static_cast<size_t>(i)]) : std::nullopt;
        const auto forward = C::setVolumeAutomationPoint(track, isNew ? C::kAddPoint : i, set->timeSeconds, set->valueDb);
        send(forward);
        std::vector<std::pair<VolumeAutomationPoint, bool>> tagged;
        for (const auto& p : current) tagged.emplace_back(p, false);
        const VolumeAutomationPoint p{set->timeSeconds, set->valueDb};
        if (isNew || !old) tagged.emplace_back(p, true);
        else tagged[static_cast<size_t>(i)] = {p, true};
        std::stable_sort(tagged.begin(), tagged.end(), [](const auto& x, const auto& y) { return x.first.timeSeconds < y.first.timeSeconds; });
        const auto at = static_cast<std::int64_t>(std::find_if(tagged.begin(), tagged.end(), [](const auto& t) { return t.second; }) - tagged.begin());
        history_.manager().push(std::make_shared<history::FnCommand>(
            "volumeAutomation:SetPoint", "Volume Automation Point",
            [this, track, at, old, isNew] {
                if (!isNew && old) send(C::setVolumeAutomationPoint(track, at, old->timeSeconds, old->valueDb));
                else send(C::removeVolumeAutomationPoint(track, at));
            },
            [this, forward] { send(forward); }));
        return;
    }
    send(C::clearVolumeAutomation(track));
    if (current.empty()) return;
    history_.manager().push(std::make_shared<history::FnCommand>(
        "volumeAutomation:Clear", "Clear Volume Automation",
        [this, track, current] {
            for (const auto& p : current) send(C::setVolumeAutomationPoint(track, C::kAddPoint, p.timeSeconds, p.valueDb));
        },
        [this, track] { send(C::clearVolumeAutomation(track)); }));
}

}  // namespace qm::timeline
