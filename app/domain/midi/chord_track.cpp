#include "midi/chord_track.h"

#include "midi/json_read.h"
#include "midi/midi_model.h"

#include <algorithm>

namespace qm::midi {

namespace jr = json_read;

const std::vector<ChordType>& chordTypes() {
    static const std::vector<ChordType> types = {
        {"maj", {0, 4, 7}},     {"min", {0, 3, 7}},     {"7", {0, 4, 7, 10}}, {"maj7", {0, 4, 7, 11}},
        {"min7", {0, 3, 7, 10}}, {"dim", {0, 3, 6}},    {"sus2", {0, 2, 7}},  {"sus4", {0, 5, 7}},
    };
    return types;
}

const ChordType& chordTypeNamed(const std::string& name) {
    for (const auto& t : chordTypes())
        if (t.name == name) return t;
    return chordTypes().front();
}

std::vector<int> chordPitches(int root, const ChordType& type, int inversion) {
    const int count = static_cast<int>(type.intervals.size());
    const int inv = std::clamp(inversion, 0, std::max(count - 1, 0));
    std::vector<int> pitches;
    for (int i = 0; i < count; ++i) pitches.push_back(root + type.intervals[i] + (i < inv ? 12 : 0));
    std::sort(pitches.begin(), pitches.end());
    std::erase_if(pitches, [](int p) { return p < 0 || p > 127; });
    return pitches;
}

const char* pitchClassName(int pitchClass) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names[((pitchClass % 12) + 12) % 12];
}

std::set<int> ChordEvent::pitchClasses() const {
    std::set<int> classes;
    for (int i : type().intervals) classes.insert((((root + i) % 12) + 12) % 12);
    return classes;
}

std::string ChordEvent::label() const {
    if (!name.empty()) return name;
    return std::string(pitchClassName(root)) + (quality == "maj" ? "" : quality);
}

std::vector<int> ChordEvent::pitches() const { return chordPitches(((root % 12) + 12) % 12 + 48, type(), inversion); }

nlohmann::ordered_json ChordEvent::toJson() const {
    nlohmann::ordered_json a = nlohmann::ordered_json::array({tick, lenTick, root, quality, inversion});
    if (!name.empty()) a.push_back(name);
    return a;
}

std::optional<ChordEvent> ChordEvent::fromJson(const nlohmann::json& v) {
    if (!v.is_array() || v.size() < 4 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number() || !v[3].is_string())
        return std::nullopt;
    ChordEvent e;
    e.tick = std::max<std::int64_t>(jr::trunc(v[0], 0), 0);
    e.lenTick = std::max<std::int64_t>(jr::trunc(v[1], 1), 1);
    e.root = static_cast<int>(((jr::trunc(v[2], 0) % 12) + 12) % 12);
    const ChordType& type = chordTypeNamed(v[3].get<std::string>());
    e.quality = type.name;
    if (v.size() >= 5 && v[4].is_number())
        e.inversion = static_cast<int>(jr::clampI(jr::trunc(v[4], 0), 0, static_cast<std::int64_t>(type.intervals.size()) - 1));
    if (v.size() >= 6 && v[5].is_string()) e.name = v[5].get<std::string>();
    return e;
}

ChordTrack::ChordTrack(std::vector<ChordEvent> events) : events_(std::move(events)) {
    std::stable_sort(events_.begin(), events_.end(), [](const ChordEvent& a, const ChordEvent& b) { return a.tick < b.tick; });
}

const ChordTrack& ChordTrack::empty() {
    static const ChordTrack track;
    return track;
}

std::optional<ChordEvent> ChordTrack::at(std::int64_t t) const {
    std::optional<ChordEvent> found;
    for (const auto& e : events_)
        if (e.tick <= t && t < e.tick + e.lenTick) found = e;
    return found;
}

ChordTrack ChordTrack::withChord(const ChordEvent& event) const {
    auto events = events_;
    events.push_back(event);
    return ChordTrack(std::move(events));
}

ChordTrack ChordTrack::replaceAt(int index, const ChordEvent& event) const {
    if (index < 0 || index >= static_cast<int>(events_.size())) return *this;
    auto events = events_;
    events[index] = event;
    return ChordTrack(std::move(events));
}

ChordTrack ChordTrack::withoutAt(int index) const {
    if (index < 0 || index >= static_cast<int>(events_.size())) return *this;
    auto events = events_;
    events.erase(events.begin() + index);
    return ChordTrack(std::move(events));
}

int ChordTrack::indexOf(const ChordEvent& event) const {
    const auto it = std::find(events_.begin(), events_.end(), event);
    return it == events_.end() ? -1 : static_cast<int>(it - events_.begin());
}

nlohmann::ordered_json ChordTrack::toJson() const {
    auto a = nlohmann::ordered_json::array();
    for (const auto& e : events_) a.push_back(e.toJson());
    return a;
}

ChordTrack ChordTrack::fromJson(const nlohmann::json& value) {
    if (!value.is_array()) return {};
    std::vector<ChordEvent> events;
    for (const auto& v : value)
        if (auto e = ChordEvent::fromJson(v)) events.push_back(std::move(*e));
    return ChordTrack(std::move(events));
}

int nearestChordTone(int pitch, const std::set<int>& pitchClasses) {
    if (pitchClasses.empty()) return pitch;
    for (int i = 0; i <= 12; ++i)
        for (int c : {pitch - i, pitch + i})
            if (c >= 0 && c <= 127 && pitchClasses.count(c % 12)) return c;
    return pitch;
}

std::vector<MidiNote> harmoniseNotes(const std::vector<MidiNote>& notes, const ChordTrack& track, std::int64_t clipStartTick) {
    std::vector<MidiNote> out;
    for (const auto& n : notes) {
        const auto chord = track.at(n.startTick + clipStartTick);
        if (!chord) continue;
        const int p = nearestChordTone(n.pitch, chord->pitchClasses());
        if (p == n.pitch) continue;
        MidiNote moved = n;
        moved.pitch = p;
        out.push_back(moved);
    }
    return out;
}

}  // namespace qm::midi
