#pragma once
// The MIDI project document: an immutable value tree. Records that compare by identity (project,
// time maps, markers, tracks, clips, controller lanes) are held as shared pointers to const, so an
// edit builds new records around the unchanged ones it shares; small value records are plain values.
// Time runs at 960 ticks per quarter note; ids, ticks and lengths are 64-bit.

#include "midi/chord_track.h"
#include "midi/groove.h"
#include "midi/step_sequencer.h"
#include "timeline/grid.h"
#include "timeline/takes.h"
#include "timeline/time_maps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::midi {

using timeline::GridTimeSettings;
using timeline::MeterMap;
using timeline::TakeLaneState;
using timeline::TempoMap;
using ojson = nlohmann::ordered_json;

inline constexpr std::int64_t kMaxNoteLen = std::int64_t{1} << 40;

// A wrong kind of value where the document needs an array or a text: the whole read fails.
class MidiDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Marker {
    std::int64_t tick = 0;
    std::string name;
    std::int64_t colour = 0;  // ARGB; 0 = the views' default marker colour
    ojson toJson() const;
};
using MarkerPtr = std::shared_ptr<const Marker>;

class TimeMaps {
public:
    explicit TimeMaps(TempoMap tempoMap = TempoMap::constant(), MeterMap meterMap = MeterMap::constant(),
                      std::vector<MarkerPtr> markers = {})
        : tempoMap(std::move(tempoMap)), meterMap(std::move(meterMap)), markers(std::move(markers)) {}
    const TempoMap tempoMap;
    const MeterMap meterMap;
    const std::vector<MarkerPtr> markers;
    std::string format(std::int64_t tick) const { return meterMap.formatBarBeatTick(tick); }
    ojson toJson() const;  // the object form with named keys
};
using TimeMapsPtr = std::shared_ptr<const TimeMaps>;

// The freeze record of a frozen MIDI track.
struct MidiFreeze {
    std::int64_t clipId = 0;       // "a"
    double startSeconds = 0.0;     // "s"
    bool wasMuted = false;         // "m"
    std::string hash;              // "h"
    std::vector<std::int64_t> extraClipIds;  // "x"
    std::string fxSignature;       // "f"
    std::vector<std::string> warnings;       // "w"
    std::vector<std::int64_t> allClipIds() const;
    ojson toJson() const;
    static std::optional<MidiFreeze> fromJson(const nlohmann::json& value);  // throws MidiDecodeError
    bool operator==(const MidiFreeze&) const = default;
};

struct MidiLoop {
    std::int64_t startTick = 0;
    std::int64_t endTick = 0;
    bool on = false;
    bool operator==(const MidiLoop&) const = default;
};

struct ExternalReturn {
    bool enabled = false;
    bool monitor = true;
    bool record = true;
    int left = 0;
    int right = 1;
    double gainDb = 0.0;
    double latencyMs = 0.0;
    std::int64_t trackIndex = -1;
    ojson toJson() const;
    static std::optional<ExternalReturn> fromJson(const nlohmann::json& value);
    bool operator==(const ExternalReturn&) const = default;
};

struct ParamLane {
    std::string slotId;
    std::int64_t paramId = 0;
    std::string name;
    std::vector<std::pair<std::int64_t, double>> points;  // ascending tick, values 0..1
    ParamLane copyWith(std::vector<std::pair<std::int64_t, double>> newPoints) const;
    ojson toJson() const;
    static std::optional<ParamLane> fromJson(const nlohmann::json& value);  // throws MidiDecodeError
    bool operator==(const ParamLane&) const = default;
};

struct DrumPad {
    int note = 0;
    std::string samplePath;
    double gainDb = 0.0;
    double tune = 0.0;
    int choke = 0;
    DrumPad copyWith(std::optional<int> choke = {}, std::optional<double> gainDb = {}, std::optional<double> tune = {}) const;
    ojson toJson() const;
    static std::optional<DrumPad> fromJson(const nlohmann::json& value);
    bool operator==(const DrumPad&) const = default;
};

struct MidiNote {
    std::int64_t id = 0;
    std::int64_t startTick = 0;
    std::int64_t lenTick = 0;
    int pitch = 60;
    int velocity = 100;
    int releaseVelocity = 0;
    int channel = 0;
    int flags = 0;  // bit 0 muted; bits 1, 2 probability and ratchet on
    int userTag = 0;
    int padRow = 0;

