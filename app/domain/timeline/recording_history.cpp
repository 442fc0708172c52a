#include "timeline/recording_history.h"

#include "timeline/store_queries.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qm::timeline {

using history::ClipIdAlias;
using history::ClipRef;
namespace C = history::Cmd;

namespace {
constexpr double kSame = 0.000001;
constexpr double kMoved = 0.00001;

history::ClipMatcher contentMatcher(std::int64_t bufferId, double start, double duration) {
    return [=](const ClipRef& r) {
        return r.bufferId == bufferId && std::abs(r.timelineStart - start) < kSame && std::abs(r.duration - duration) < kSame;
    };
}

history::ClipsOnTrack refsOf(const TimelineStoreState& store) {
    return [&store](std::int64_t track) { return clipRefsOn(store, track); };
}

std::shared_ptr<ClipIdAlias> clipAlias(history::CommandHistory& history, std::int64_t track, std::int64_t id, std::int64_t bufferId, double start,
                                       double duration) {
    auto alias = history.aliases().add(contentMatcher(bufferId, start, duration), track);
    alias->firstId = id;
    alias->currentId = id;
    alias->ids.insert(id);
    return alias;
}

// Re-creates the clip from its buffer under the id the engine is predicted to give it.
history::Action reinsert(history::CommandHistory& history, TimelineStoreState& store, std::shared_ptr<ClipIdAlias> alias, std::int64_t track,
                         std::int64_t bufferId, double start, double duration) {
    return [&history, &store, alias, track, bufferId, start, duration] {
        const auto n = history.aliases().predictNext(largestClipId(store));
        alias->currentId = n;
        alias->ids.insert(n);
        alias->pendingFloor = n - 1;
        history.sink().dispatch(C::insertClipFromBuffer(track, bufferId, start, duration));
    };
}

// Deletes the clip under the id it has now; `orLastKnown` falls back to the alias's current id
// when the track shows no matching clip.
history::Action removeClip(history::CommandHistory& history, TimelineStoreState& store, std::shared_ptr<ClipIdAlias> alias, std::int64_t track,
                           bool orLastKnown) {
    return [&history, &store, alias, track, orLastKnown] {
        alias->confirm(refsOf(store));
        std::optional<std::int64_t> id;
        if (alias->pendingFloor) {
            id = alias->currentId;
        } else {
            for (const auto& r : refsOf(store)(track)) {
                if (alias->matcher(r)) {
                    id = r.id;
                    break;
                }
            }
            if (!id && orLastKnown) id = alias->currentId;
        }
        if (!id) return;
        alias->currentId = *id;
        alias->ids.insert(*id);
        alias->pendingFloor.reset();
        history.sink().dispatch(C::deleteClip(track, *id));
    };
}
}  // namespace

void RecordingHistoryCapture::recordingStarted() {
    snapshot_.clear();
    for (const auto& [track, list] : store_.clipsByTrack) {
        auto& then = snapshot_[track];
        for (const auto& r : list) then[r.id] = {r.bufferId, r.duration, r.timelineStart};
    }
}

std::optional<std::string> RecordingHistoryCapture::capture() {
    if (!capturePending_) return std::nullopt;
    capturePending_ = false;
    std::vector<ClipDto> added;
    for (const auto& [track, list] : store_.clipsByTrack) {
        const auto it = snapshot_.find(track);
        for (const auto& r : list) {
            if (it != snapshot_.end()) {
                const auto& then = it->second;
                if (then.count(r.id)) continue;
                if (std::any_of(then.begin(), then.end(), [&](const auto& e) { return e.second.bufferId == r.bufferId; })) continue;
            }
            ClipDto clip = r;
            clip.trackIndex = track;
            added.push_back(clip);
        }
    }
    std::vector<history::HistoryStep> steps;
    bool rippled = false;
    if (!added.empty()) {
        double start = added.front().timelineStart, length = added.front().duration;
        for (const auto& c : added) {
            start = std::min(start, c.timelineStart);
            length = std::max(length, c.duration);
        }
        const auto ambience = store_.ambienceTrackIndex;
        for (const auto& [track, then] : snapshot_) {
            if (rippled) break;
            if (ambience == track) continue;
            const auto list = store_.clipsByTrack.find(track);
            if (list == store_.clipsByTrack.end()) continue;
            for (const auto& now : list->second) {
                const auto was = then.find(now.id);
                if (was == then.end()) continue;
                const Then& b = was->second;
                const bool shifted = b.timelineStart >= start - kMoved && std::abs(now.timelineStart - b.timelineStart - length) <= kMoved;
                const bool cut = b.timelineStart < start - kMoved && b.timelineStart + b.duration > start + kMoved &&
                                 std::abs(now.timelineStart - b.timelineStart) <= kMoved && now.duration < b.duration - kMoved;
                if (shifted || cut) {
                    rippled = true;
                    break;
                }
            }
        }
        if (rippled) {
            const auto trackCount = store_.trackCount;
            std::vector<std::int64_t> splitTracks;
            for (const auto& [track, then] : snapshot_) {
                if (ambience == track) continue;
                if (std::any_of(then.begin(), then.end(), [&](const auto& e) {
                        return e.second.timelineStart < start - kMoved && e.second.timelineStart + e.second.duration > start + kMoved;
                    })) {
                    splitTracks.push_back(track);
                }
            }
            auto& sink = history_.sink();
            steps.push_back({[&sink, trackCount, ambience, start, length, splitTracks] {
                                 for (std::int64_t t = 0; t < trackCount; ++t) {
                                     if (ambience != t) sink.dispatch(C::deleteTimeRange(t, start, start + length, true));
                                 }
                                 for (const auto t : splitTracks) sink.dispatch(C::joinClipsAt(t, start));
                             },
                             [&sink, start, length] { sink.dispatch(C::rippleInsertAllTracks(start, length)); }});
        }
        for (const auto& c : added) {
            auto alias = clipAlias(history_, c.trackIndex, c.id, c.bufferId, c.timelineStart, c.duration);
            steps.push_back({removeClip(history_, store_, alias, c.trackIndex, false),
                             reinsert(history_, store_, alias, c.trackIndex, c.bufferId, c.timelineStart, c.duration)});
        }
    }
    snapshot_.clear();
    if (steps.empty()) return std::nullopt;
    const std::string label = rippled ? "Insert" : "Recording";
    history_.manager().pushComposite(rippled ? "insert" : "recording", label, std::move(steps));
    return label;
}

history::HistoryStep importedClipStep(std::int64_t bufferId, std::int64_t clipId, history::CommandHistory& history, TimelineStoreState& store,
                                      std::int64_t trackIndex, double duration, double timelineStart) {
    history.aliases().noteKnown(clipId);
    auto alias = clipAlias(history, trackIndex, clipId, bufferId, timelineStart, duration);
    return {removeClip(history, store, alias, trackIndex, true), reinsert(history, store, alias, trackIndex, bufferId, timelineStart, duration)};
}

}  // namespace qm::timeline
