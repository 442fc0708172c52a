#pragma once
// The chord track: chord symbols over the project timeline, their voicing, lookups, edits and the
// harmonising of notes onto the chord tones.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::midi {

struct MidiNote;

struct ChordType {
    std::string name;
    std::vector<int> intervals;
};

const std::vector<ChordType>& chordTypes();
// The chord type of that name; "maj" for any other text.
const ChordType& chordTypeNamed(const std::string& name);
std::vector<int> chordPitches(int root, const ChordType& type, int inversion);
const char* pitchClassName(int pitchClass);

struct ChordEvent {
    std::int64_t tick = 0;
    std::int64_t lenTick = 1;
    int root = 0;
    std::string quality = "maj";
    int inversion = 0;
    std::string name;

    const ChordType& type() const { return chordTypeNamed(quality); }
    std::set<int> pitchClasses() const;
    std::string label() const;
    std::vector<int> pitches() const;
    nlohmann::ordered_json toJson() const;
    static std::optional<ChordEvent> fromJson(const nlohmann::json& value);
    bool operator==(const ChordEvent&) const = default;
};

class ChordTrack {
public:
    ChordTrack() = default;
    explicit ChordTrack(std::vector<ChordEvent> events);
    static const ChordTrack& empty();

    const std::vector<ChordEvent>& events() const { return events_; }
    bool isEmpty() const { return events_.empty(); }
    std::optional<ChordEvent> at(std::int64_t tick) const;
    ChordTrack withChord(const ChordEvent& event) const;
    ChordTrack replaceAt(int index, const ChordEvent& event) const;
    ChordTrack withoutAt(int index) const;
    int indexOf(const ChordEvent& event) const;

    nlohmann::ordered_json toJson() const;
    static ChordTrack fromJson(const nlohmann::json& value);
    bool operator==(const ChordTrack&) const = default;

private:
    std::vector<ChordEvent> events_;
};

int nearestChordTone(int pitch, const std::set<int>& pitchClasses);
// The notes whose pitch moves onto a chord tone of the chord sounding at their start, with it.
std::vector<MidiNote> harmoniseNotes(const std::vector<MidiNote>& notes, const ChordTrack& track, std::int64_t clipStartTick);

}  // namespace qm::midi
