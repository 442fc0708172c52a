#pragma once
// The engine's model of the app's MIDI project document and its JSON reader and writer.

#include "midi/engine_tempo_map.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class MidiFxChain;
struct ClipNoteEvent;

enum class InstrumentSlotKind : uint8_t { builtin = 0, vst3 = 1, ext = 2 };

struct EngineMidiTrack {
    uint64_t id = 0;
    std::string name;
    InstrumentSlotKind slotKind = InstrumentSlotKind::builtin;
    std::string slotId;
    int32_t channel = 0;
    int32_t program = -1;
    int32_t bankMsb = -1;
    int32_t bankLsb = -1;
    std::string slotPath;
    std::string slotState;
    bool mute = false;
    bool solo = false;
    bool arm = false;
    float volume = 1.0f;
    float pan = 0.0f;
    bool monitor = true;
    std::vector<std::string> fx;
};

struct EngineMidiNote {
    uint64_t id = 0;
    int64_t start = 0;
    int64_t length = 0;
    uint8_t pitch = 60;
    uint8_t velocity = 100;
    uint8_t releaseVelocity = 0;
    uint8_t channel = 0;
    uint8_t flags = 0;  // bit 0 muted
    uint8_t userTag = 0;
    uint8_t pad = 0;
};

struct EngineCcEvent {
    int64_t tick = 0;
    uint8_t kind = 1;  // 1 CC, 2 pitch bend, 3 channel pressure, 4 poly pressure, 5 program change
    uint8_t channel = 0;
    uint8_t number = 0;
    uint16_t value = 0;
};

struct EngineCcLane {
    uint8_t controller = 1;  // what the lane shows: 0-127 CC, 128 bend, 129 ch. pressure, 130 program, 131 poly
    std::vector<EngineCcEvent> events;
};

struct EngineSysexEvent {
    int64_t tick = 0;
    std::vector<uint8_t> bytes;  // the complete message, F0 .. F7
};

struct EngineMidiClip {
    uint64_t id = 0;
    uint64_t track = 0;
    int64_t start = 0;
    int64_t length = 0;
    int64_t loopLength = 0;
    int64_t offset = 0;
    std::vector<EngineMidiNote> notes;
    std::vector<EngineCcLane> ccLanes;
    std::vector<EngineSysexEvent> sysex;
    uint8_t timeBase = 0;  // 1: ticks are absolute time at 1920 per second
    uint32_t colour = 0;
    uint64_t take = 0;
    uint64_t alias = 0;
    bool mute = false;
    int32_t velocityScale = 100;
    int32_t velocityOffset = 0;

    // Appends to `out` (after clearing it) the note events of one pass of this clip, with the
    // content taken from `source` (this clip or the clip it aliases), and runs `chain` over them.
    void expandPass(const EngineMidiClip& source, int64_t pass, int64_t passStart, int64_t windowEnd,
                    int64_t loopLength, const MidiFxChain& chain, std::vector<ClipNoteEvent>& out) const;
};

class EngineMidiProject : public MidiTimeMaps {
public:
    EngineMidiProject() = default;

    std::vector<EngineMidiTrack> tracks;
    std::vector<EngineMidiClip> clips;
    uint64_t nextId = 1;
    std::string uxJson;

    // Reads the document text. False with "not a JSON object" (project untouched) when the text is
    // not a JSON object. A track whose "name"/"slotId" is not text or whose "mute"/"solo"/"arm" is
    // not a boolean raises the JSON library's type error, leaving the project reset and part filled.
    static bool fromJson(const std::string& text, EngineMidiProject& project, std::string& error);
    // Compact JSON, keys in ascending byte order. Raises the JSON library's error on invalid UTF-8.
    static std::string toJson(const EngineMidiProject& project);

    // The project's time maps at a player's sample rate.
    EngineTempoMap tempoMap(double sampleRate = 48000.0) const { return EngineTempoMap(*this, sampleRate); }
};

int64_t readJsonInt(const nlohmann::json& value, int64_t defaultValue);
uint8_t readJsonByte(const nlohmann::json& value, int64_t defaultValue, int64_t max);
std::vector<uint8_t> parseSysexHex(const nlohmann::json& value);
std::string hexUpper(const std::vector<uint8_t>& bytes);
InstrumentSlotKind slotKindFromText(const nlohmann::json& value);
const char* slotKindText(InstrumentSlotKind kind);
nlohmann::json noteToJson(const EngineMidiNote& note);
// A complete system-exclusive message: F0, data bytes below 0x80, F7.
bool isValidSysexMessage(const std::vector<uint8_t>& bytes, std::size_t maxBytes);