    bool muted() const { return (flags & 1) != 0; }
    MidiNote withMuted(bool muted) const {
        MidiNote n = *this;
        n.flags = muted ? (flags | 1) : (flags & ~1);
        return n;
    }
    std::int64_t endTick() const { return startTick + lenTick; }
    ojson toJson() const;
    static std::optional<MidiNote> fromJson(const nlohmann::json& value);
    bool operator==(const MidiNote&) const = default;
};

// Controller events compare by identity: no value equality is offered.
struct MidiCcEvent {
    std::int64_t tick = 0;
    std::int64_t kind = 1;  // 1 controller, 2 pitch bend, 3 channel pressure, 4 key pressure, 5 program change
    int channel = 0;
    int number = 0;
    int value = 0;
    ojson toJson() const;
};

inline constexpr std::int64_t kLanePitchBend = 128;
inline constexpr std::int64_t kLaneChannelPressure = 129;
inline constexpr std::int64_t kLaneProgram = 130;
inline constexpr std::int64_t kLaneKeyPressure = 131;

struct MidiCcLane {
    std::int64_t cc = 1;
    std::vector<MidiCcEvent> events;  // tick order
};
using MidiCcLanePtr = std::shared_ptr<const MidiCcLane>;

struct MidiSysex {
    std::int64_t tick = 0;
    std::vector<std::uint8_t> bytes;  // F0 .. F7
    ojson toJson() const;
    static std::optional<MidiSysex> fromJson(const nlohmann::json& value);
    bool operator==(const MidiSysex&) const = default;
};

std::string hexUpper(const std::vector<std::uint8_t>& bytes);
// The summary of a clip's system-exclusive events shown to the user.
std::string sysexSummary(const std::vector<MidiSysex>& events);

enum class MidiSlotKind { builtIn, vst3, externalMidi };
enum class MidiTimeBase { beats, seconds };
enum class NoteColourMode { velocity, pitch, channel, track };

struct MidiTrack {
    MidiTrack(std::int64_t id, std::string name) : id(id), name(std::move(name)) {}
    std::int64_t id;
    std::string name;
    MidiSlotKind slotKind = MidiSlotKind::builtIn;
    std::string slotId;
    std::int64_t channel = 0;
    bool mute = false;
    bool solo = false;
    bool arm = false;
    std::vector<std::string> midiFx;
    std::string slotPath;
    std::string slotState;
    std::int64_t program = -1;
    std::int64_t bankMsb = -1;
    std::int64_t bankLsb = -1;
    double gain = 1.0;
    double pan = 0.0;
    bool monitor = true;
    std::int64_t colour = 0;
    std::optional<MidiFreeze> freeze;

    // A new track with the same id: `edit` changes the fields it means to.
    std::shared_ptr<const MidiTrack> copyWith(const std::function<void(MidiTrack&)>& edit) const;
    ojson toJson() const;  // without colour and freeze record (those live in the view block)
    static MidiTrack fromJson(const nlohmann::json& object);  // throws MidiDecodeError
};
using MidiTrackPtr = std::shared_ptr<const MidiTrack>;

class MidiClip;
using MidiClipPtr = std::shared_ptr<const MidiClip>;

class MidiClip {
public:
    // The fields a clip is built from; `build` orders notes and sysex and derives `maxNoteLen`.
    struct Fields {
        std::int64_t id = 0;
        std::int64_t trackId = 0;
        std::int64_t startTick = 0;
        std::int64_t lenTick = 0;
        MidiTimeBase timeBase = MidiTimeBase::beats;
        std::int64_t loopLenTick = 0;
        std::int64_t offsetTick = 0;
        std::int64_t colour = 0;
        std::int64_t takeGroupId = 0;
        std::int64_t aliasOf = 0;
        std::string name;
        bool muted = false;
        std::int64_t velScale = 100;
        std::int64_t velOffset = 0;
        std::vector<MidiNote> notes;
        std::vector<MidiCcLanePtr> ccLanes;
        std::vector<MidiSysex> sysex;
    };

