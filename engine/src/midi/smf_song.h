#pragma once
// Standard MIDI File song in memory, the strict reader (with exact error texts), the format 0/1
// writer and tick rescaling. Works only on caller-owned memory; no files, no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using SmfBytes = std::vector<uint8_t>;

struct SmfTempo {
    int64_t tick = 0;
    int32_t microsecondsPerQuarter = 500000;
};

struct SmfTimeSignature {
    int64_t tick = 0;
    int32_t numerator = 4;
    int32_t denominator = 4;  // the note value (2, 4, 8 ...), not its exponent
};

struct SmfText {
    int64_t tick = 0;
    int32_t type = 1;  // meta type 1..7
    std::string text;  // bytes as in the file
};

struct SmfNote {
    int64_t tick = 0;
    int64_t length = 0;  // -1 while open during a read
    uint8_t pitch = 0;
    uint8_t velocity = 0;
    uint8_t releaseVelocity = 0;
    uint8_t channel = 0;
};

struct SmfControlChange {
    int64_t tick = 0;
    uint8_t controller = 0;
    uint8_t value = 0;
    uint8_t channel = 0;
};

struct SmfPitchBend {
    int64_t tick = 0;
    int32_t value = 0;  // -8192..8191, 0 centre
    uint8_t channel = 0;
};

struct SmfChannelPressure {
    int64_t tick = 0;
    uint8_t value = 0;
    uint8_t channel = 0;
};

struct SmfPolyPressure {
    int64_t tick = 0;
    uint8_t pitch = 0;
    uint8_t value = 0;
    uint8_t channel = 0;
};

struct SmfProgramChange {
    int64_t tick = 0;
    uint8_t program = 0;
    uint8_t channel = 0;
};

struct SmfSysex {
    int64_t tick = 0;
    SmfBytes bytes;  // starts with 0xF0; the rest as stored in the file
};

struct SmfSongTrack {
    std::string name;
    int32_t channel = -1;  // the one channel all channel events use, -1 none or several
    std::vector<SmfNote> notes;
    std::vector<SmfControlChange> controlChanges;
    std::vector<SmfPitchBend> pitchBends;
    std::vector<SmfChannelPressure> channelPressures;
    std::vector<SmfPolyPressure> polyPressures;
    std::vector<SmfProgramChange> programChanges;
    std::vector<SmfSysex> sysex;

    bool hasEvents() const {
        return !notes.empty() || !controlChanges.empty() || !pitchBends.empty() || !channelPressures.empty() ||
               !polyPressures.empty() || !programChanges.empty() || !sysex.empty();
    }
};

struct SmfSong {
    int32_t ticksPerQuarter = 480;
    std::vector<SmfTempo> tempos;
    std::vector<SmfTimeSignature> timeSignatures;
    std::vector<SmfText> texts;
    std::vector<SmfSongTrack> tracks;

    void rescaleTicks(int32_t newTicksPerQuarter);
};

class SmfReader {
public:
    static constexpr std::size_t kMaxFileBytes = 64u * 1024u * 1024u;
    static constexpr int64_t kMaxEvents = 4000000;

    static bool read(const uint8_t* data, std::size_t size, SmfSong& song, std::string& error);
    static bool readTrack(const uint8_t* data, std::size_t length, SmfSong& song, SmfSongTrack& track,
                          int64_t& eventCount, std::string& error);
};

// One track chunk being written.
class SmfTrack {
public:
    void addEvent(int64_t tick, int32_t priority, SmfBytes bytes);
    void addMeta(int64_t tick, uint8_t type, const uint8_t* data, std::size_t length);
    void appendChunk(SmfBytes& out);

private:
    struct Event {
        int64_t tick;
        int32_t priority;
        int64_t sequence;
        SmfBytes bytes;
    };
    std::vector<Event> events_;
};

class SmfWriter {
public:
    static SmfBytes write(const SmfSong& song, bool multiTrack);
};
