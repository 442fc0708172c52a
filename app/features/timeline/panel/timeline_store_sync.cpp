#include "timeline_panel/timeline_store_sync.h"

#include <set>

namespace qm::timeline_panel {

namespace proto = protocol;

template <typename Dto, typename Out, typename Convert>
bool TimelineStoreSync::syncMap(const state::Map<std::int64_t, state::List<Dto>>& source, Seen& seen,
                                std::map<std::int64_t, std::vector<Out>>& target, Convert convert) {
    // The same source map as last time and as many target entries as were copied (other code
    // only ever takes entries away or adds its own between two states): nothing to do, without
    // a look at any list.
    if (seen.source == source.get() && seen.lists.size() == target.size()) return false;
    seen.source = source.get();
    bool changed = false;
    for (const auto& [key, list] : *source) {
        const void* identity = list.get();
        auto it = seen.lists.find(key);
        if (it != seen.lists.end() && it->second == identity && target.count(key)) continue;
        seen.lists[key] = identity;
        std::vector<Out> converted;
        if (list) {
            converted.reserve(list->size());
            for (const auto& record : *list) converted.push_back(convert(record));
        }
        target[key] = std::move(converted);
        changed = true;
    }
    // Every source key is in seen now; more keys in seen means some left the source.
    if (seen.lists.size() > source->size()) {
        std::set<std::int64_t> present;
        for (const auto& [key, list] : *source) present.insert(key);
        for (auto it = seen.lists.begin(); it != seen.lists.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            target.erase(it->first);
            it = seen.lists.erase(it);
            changed = true;
        }
    }
    return changed;
}

bool TimelineStoreSync::sync(const state::AppState& state) {
    bool changed = false;
    if (const auto& t = state.timeline) {
        changed |= syncMap(t->clipsByTrack, clips_, store_.clipsByTrack, [](const proto::ClipDto& c) {
            timeline::ClipDto out;
            out.id = static_cast<std::int64_t>(c.id);
            out.bufferId = c.bufferId;
            out.trackIndex = c.trackIndex;
            out.timelineStart = c.timelineStart;
            out.duration = c.duration;
            out.sourceOffset = c.sourceOffset;
            out.gain = c.gain;
            out.fadeInDuration = c.fadeInDuration;
            out.fadeOutDuration = c.fadeOutDuration;
            out.loop = c.loop;
            return out;
        });
        changed |= syncMap(t->clipVolumeEnvelopeByClipId, volumeEnvelopes_, store_.clipVolumeEnvelopeByClipId,
                           [](const proto::ClipVolumeEnvelopePointDto& p) { return timeline::ClipVolumeEnvelopePoint{p.timeSeconds, p.valueDb}; });
        changed |= syncMap(t->clipPanEnvelopeByClipId, panEnvelopes_, store_.clipPanEnvelopeByClipId,
                           [](const proto::ClipPanEnvelopePointDto& p) { return timeline::ClipPanEnvelopePoint{p.timeSeconds, p.value}; });
        changed |= syncMap(t->clipTranscriptByClipId, transcripts_, store_.clipTranscriptByClipId, [](const proto::ClipTranscriptWordDto& w) {
            return timeline::ClipTranscriptWord{w.sourceStart, w.sourceEnd, w.text, w.confidence};
        });
        changed |= syncMap(t->panAutomationByTrack, panAutomation_, store_.panAutomationByTrack,
                           [](const proto::PanAutomationPointDto& p) { return timeline::PanAutomationPoint{p.timeSeconds, p.value}; });
        changed |= syncMap(t->volumeAutomationByTrack, volumeAutomation_, store_.volumeAutomationByTrack,
                           [](const proto::VolumeAutomationPointDto& p) { return timeline::VolumeAutomationPoint{p.timeSeconds, p.valueDb}; });
    }
    const auto count = state.tracks ? static_cast<std::int64_t>(state.tracks->tracks->size()) : 0;
    if (count != store_.trackCount) {
        store_.trackCount = count;
        changed = true;
    }
    const std::optional<std::int64_t> ambience = state.ambience ? std::optional<std::int64_t>(state.ambience->trackIndex) : std::nullopt;
    if (ambience != store_.ambienceTrackIndex) {
        store_.ambienceTrackIndex = ambience;
        changed = true;
    }
    return changed;
}

void TimelineStoreSync::reset() {
    for (auto* seen : {&clips_, &volumeEnvelopes_, &panEnvelopes_, &transcripts_, &panAutomation_, &volumeAutomation_}) *seen = Seen{};
    store_.clipsByTrack.clear();
    store_.clipVolumeEnvelopeByClipId.clear();
    store_.clipPanEnvelopeByClipId.clear();
    store_.clipTranscriptByClipId.clear();
    store_.panAutomationByTrack.clear();
    store_.volumeAutomationByTrack.clear();
}

}  // namespace qm::timeline_panel
