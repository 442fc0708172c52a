#include "midi/ambient_content.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

namespace qm_ambient {

AmbientClipSet AmbientClipSet::makeDefault() {
    AmbientClipSet set;
    TrackNoteClip clip;
    clip.id = kEngineNoteClipId;
    clip.duration = 0.01;
    set.noteClips.push_back(std::move(clip));
    return set;
}

bool hasHighIdClips(const AmbientTrack& track) {
    for (const auto& c : track.noteClips)
        if (c.id >= kEngineClipIdBase) return true;
    for (const auto& c : track.automationClips)
        if (c.id >= kEngineClipIdBase) return true;
    return false;
}

bool replaceHighIdClips(AmbientTrack& track, AmbientClipSet&& set) {
    std::erase_if(track.noteClips, [](const TrackNoteClip& c) { return c.id >= kEngineClipIdBase; });
    std::erase_if(track.automationClips, [](const TrackAutomationClip& c) { return c.id >= kEngineClipIdBase; });
    for (auto& c : set.noteClips) track.noteClips.push_back(std::move(c));
    for (auto& c : set.automationClips) track.automationClips.push_back(std::move(c));
    return !track.noteClips.empty() || !track.automationClips.empty() || !track.lanes.empty();
}

AmbientClipSet buildClipFromEvents(std::vector<ScheduledMidiEvent>&& input, double sampleRate) {
    const std::vector<ScheduledMidiEvent> events = std::move(input);
    AmbientClipSet set;
    if (events.empty() || !(sampleRate > 0.0)) return set;

    std::vector<TrackNote> notes;
    std::unordered_map<int, std::deque<std::size_t>> open;
    std::map<std::string, std::vector<TrackLanePoint>> lanes;
    double latest = 0.0;
    constexpr float kInv127 = 1.0f / 127.0f;

    for (const auto& e : events) {
        const double c = double(e.time) / sampleRate;
        const int key = (e.channel & 0x0F) * 128 + (e.data1 & 0x7F);
        switch (e.type) {
            case scheduled_event_type::noteOn: {
                TrackNote n;
                n.t = c;
                n.dur = -1.0;
                n.note = static_cast<std::uint8_t>(e.data1 & 0x7F);
                n.vel = std::clamp(float(e.value) * kInv127, 0.0f, 1.0f);
                n.layer = static_cast<std::uint8_t>(n.note < 48 ? 0 : n.note < 72 ? 1 : 2);
                open[key].push_back(notes.size());
                notes.push_back(n);
                break;
            }
            case scheduled_event_type::noteOff: {
                auto it = open.find(key);
                if (it == open.end() || it->second.empty()) break;
                TrackNote& n = notes[it->second.front()];
                it->second.pop_front();
                n.dur = std::max(c - n.t, 0.01);
                latest = std::max(latest, c);
                break;
            }
            case scheduled_event_type::controlChange:
                lanes["cc." + std::to_string(e.data1 & 0x7F)].push_back(
                    {c, std::clamp(float(e.value) * kInv127, 0.0f, 1.0f), 1});
                latest = std::max(latest, c);
                break;
            case scheduled_event_type::pitchBend:
                lanes["bend"].push_back({c, std::clamp((float(e.value) - 8192.0f) / 8192.0f, -1.0f, 1.0f), 1});
                latest = std::max(latest, c);
                break;
            default:
                break;
        }
    }
    for (auto& n : notes) {
        if (n.dur < 0.0) n.dur = 0.25;
        latest = std::max(latest, n.t + n.dur);
    }
    latest += 0.01;

    if (!notes.empty()) {
        std::stable_sort(notes.begin(), notes.end(), [](const TrackNote& a, const TrackNote& b) { return a.t < b.t; });
        TrackNoteClip clip;
        clip.id = kEngineNoteClipId;
        clip.duration = latest;
        clip.notes = std::move(notes);
        set.noteClips.push_back(std::move(clip));
    }
    if (!lanes.empty()) {
        TrackAutomationClip clip;
        clip.id = kEngineAutomationClipId;
        clip.duration = latest;
        for (auto& [name, points] : lanes) clip.lanes.push_back({name, std::move(points)});
        set.automationClips.push_back(std::move(clip));
    }
    return set;
}

}  // namespace qm_ambient