    static MidiClipPtr build(Fields fields);
    const Fields& fields() const { return f_; }
    std::int64_t id() const { return f_.id; }
    std::int64_t trackId() const { return f_.trackId; }
    std::int64_t startTick() const { return f_.startTick; }
    std::int64_t lenTick() const { return f_.lenTick; }
    std::int64_t endTick() const { return f_.startTick + f_.lenTick; }
    MidiTimeBase timeBase() const { return f_.timeBase; }
    std::int64_t loopLenTick() const { return f_.loopLenTick; }
    std::int64_t offsetTick() const { return f_.offsetTick; }
    std::int64_t colour() const { return f_.colour; }
    std::int64_t takeGroupId() const { return f_.takeGroupId; }
    std::int64_t aliasOf() const { return f_.aliasOf; }
    const std::string& name() const { return f_.name; }
    bool muted() const { return f_.muted; }
    std::int64_t velScale() const { return f_.velScale; }
    std::int64_t velOffset() const { return f_.velOffset; }
    const std::vector<MidiNote>& notes() const { return f_.notes; }
    const std::vector<MidiCcLanePtr>& ccLanes() const { return f_.ccLanes; }
    const std::vector<MidiSysex>& sysex() const { return f_.sysex; }
    std::int64_t maxNoteLen() const { return maxNoteLen_; }

    // A new clip built from this one's fields after `edit`; time base and take group are kept.
    MidiClipPtr copyWith(const std::function<void(Fields&)>& edit) const;
    // Visits, in note order, each note that reaches into the window [from, to).
    void forEachVisible(std::int64_t from, std::int64_t to, const std::function<void(const MidiNote&)>& visit) const;

    ojson toJson() const;  // without the name (that lives in the view block)
    static MidiClipPtr fromJson(const nlohmann::json& object);  // throws MidiDecodeError

private:
    explicit MidiClip(Fields f);
    Fields f_;
    std::int64_t maxNoteLen_ = 0;
};

inline constexpr std::uint32_t kTrackPalette[8] = {0xFF6CB6FF, 0xFF7CC47F, 0xFFE0B040, 0xFFB07CD6,
                                                   0xFFE5736D, 0xFF4FC1C1, 0xFFD98BB4, 0xFF9AA5B1};

class MidiProject;
using MidiProjectPtr = std::shared_ptr<const MidiProject>;

// What decoding a text gives: a project, nothing (not JSON, or not an object), or a decoding error.
struct MidiDecodeResult {
    MidiProjectPtr project;
    std::optional<std::string> error;
    bool ok() const { return project != nullptr; }
};

class MidiProject {
public:
    TimeMapsPtr time = std::make_shared<const TimeMaps>();
    std::vector<MidiTrackPtr> tracks;
    std::vector<MidiClipPtr> clips;
    std::int64_t nextId = 1;
    std::optional<MidiLoop> loop;
    std::vector<Groove> grooves;
    std::vector<DrumPad> pads;
    std::vector<ParamLane> paramLanes;
    ExternalReturn externalReturn;
    GridTimeSettings gridTime;
    StepSequencerData stepSeq;
    std::map<int, std::int64_t> locators;
    TakeLaneState takeLanes;
    ChordTrack chordTrack;

    static MidiProjectPtr empty() { return std::make_shared<const MidiProject>(); }
    // A new project: a copy of this one (sharing every sub-record) after `edit`.
    MidiProjectPtr copyWith(const std::function<void(MidiProject&)>& edit) const;

    MidiTrackPtr trackById(std::int64_t id) const;
    MidiClipPtr clipById(std::int64_t id) const;
    const DrumPad* padFor(int note) const;
    std::uint32_t trackColourArgb(const MidiTrack& track) const;
    std::map<std::int64_t, std::uint32_t> trackColours() const;

    ojson toJson() const;
    std::string encode() const;
    static MidiDecodeResult fromJson(const nlohmann::json& object);
    static MidiDecodeResult decode(std::string_view text);
};

// Older MIDI effect texts ("arp:down:8") as effect JSON texts; a text starting with "{" is kept.
std::vector<std::string> legacyMidiFxToJson(const std::string& entry);

// The engine counts meter bars from 0, the document from 1; every text crossing to or from the
// engine goes through these. Texts that are not a JSON object come back unchanged.
std::string documentToEngineJson(std::string_view documentText);
std::string engineToDocumentJson(std::string_view engineText);

}  // namespace qm::midi
