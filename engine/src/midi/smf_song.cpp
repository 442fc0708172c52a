#include "midi/smf_song.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int64_t kMaxTick = int64_t(4) * 2147483647;  // 8,589,934,588
constexpr int64_t kMaxWrittenTick = (int64_t(1) << 28) - 1;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Variable-length quantity of at most four bytes; false when it runs out or is longer.
bool readVlq(const uint8_t* data, std::size_t length, std::size_t& pos, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= length) return false;
        const uint8_t b = data[pos++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

void putVlq(uint32_t value, std::vector<uint8_t>& out) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = value & 0x7F;
    while ((value >>= 7) != 0) buf[n++] = uint8_t(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(buf[--n]);
}

void putBe32(uint32_t v, std::vector<uint8_t>& out) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

template <typename T>
void sortByTick(std::vector<T>& v) {
    auto byTick = [](const T& a, const T& b) { return a.tick < b.tick; };
    // Events of one track arrive in tick order; only the song lists gathered from several tracks
    // usually need the sort.
    if (!std::is_sorted(v.begin(), v.end(), byTick)) std::stable_sort(v.begin(), v.end(), byTick);
}

}  // namespace

bool SmfReader::readTrack(const uint8_t* data, std::size_t length, SmfSong& song, SmfSongTrack& track,
                          int64_t& eventCount, std::string& error) {
    std::size_t pos = 0;
    int64_t tick = 0;
    int running = -1;
    int channelSummary = -2;  // -2 none seen, -1 several
    bool nameSet = false;
    // Open notes per (channel, pitch): first in, first out.
    std::vector<std::vector<uint32_t>> open(16 * 128);
    std::array<uint32_t, 16 * 128> head{};

    auto fail = [&](const char* message) {
        error = message;
        return false;
    };

    while (pos < length) {
        uint32_t delta = 0;
        if (!readVlq(data, length, pos, delta)) return fail("bad delta time");
        tick = std::min<int64_t>(tick + delta, kMaxTick);
        if (pos >= length) return fail("truncated event");
        if (++eventCount > kMaxEvents) return fail("too many events");

        int status;
        if (data[pos] & 0x80) {
            status = data[pos++];
        } else {
            if (running < 0) return fail("data byte without running status");
            status = running;
        }

        if (status == 0xFF) {
            running = -1;
            if (pos >= length) return fail("truncated meta");
            const uint8_t type = data[pos++];
            uint32_t len = 0;
            if (!readVlq(data, length, pos, len) || len > length - pos) return fail("bad meta length");
            const uint8_t* body = data + pos;
            pos += len;
            if (type == 0x2F) break;
            if (type == 0x51) {
                if (len != 3) return fail("bad tempo event");
                const int32_t us = int32_t(uint32_t(body[0]) << 16 | uint32_t(body[1]) << 8 | body[2]);
                if (us == 0) return fail("zero tempo");
                song.tempos.push_back({tick, us});
            } else if (type == 0x58) {
                if (len < 2 || body[0] == 0 || body[1] > 15) return fail("bad time signature");
                song.timeSignatures.push_back({tick, body[0], int32_t(1) << body[1]});
            } else if (type == 0x03) {
                if (!nameSet) {
                    track.name.assign(reinterpret_cast<const char*>(body), len);
                    nameSet = true;
                }
            } else if (type >= 0x01 && type <= 0x07) {
                song.texts.push_back({tick, type, std::string(reinterpret_cast<const char*>(body), len)});
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            running = -1;
            uint32_t len = 0;
            if (!readVlq(data, length, pos, len) || len > length - pos) return fail("bad sysex length");
            if (status == 0xF0) {
                SmfSysex s;
                s.tick = tick;
                s.bytes.reserve(len + 1);
                s.bytes.push_back(0xF0);
                s.bytes.insert(s.bytes.end(), data + pos, data + pos + len);
                track.sysex.push_back(std::move(s));
            }
            pos += len;
            continue;
        }
        if (status >= 0xF0) return fail("unsupported system status");

        running = status;
        const int kind = status & 0xF0;
        const uint8_t channel = uint8_t(status & 0x0F);
        const std::size_t needed = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (length - pos < needed) return fail("truncated channel event");
        const uint8_t d1 = data[pos];
        const uint8_t d2 = needed == 2 ? data[pos + 1] : 0;
        if ((d1 & 0x80) || (d2 & 0x80)) return fail("data byte out of range");
        pos += needed;
        if (channelSummary == -2)
            channelSummary = channel;
        else if (channelSummary != channel)
            channelSummary = -1;

        const int key = channel * 128 + d1;
        switch (kind) {
            case 0x90:
                if (d2 > 0) {
                    open[key].push_back(uint32_t(track.notes.size()));
                    track.notes.push_back({tick, -1, d1, d2, 0, channel});
                    break;
                }
                [[fallthrough]];
            case 0x80: {
                auto& q = open[key];
                if (head[key] < q.size()) {
                    SmfNote& n = track.notes[q[head[key]++]];
                    n.length = std::max<int64_t>(0, tick - n.tick);
                    n.releaseVelocity = kind == 0x80 ? d2 : 0;
                    if (head[key] == q.size()) {
                        q.clear();
                        head[key] = 0;
                    }
                }
                break;
            }
            case 0xA0: track.polyPressures.push_back({tick, d1, d2, channel}); break;
            case 0xB0: track.controlChanges.push_back({tick, d1, d2, channel}); break;
            case 0xC0: track.programChanges.push_back({tick, d1, channel}); break;
            case 0xD0: track.channelPressures.push_back({tick, d1, channel}); break;
            case 0xE0: track.pitchBends.push_back({tick, int32_t(d1) + 128 * int32_t(d2) - 8192, channel}); break;
            default: break;
        }
    }
    for (auto& n : track.notes)
        if (n.length < 0) n.length = std::max<int64_t>(0, tick - n.tick);
    track.channel = channelSummary < 0 ? -1 : channelSummary;
    return true;
}

bool SmfReader::read(const uint8_t* data, std::size_t size, SmfSong& song, std::string& error) {
    song = SmfSong();
    error.clear();
    auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    if (!data || size < 14) return fail("file too short");
    if (size > kMaxFileBytes) return fail("file too large");
    if (std::memcmp(data, "MThd", 4) != 0) return fail("not a MIDI file (no MThd)");
    const uint32_t headerLength = be32(data + 4);
    if (headerLength < 6 || headerLength > size - 8) return fail("bad header length");
    if (be16(data + 8) > 2) return fail("unsupported MIDI file format");
    const uint32_t division = be16(data + 12);
    if (division & 0x8000) return fail("SMPTE time division is not supported");
    if (division == 0) return fail("zero ticks per quarter note");
    const uint32_t declared = be16(data + 10);
    if (declared > 256) return fail("too many tracks");
    song.ticksPerQuarter = int32_t(division);

    std::size_t pos = 8 + std::size_t(headerLength);
    uint32_t chunksRead = 0;
    int64_t eventCount = 0;
    while (pos + 8 <= size && chunksRead < declared) {
        const uint32_t chunkLength = be32(data + pos + 4);
        if (chunkLength > size - pos - 8) return fail("track chunk exceeds file size");
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            SmfSongTrack track;
            std::string trackError;
            if (!readTrack(data + pos + 8, chunkLength, song, track, eventCount, trackError)) {
                const std::string message = "track " + std::to_string(chunksRead) + ": " + trackError;
                song = SmfSong();
                return fail(message);
            }
            ++chunksRead;
            if (!track.name.empty() || track.hasEvents()) song.tracks.push_back(std::move(track));
        }
        pos += 8 + std::size_t(chunkLength);
    }
    if (chunksRead == 0) {
        song = SmfSong();
        return fail("no tracks");
    }
    if (song.tracks.empty()) song.tracks.emplace_back();

    sortByTick(song.tempos);
    sortByTick(song.timeSignatures);
    sortByTick(song.texts);
    for (auto& t : song.tracks) {
        sortByTick(t.notes);
        sortByTick(t.controlChanges);
        sortByTick(t.pitchBends);
        sortByTick(t.channelPressures);
        sortByTick(t.polyPressures);
        sortByTick(t.programChanges);
        sortByTick(t.sysex);
    }
    return true;
}

