#include "midi/midi_take.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>

double takeEventSeconds(const MidiRecordEvent& e, const MidiTakeParams& p) {
    const double sr = p.sampleRate > 0.0 ? p.sampleRate : 48000.0;
    if (p.useTimelinePosition != 0 && e.timelinePos >= 0) return static_cast<double>(e.timelinePos) / sr;
    return static_cast<double>(e.engineTime - p.startEngineTime) / sr + p.startSeconds;
}

namespace {

bool loopValid(const MidiTakeParams& p) { return p.loopStart < p.loopEnd; }

// Pass number of every event: a new pass begins at an event more than 1 ms earlier than the one before.
std::vector<int> passesOf(const std::vector<MidiRecordEvent>& events, const MidiTakeParams& p, int& count) {
    std::vector<int> pass(events.size(), 0);
    count = 1;
    if (!loopValid(p)) return pass;
    double previous = 0.0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const double t = takeEventSeconds(events[i], p);
        if (i > 0 && t < previous - 0.001) ++count;
        pass[i] = count - 1;
        previous = t;
    }
    return pass;
}

}  // namespace

int countTakePasses(const std::vector<MidiRecordEvent>& events, const MidiTakeParams& params) {
    int count = 1;
    passesOf(events, params, count);
    return count;
}

void buildTakeClip(const std::vector<MidiRecordEvent>& events, const EngineTempoMap& tempo, const MidiTakeParams& p,
                   EngineMidiClip& clip) {
    clip = EngineMidiClip{};
    clip.id = 1;
    const bool loop = loopValid(p);
    const bool punch = !loop && p.punchOut > p.punchIn;
    const double reference = loop ? p.loopStart : p.punchIn < p.punchOut ? p.punchIn : p.startSeconds;
    const int64_t clipStart = tempo.tickAtSeconds(reference);
    const auto tick = [&](double seconds) { return tempo.tickAtSeconds(seconds); };

    int passCount = 1;
    const std::vector<int> passOf = passesOf(events, p, passCount);
    std::vector<bool> convert(static_cast<std::size_t>(passCount), false);
    if (p.passIndex >= 0 && p.passIndex < passCount)
        convert[static_cast<std::size_t>(p.passIndex)] = true;
    else if (p.mergePasses != 0 || !loop || passCount == 1)
        std::fill(convert.begin(), convert.end(), true);
    else
        convert.back() = true;

    const int64_t punchLength = punch ? std::max<int64_t>(0, tick(p.punchOut) - clipStart) : 0;
    const int64_t loopLength = loop ? std::max<int64_t>(0, tick(p.loopEnd) - clipStart) : 0;

    const double sr = p.sampleRate > 0.0 ? p.sampleRate : 48000.0;
    double endSeconds = 0.0;
    const double lastSeconds = events.empty() ? p.startSeconds : takeEventSeconds(events.back(), p);
    if (p.stopSeconds >= 0.0)
        endSeconds = p.stopSeconds;
    else if (p.stopEngineTime >= 0)
        endSeconds = static_cast<double>(p.stopEngineTime - p.startEngineTime) / sr + p.startSeconds;
    else
        endSeconds = lastSeconds;
    if (!loop) endSeconds = std::max(endSeconds, lastSeconds);
    const int64_t endTick = std::max<int64_t>(0, tick(endSeconds) - clipStart);

    int64_t clipEnd = 0;
    std::map<uint8_t, EngineCcLane> lanes;
    const auto laneEvent = [&](uint8_t controller, const EngineCcEvent& e) {
        auto& lane = lanes[controller];
        lane.controller = controller;
        lane.events.push_back(e);
    };
    for (int pass = 0; pass < passCount; ++pass) {
        if (!convert[static_cast<std::size_t>(pass)]) continue;
        std::vector<std::deque<std::size_t>> open(16 * 128);
        int64_t passMax = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (passOf[i] != pass) continue;
            const MidiRecordEvent& e = events[i];
            if (p.sourceMask != 0 && e.source < 64 && ((p.sourceMask >> e.source) & 1u) == 0) continue;
            const double t = takeEventSeconds(e, p);
            const bool noteOff = e.kind == 0 && e.data2 == 0;
            if (punch && (t < p.punchIn || (t >= p.punchOut && !noteOff))) continue;
            int64_t at = std::max<int64_t>(0, tick(t) - clipStart);
            if (punch) at = std::min(at, punchLength);
            if (loop) at = loopLength < 2 ? 0 : std::min(at, loopLength - 1);
            passMax = std::max(passMax, at);
            const uint8_t channel = e.channel & 15;
            bool produced = true;
            switch (e.kind) {
                case 0: {
                    auto& list = open[static_cast<std::size_t>(channel) * 128 + (e.data1 & 127)];
                    if (e.data2 > 0) {
                        EngineMidiNote note;
                        note.start = at;
                        note.pitch = e.data1 & 127;
                        note.velocity = e.data2;
                        note.channel = channel;
                        list.push_back(clip.notes.size());
                        clip.notes.push_back(note);
                    } else if (!list.empty()) {
                        EngineMidiNote& note = clip.notes[list.front()];
                        list.pop_front();
                        note.length = std::max<int64_t>(1, at - note.start);
                        clipEnd = std::max(clipEnd, note.start + note.length);
                    }
                    produced = false;
                    break;
                }
                case 1: laneEvent(e.data1 & 127, {at, 1, channel, static_cast<uint8_t>(e.data1 & 127), e.value}); break;
                case 2: laneEvent(128, {at, 2, channel, 0, std::min<uint16_t>(e.value, 16383)}); break;
                case 3: laneEvent(129, {at, 3, channel, 0, e.value}); break;
                case 4: laneEvent(131, {at, 4, channel, e.data1, e.value}); break;
                case 5: laneEvent(130, {at, 5, channel, e.data1, 0}); break;
                case 6: {
                    const auto it = p.sysexStore != nullptr ? p.sysexStore->find(e.sysexRef) : MidiSysexStore::const_iterator{};
                    if (p.sysexStore != nullptr && it != p.sysexStore->end())
                        clip.sysex.push_back({at, it->second});
                    else
                        produced = false;
                    break;
                }
                default: produced = false; break;
            }
            if (produced) clipEnd = std::max(clipEnd, at);
        }
        const int64_t passEnd = loop ? loopLength : std::max(passMax, endTick);
        for (const auto& list : open)
            for (const std::size_t index : list) {
                EngineMidiNote& note = clip.notes[index];
                note.length = std::max<int64_t>(1, (punch ? punchLength : passEnd) - note.start);
                clipEnd = std::max(clipEnd, note.start + note.length);
            }
    }
    std::stable_sort(clip.notes.begin(), clip.notes.end(), [](const EngineMidiNote& a, const EngineMidiNote& b) {
        return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
    });
    for (std::size_t i = 0; i < clip.notes.size(); ++i) clip.notes[i].id = i + 1;
    std::stable_sort(clip.sysex.begin(), clip.sysex.end(),
                     [](const EngineSysexEvent& a, const EngineSysexEvent& b) { return a.tick < b.tick; });
    for (auto& [controller, lane] : lanes) {
        std::stable_sort(lane.events.begin(), lane.events.end(),
                         [](const EngineCcEvent& a, const EngineCcEvent& b) { return a.tick < b.tick; });
        clip.ccLanes.push_back(std::move(lane));
    }
    clip.start = clipStart;
    clip.length = loop ? loopLength : punch ? punchLength : std::max(endTick, clipEnd);
}

std::string takeClipsToJson(const std::vector<EngineMidiClip>& clips) {
    EngineMidiProject project;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        project.clips.push_back(clips[i]);
        project.clips.back().id = i + 1;
    }
    const auto document = nlohmann::json::parse(EngineMidiProject::toJson(project));
    nlohmann::json out = nlohmann::json::object();
    const auto it = document.find("midiClips");
    out["midiClips"] = it != document.end() ? *it : nlohmann::json::array();
    return out.dump();
}

std::string takeClipToJson(const EngineMidiClip& clip) { return takeClipsToJson({clip}); }