void SmfSong::rescaleTicks(int32_t n) {
    if (n <= 0) return;
    const int64_t old = ticksPerQuarter;
    if (old > 0 && n != old) {
        auto conv = [&](int64_t t) { return (old / 2 + int64_t(n) * t) / old; };
        for (auto& e : tempos) e.tick = conv(e.tick);
        for (auto& e : timeSignatures) e.tick = conv(e.tick);
        for (auto& e : texts) e.tick = conv(e.tick);
        for (auto& t : tracks) {
            for (auto& note : t.notes) {
                const int64_t start = conv(note.tick);
                const int64_t end = conv(note.tick + note.length);
                note.tick = start;
                note.length = std::max<int64_t>(end - start, 1);
            }
            for (auto& e : t.controlChanges) e.tick = conv(e.tick);
            for (auto& e : t.pitchBends) e.tick = conv(e.tick);
            for (auto& e : t.channelPressures) e.tick = conv(e.tick);
            for (auto& e : t.polyPressures) e.tick = conv(e.tick);
            for (auto& e : t.programChanges) e.tick = conv(e.tick);
            for (auto& e : t.sysex) e.tick = conv(e.tick);
        }
    }
    ticksPerQuarter = n;
}

void SmfTrack::addEvent(int64_t tick, int32_t priority, SmfBytes bytes) {
    const int64_t sequence = int64_t(events_.size());
    events_.push_back({std::clamp<int64_t>(tick, 0, kMaxWrittenTick), priority, sequence, std::move(bytes)});
}

void SmfTrack::addMeta(int64_t tick, uint8_t type, const uint8_t* data, std::size_t length) {
    SmfBytes bytes{0xFF, type};
    putVlq(uint32_t(std::min<std::size_t>(length, 0x0FFFFFFF)), bytes);
    if (length) bytes.insert(bytes.end(), data, data + length);
    addEvent(tick, 0, std::move(bytes));
}

void SmfTrack::appendChunk(SmfBytes& out) {
    std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.sequence < b.sequence;
    });
    SmfBytes body;
    int64_t last = 0;
    for (const auto& e : events_) {
        putVlq(uint32_t(e.tick - last), body);
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBe32(uint32_t(body.size()), out);
    out.insert(out.end(), body.begin(), body.end());
}

namespace {

void addSongTrackEvents(const SmfSongTrack& t, SmfTrack& out) {
    if (!t.name.empty())
        out.addMeta(0, 0x03, reinterpret_cast<const uint8_t*>(t.name.data()), t.name.size());
    for (const auto& e : t.programChanges)
        out.addEvent(e.tick, 1, {uint8_t(0xC0 | (e.channel & 0x0F)), uint8_t(e.program & 0x7F)});
    for (const auto& e : t.controlChanges)
        out.addEvent(e.tick, 1,
                     {uint8_t(0xB0 | (e.channel & 0x0F)), uint8_t(e.controller & 0x7F), uint8_t(e.value & 0x7F)});
    for (const auto& e : t.pitchBends) {
        const int32_t v = std::clamp(e.value, -8192, 8191) + 8192;
        out.addEvent(e.tick, 1, {uint8_t(0xE0 | (e.channel & 0x0F)), uint8_t(v & 0x7F), uint8_t((v >> 7) & 0x7F)});
    }
    for (const auto& e : t.channelPressures)
        out.addEvent(e.tick, 1, {uint8_t(0xD0 | (e.channel & 0x0F)), uint8_t(e.value & 0x7F)});
    for (const auto& e : t.polyPressures)
        out.addEvent(e.tick, 1,
                     {uint8_t(0xA0 | (e.channel & 0x0F)), uint8_t(e.pitch & 0x7F), uint8_t(e.value & 0x7F)});
    for (const auto& e : t.sysex) {
        if (e.bytes.empty() || e.bytes.front() != 0xF0) continue;
        SmfBytes bytes{0xF0};
        putVlq(uint32_t(std::min<std::size_t>(e.bytes.size() - 1, 0x0FFFFFFF)), bytes);
        bytes.insert(bytes.end(), e.bytes.begin() + 1, e.bytes.end());
        out.addEvent(e.tick, 1, std::move(bytes));
    }
    for (const auto& n : t.notes) {
        const uint8_t ch = n.channel & 0x0F;
        const uint8_t pitch = n.pitch & 0x7F;
        uint8_t velocity = n.velocity & 0x7F;
        if (velocity == 0) velocity = 1;
        out.addEvent(n.tick, 3, {uint8_t(0x90 | ch), pitch, velocity});
        out.addEvent(n.tick + std::max<int64_t>(0, n.length), 2,
                     {uint8_t(0x80 | ch), pitch, uint8_t(n.releaseVelocity & 0x7F)});
    }
}

}  // namespace

SmfBytes SmfWriter::write(const SmfSong& song, bool multiTrack) {
    SmfBytes out{'M', 'T', 'h', 'd'};
    putBe32(6, out);
    const uint32_t trackCount = multiTrack ? uint32_t(song.tracks.size()) + 1 : 1;
    const uint32_t division = uint32_t(std::clamp(song.ticksPerQuarter, 1, 32767));
    for (uint32_t v : {multiTrack ? 1u : 0u, std::min<uint32_t>(trackCount, 0xFFFF), division}) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }

    SmfTrack conductor;
    for (const auto& t : song.tempos) {
        const uint32_t us = uint32_t(std::clamp<int64_t>(t.microsecondsPerQuarter, 1, 16777215));
        const uint8_t data[3] = {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
        conductor.addMeta(t.tick, 0x51, data, 3);
    }
    for (const auto& ts : song.timeSignatures) {
        uint8_t exponent = 0;
        if (ts.denominator > 32768)
            exponent = 15;
        else if (ts.denominator > 1)
            while (exponent < 15 && (int64_t(1) << exponent) < ts.denominator) ++exponent;
        const uint8_t data[4] = {uint8_t(std::clamp(ts.numerator, 1, 255)), exponent, 24, 8};
        conductor.addMeta(ts.tick, 0x58, data, 4);
    }
    for (const auto& tx : song.texts)
        conductor.addMeta(tx.tick, uint8_t(std::clamp(tx.type, 1, 7)), reinterpret_cast<const uint8_t*>(tx.text.data()),
                          tx.text.size());

    if (multiTrack) {
        conductor.appendChunk(out);
        for (const auto& t : song.tracks) {
            SmfTrack chunk;
            addSongTrackEvents(t, chunk);
            chunk.appendChunk(out);
        }
    } else {
        for (const auto& t : song.tracks) addSongTrackEvents(t, conductor);
        conductor.appendChunk(out);
    }
    return out;
}
