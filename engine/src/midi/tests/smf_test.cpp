#include "midi/smf_export.h"
#include "midi/smf_import.h"
#include "midi/smf_song.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

Bytes be(uint32_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes header(uint32_t format, uint32_t tracks, uint32_t division, uint32_t length = 6) {
    Bytes h{'M', 'T', 'h', 'd'};
    h = h + be(length, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
    h.resize(8 + std::max<uint32_t>(length, 6), 0);
    return h;
}

Bytes chunk(const Bytes& body, const char* id = "MTrk") {
    return Bytes(id, id + 4) + be(uint32_t(body.size()), 4) + body;
}

Bytes file(const std::vector<Bytes>& tracks, uint32_t format = 1, uint32_t division = 960) {
    Bytes f = header(format, uint32_t(tracks.size()), division);
    for (const auto& t : tracks) f = f + chunk(t);
    return f;
}

const Bytes kEnd{0x00, 0xFF, 0x2F, 0x00};

std::string readError(const Bytes& bytes) {
    SmfSong song;
    std::string error;
    if (SmfReader::read(bytes.data(), bytes.size(), song, error)) return "ok";
    return error;
}

SmfSong readSong(const Bytes& bytes) {
    SmfSong song;
    std::string error;
    EXPECT_TRUE(SmfReader::read(bytes.data(), bytes.size(), song, error)) << error;
    return song;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qm_smf_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string hex(const Bytes& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) s += std::string{d[x >> 4], d[x & 15], ' '};
    return s;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SmfReader, ErrorTexts) {
    const Bytes ok = file({kEnd});
    Bytes longChunk = header(1, 1, 960) + Bytes{'M', 'T', 'r', 'k'} + be(100, 4) + kEnd;
    struct Case {
        Bytes bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{}, "file too short"},
        {Bytes(ok.begin(), ok.begin() + 13), "file too short"},
        {Bytes{'R', 'I', 'F', 'F'} + Bytes(ok.begin() + 4, ok.end()), "not a MIDI file (no MThd)"},
        {Bytes{'M', 'T', 'h', 'd'} + be(5, 4) + Bytes(ok.begin() + 8, ok.end()), "bad header length"},
        {Bytes{'M', 'T', 'h', 'd'} + be(1000, 4) + Bytes(ok.begin() + 8, ok.end()), "bad header length"},
        {header(3, 1, 960) + chunk(kEnd), "unsupported MIDI file format"},
        {header(1, 1, 0xE728) + chunk(kEnd), "SMPTE time division is not supported"},
        {header(1, 1, 0) + chunk(kEnd), "zero ticks per quarter note"},
        {header(1, 257, 960) + chunk(kEnd), "too many tracks"},
        {longChunk, "track chunk exceeds file size"},
        {header(1, 0, 960) + chunk(kEnd), "no tracks"},
        {header(1, 1, 960) + chunk(kEnd, "XFIL"), "no tracks"},
        {file({Bytes{0x81}}), "track 0: bad delta time"},
        {file({Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00}}), "track 0: bad delta time"},
        {file({Bytes{0x00}}), "track 0: truncated event"},
        {file({Bytes{0x00, 0x40, 0x40}}), "track 0: data byte without running status"},
        {file({Bytes{0x00, 0xFF, 0x03, 0x00, 0x00, 0x40, 0x40}}), "track 0: data byte without running status"},
        {file({Bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}}), "track 0: data byte without running status"},
        {file({Bytes{0x00, 0xFF}}), "track 0: truncated meta"},
        {file({Bytes{0x00, 0xFF, 0x01, 0x05, 'a'}}), "track 0: bad meta length"},
        {file({Bytes{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}), "track 0: bad meta length"},
        {file({Bytes{0x00, 0xFF, 0x51, 0x04, 0, 0, 0, 1}}), "track 0: bad tempo event"},
        {file({Bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}}), "track 0: zero tempo"},
        {file({Bytes{0x00, 0xFF, 0x58, 0x04, 4, 16, 24, 8}}), "track 0: bad time signature"},
        {file({Bytes{0x00, 0xFF, 0x58, 0x04, 0, 2, 24, 8}}), "track 0: bad time signature"},
        {file({Bytes{0x00, 0xFF, 0x58, 0x01, 4}}), "track 0: bad time signature"},
        {file({Bytes{0x00, 0xF0, 0x05, 0x7E}}), "track 0: bad sysex length"},
        {file({Bytes{0x00, 0xF1}}), "track 0: unsupported system status"},
        {file({Bytes{0x00, 0xFE}}), "track 0: unsupported system status"},
        {file({Bytes{0x00, 0x90, 0x3C}}), "track 0: truncated channel event"},
        {file({Bytes{0x00, 0xC0}}), "track 0: truncated channel event"},
        {file({Bytes{0x00, 0x90, 0x3C, 0x80}}), "track 0: data byte out of range"},
        {file({kEnd, kEnd, {0x80, 0x80, 0x80, 0x80}}), "track 2: bad delta time"},
    };
    for (const auto& c : cases) EXPECT_EQ(readError(c.bytes), c.error) << c.error;

    Bytes many{0x00, 0x80, 0x3C, 0x00};
    many.reserve(4 + 3 * 4000001);
    for (int i = 0; i < 4000000; ++i) many.insert(many.end(), {0x00, 0x3C, 0x00});
    EXPECT_EQ(readError(file({many})), "track 0: too many events");
}

TEST(SmfReader, ChunksTracksAndSongEvents) {
    // Format 2, a longer header, a foreign chunk, a conductor and a third chunk beyond the count.
    Bytes f = header(2, 2, 96, 10) + chunk(Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02,
                                            0x18, 0x08, 0x00, 0xFF, 0x06, 0x01, 'A', 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF,
                                            0x2F, 0x00, 0x99, 0x99}) +
              chunk(Bytes{1, 2, 3}, "XFIL") + chunk(Bytes{0x00, 0xFF, 0x03, 0x01, 'P', 0x00, 0x91, 0x3C, 0x40, 0x60, 0xFF, 0x03,
                                                0x01, 'Q'} + kEnd) +
              chunk(Bytes{0x00, 0x92, 0x3C, 0x40});
    const SmfSong song = readSong(f);
    EXPECT_EQ(song.ticksPerQuarter, 96);
    ASSERT_EQ(song.tempos.size(), 1u);
    EXPECT_EQ(song.tempos[0].microsecondsPerQuarter, 500000);
    ASSERT_EQ(song.timeSignatures.size(), 1u);
    EXPECT_EQ(song.timeSignatures[0].numerator, 3);
    EXPECT_EQ(song.timeSignatures[0].denominator, 4);
    ASSERT_EQ(song.texts.size(), 1u);
    EXPECT_EQ(song.texts[0].type, 6);
    ASSERT_EQ(song.tracks.size(), 1u);
    EXPECT_EQ(song.tracks[0].name, "P");
    EXPECT_EQ(song.tracks[0].channel, 1);
    ASSERT_EQ(song.tracks[0].notes.size(), 1u);
    EXPECT_EQ(song.tracks[0].notes[0].length, 0x60);  // runs to the end-of-track tick

    const SmfSong empty = readSong(file({kEnd, kEnd}, 0));
    ASSERT_EQ(empty.tracks.size(), 1u);
    EXPECT_EQ(empty.tracks[0].channel, -1);
}

TEST(SmfReader, NotePairingAndChannelEvents) {
    const Bytes body = Bytes{0x00, 0x90, 0x3C, 0x40,  // note on
                     0x0A, 0x3C, 0x50,        // running status: second note on, same key
                     0x0A, 0x80, 0x3C, 0x11,  // closes the first
                     0x0A, 0x90, 0x3C, 0x00,  // velocity 0 closes the second, release 0
                     0x00, 0x80, 0x40, 0x00,  // no open note: ignored
                     0x00, 0xE9, 0x00, 0x40,  // bend centre on channel 9
                     0x00, 0xB0, 0x07, 0x64, 0x00, 0xC0, 0x05, 0x00, 0xD0, 0x33, 0x00, 0xA0, 0x3C, 0x22,
                     0x00, 0xF7, 0x02, 0x01, 0x02,        // escape packet: skipped
                     0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7}  // stored from F0
                    + kEnd;
    const SmfSong song = readSong(file({body}));
    const auto& t = song.tracks[0];
    ASSERT_EQ(t.notes.size(), 2u);
    EXPECT_EQ(t.notes[0].length, 20);
    EXPECT_EQ(t.notes[0].velocity, 0x40);
    EXPECT_EQ(t.notes[0].releaseVelocity, 0x11);
    EXPECT_EQ(t.notes[1].length, 20);
    EXPECT_EQ(t.notes[1].releaseVelocity, 0);
    EXPECT_EQ(t.channel, -1);
    ASSERT_EQ(t.pitchBends.size(), 1u);
    EXPECT_EQ(t.pitchBends[0].value, 0);
    EXPECT_EQ(t.pitchBends[0].channel, 9);
    EXPECT_EQ(t.controlChanges.size(), 1u);
    EXPECT_EQ(t.programChanges.size(), 1u);
    EXPECT_EQ(t.channelPressures.size(), 1u);
    EXPECT_EQ(t.polyPressures.size(), 1u);
    ASSERT_EQ(t.sysex.size(), 1u);
    EXPECT_EQ(t.sysex[0].bytes, (Bytes{0xF0, 0x7E, 0x01, 0xF7}));
}

TEST(SmfWriter, OrderClampsAndRoundTrip) {
    SmfSong song;
    song.ticksPerQuarter = 0;
    EXPECT_EQ(SmfWriter::write(song, true)[13], 1);
    song.ticksPerQuarter = 40000;
    const Bytes clamped = SmfWriter::write(song, true);
    EXPECT_EQ(be(32767, 2), Bytes(clamped.begin() + 12, clamped.begin() + 14));

    song.ticksPerQuarter = 480;
    song.tempos = {{0, 500000}, {960, 0}};
    song.timeSignatures = {{0, 3, 4}, {1920, 300, 3}};
    song.texts = {{0, 6, "Intro"}};
    SmfSongTrack t;
    t.name = "Lead";
    t.notes = {{0, 100, 60, 0, 5, 2}, {100, 50, 60, 90, 0, 2}};
    t.programChanges = {{0, 7, 2}};
    t.controlChanges = {{10, 7, 100, 2}};
    t.pitchBends = {{20, -9000, 2}};
    t.sysex = {{30, {0xF0, 0x7E, 0xF7}}, {30, {0x7E, 0xF7}}};
    song.tracks = {t};
    const Bytes bytes = SmfWriter::write(song, false);
    // Format 0, one chunk: metas first, then the program change, then the note-on; at tick 100 the
    // note-off comes before the note-on of the same key.
    const Bytes expected =
        header(0, 1, 480) +
        chunk(Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0xFF,
               0x06, 0x05, 'I',  'n',  't',  'r',  'o',  0x00, 0xFF, 0x03, 0x04, 'L',  'e',  'a',  'd',  0x00, 0xC2,
               0x07, 0x00, 0x92, 0x3C, 0x01, 0x0A, 0xB2, 0x07, 0x64, 0x0A, 0xE2, 0x00, 0x00, 0x0A, 0xF0, 0x02, 0x7E,
               0xF7, 0x46, 0x82, 0x3C, 0x05, 0x00, 0x92, 0x3C, 0x5A, 0x32, 0x82, 0x3C, 0x00, 0x86, 0x2A, 0xFF, 0x51,
               0x03, 0x00, 0x00, 0x01, 0x87, 0x40, 0xFF, 0x58, 0x04, 0xFF, 0x02, 0x18, 0x08} +
              kEnd);
    EXPECT_EQ(hex(bytes), hex(expected));

    for (bool multi : {true, false}) {
        const SmfSong back = readSong(SmfWriter::write(song, multi));
        ASSERT_EQ(back.tracks.size(), 1u) << multi;
        const auto& b = back.tracks[0];
        EXPECT_EQ(b.name, "Lead");
        EXPECT_EQ(b.channel, 2);
        ASSERT_EQ(b.notes.size(), 2u);
        EXPECT_EQ(b.notes[0].velocity, 1);
        EXPECT_EQ(b.notes[1].length, 50);
        EXPECT_EQ(b.pitchBends[0].value, -8192);
        ASSERT_EQ(b.sysex.size(), 1u);
        EXPECT_EQ(back.tempos[1].microsecondsPerQuarter, 1);
        EXPECT_EQ(back.timeSignatures[1].numerator, 255);
        EXPECT_EQ(back.timeSignatures[1].denominator, 4);
    }
}

TEST(SmfSong, RescaleRoundsHalfUpAndKeepsNotesAudible) {
    SmfSong song;
    song.ticksPerQuarter = 960;
    song.tempos = {{4, 1}, {5, 1}};
    SmfSongTrack t;
    t.notes = {{0, 4, 60, 1, 0, 0}, {5, 960, 60, 1, 0, 0}};
    song.tracks = {t};
    song.rescaleTicks(96);
    EXPECT_EQ(song.ticksPerQuarter, 96);
    EXPECT_EQ(song.tempos[0].tick, 0);
    EXPECT_EQ(song.tempos[1].tick, 1);
    EXPECT_EQ(song.tracks[0].notes[0].length, 1);
    EXPECT_EQ(song.tracks[0].notes[1].tick, 1);
    EXPECT_EQ(song.tracks[0].notes[1].length, 96);
    song.rescaleTicks(0);
    EXPECT_EQ(song.ticksPerQuarter, 96);
    song.ticksPerQuarter = 0;  // nothing to scale from: no division by zero
    song.rescaleTicks(960);
    EXPECT_EQ(song.ticksPerQuarter, 960);
    EXPECT_EQ(song.tempos[1].tick, 1);
}

json importJson(const std::string& path, int32_t* code = nullptr) {
    char* out = reinterpret_cast<char*>(1);
    const int32_t rc = qm_smf_import_file_json(path.c_str(), &out);
    if (code) *code = rc;
    if (rc != 0) {
        EXPECT_EQ(out, nullptr);
        return json();
    }
    json j = json::parse(out);
    qm_smf_free_string(out);
    return j;
}

// A file made by hand from the format description, not by our writer: format 1 at 480 ticks per
// quarter, a conductor (120 bpm, 3/4, marker "Intro", 100 bpm at beat 4) and two note tracks.
const Bytes kHandMade = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0,
    'M', 'T', 'r', 'k', 0, 0, 0, 0x24,
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,             // tempo 500000 us = 120 bpm
    0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,       // 3/4
    0x00, 0xFF, 0x06, 0x05, 'I', 'n', 't', 'r', 'o',      // marker
    0x8F, 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,       // at 1920: 600000 us = 100 bpm
    0x00, 0xFF, 0x2F, 0x00,
    'M', 'T', 'r', 'k', 0, 0, 0, 0x1D,
    0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o',
    0x00, 0x90, 0x3C, 0x64,                               // C4 on at 0
    0x83, 0x60, 0x3C, 0x00,                               // running status, velocity 0: off at 480
    0x00, 0x40, 0x50,                                     // E4 on at 480
    0x83, 0x60, 0x80, 0x40, 0x20,                         // E4 off at 960, release 32
    0x00, 0xFF, 0x2F, 0x00,
    'M', 'T', 'r', 'k', 0, 0, 0, 0x10,
    0x00, 0x99, 0x24, 0x7F,                               // drum note, channel 10
    0x00, 0xE9, 0x00, 0x40,                               // bend centre
    0x78, 0x89, 0x24, 0x00,                               // off at 120
    0x00, 0xFF, 0x2F, 0x00,
};

TEST(SmfImport, HandMadeFileImportsNotesTempoAndMeter) {
    TempDir dir;
    writeBytes(dir / "hand.mid", kHandMade);
    const json p = importJson(dir / "hand.mid");
    ASSERT_TRUE(p.is_object()) << qm_smf_last_error();
    EXPECT_EQ(p["tempoMap"].dump(), "[[0,120.0,0],[3840,100.0,0]]");
    EXPECT_EQ(p["meterMap"].dump(), "[[0,3,4]]");
    EXPECT_EQ(p["markers"].dump(), R"([[0,"Intro",0]])");
    ASSERT_EQ(p["midiTracks"].size(), 2u);
    EXPECT_EQ(p["midiTracks"][0].dump(),
              R"({"arm":false,"ch":0,"id":3,"mute":false,"name":"Piano","slot":"builtin","slotId":"ambient","solo":false})");
    EXPECT_EQ(p["midiTracks"][1]["name"], "Track 2");  // the conductor is no song track
    EXPECT_EQ(p["midiTracks"][1]["ch"], 9);
    EXPECT_EQ(p["midiClips"][0].dump(),
              R"({"base":0,"id":4,"len":2880,"notes":[[1,0,960,60,100,0,0,0,0],[2,960,960,64,80,32,0,0,0]],"start":0,"track":3})");
    EXPECT_EQ(p["midiClips"][1]["notes"].dump(), "[[5,0,240,36,127,0,9,0,0]]");
    EXPECT_EQ(p["midiClips"][1]["ccLanes"].dump(), R"([{"cc":128,"ev":[[0,2,9,0,8192]]}])");
    EXPECT_EQ(p["midiClips"][1]["len"], 2880);
    EXPECT_EQ(p["nextId"], 8);
}

TEST(SmfImport, TracksChannelsMetersAndClipLengths) {
    TempDir dir;
    auto import = [&](const Bytes& bytes) {
        writeBytes(dir / "t.mid", bytes);
        return importJson(dir / "t.mid");
    };
    // Format 0 with channels 0 and 9: one track on channel 0 holding both.
    auto p = import(file({Bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0x99, 0x24, 0x40} + kEnd}, 0, 480));
    ASSERT_EQ(p["midiTracks"].size(), 1u);
    EXPECT_EQ(p["midiTracks"][0]["ch"], 0);
    EXPECT_EQ(p["midiTracks"][0]["name"], "Track 1");
    EXPECT_EQ(p["midiClips"][0]["notes"].size(), 2u);

    // 4/4 then 3/4 at tick 7680 or 8000 land on bar 2.
    for (uint32_t at : {7680u, 8000u}) {
        Bytes delta = at == 7680 ? Bytes{0xBC, 0x00} : Bytes{0xBE, 0x40};
        p = import(file({Bytes{0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8} + delta + Bytes{0xFF, 0x58, 0x04, 3, 2, 24, 8} + kEnd,
                         Bytes{0x00, 0x90, 0x3C, 0x40} + kEnd}));
        EXPECT_EQ(p["meterMap"].dump(), "[[0,4,4],[2,3,4]]") << at;
    }

    // A note ending at 3840 gives one bar; 3841 gives two; nothing but a name gives one bar.
    p = import(file({Bytes{0x00, 0x90, 0x3C, 0x40, 0x9E, 0x00, 0x80, 0x3C, 0x00} + kEnd}));
    EXPECT_EQ(p["midiClips"][0]["len"], 3840);
    p = import(file({Bytes{0x00, 0x90, 0x3C, 0x40, 0x9E, 0x01, 0x80, 0x3C, 0x00} + kEnd}));
    EXPECT_EQ(p["midiClips"][0]["len"], 7680);
    p = import(file({Bytes{0x00, 0xFF, 0x03, 0x03, 'A', 0xFF, 'B'} + kEnd}));
    ASSERT_EQ(p["midiTracks"].size(), 1u);
    EXPECT_EQ(p["midiTracks"][0]["name"], "A?B");
    EXPECT_EQ(p["midiClips"][0]["len"], 3840);
    EXPECT_TRUE(p["midiClips"][0]["notes"].empty());

    // A named empty first track of several is not imported; bad system-exclusive messages drop.
    Bytes big{0x00, 0xF0, 0xA7, 0x07};
    big.insert(big.end(), 4998, 0x01);
    big.push_back(0xF7);
    p = import(file({Bytes{0x00, 0xFF, 0x03, 0x01, 'C'} + kEnd,
                     big + Bytes{0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0xF0, 0x02, 0x81, 0xF7, 0x00, 0xF0, 0x02, 0x01,
                                 0xF7} +
                         kEnd}));
    ASSERT_EQ(p["midiTracks"].size(), 1u);
    EXPECT_EQ(p["midiTracks"][0]["name"], "Track 2");
    EXPECT_EQ(p["midiClips"][0]["sysex"].dump(), R"([[0,"F001F7"]])");
}

TEST(SmfImport, ErrorsAndUtf8Repair) {
    TempDir dir;
    int32_t rc = 0;
    importJson(dir / "missing.mid", &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_STREQ(qm_smf_last_error(), "cannot open file");
    writeBytes(dir / "empty.mid", {});
    importJson(dir / "empty.mid", &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_STREQ(qm_smf_last_error(), "file too short");
    writeBytes(dir / "zero.mid", header(1, 1, 0) + chunk(kEnd));
    importJson(dir / "zero.mid", &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_STREQ(qm_smf_last_error(), "zero ticks per quarter note");
    writeBytes(dir / "bad.mid", file({kEnd, {0x00, 0x90, 0x3C}}));
    importJson(dir / "bad.mid", &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_STREQ(qm_smf_last_error(), "track 1: truncated channel event");
    importJson(dir.path().string(), &rc);  // a folder reads as nothing usable
    EXPECT_NE(rc, 0);
    EXPECT_EQ(qm_smf_import_file_json(nullptr, nullptr), 1);
    EXPECT_STREQ(qm_smf_last_error(), "invalid argument");

    SmfSong zero;
    zero.ticksPerQuarter = 0;
    EngineMidiProject project;
    std::string error;
    EXPECT_FALSE(SmfImport::toProject(zero, project, error));
    EXPECT_EQ(error, "bad ticks per quarter");

    const std::pair<std::string, std::string> utf8[] = {
        {"abc", "abc"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xC0\x80", "??"}, {"\xE0\x9F\x80", "???"},
        {"\xED\xA0\x80", "???"}, {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"}, {"\xF4\x90\x80\x80", "????"},
        {"\xE2\x82", "??"}, {"x\xFFy", "x?y"},
    };
    for (const auto& [in, out] : utf8) EXPECT_EQ(SmfImport::toValidUtf8(in), out) << in;
}

const char* kExportProject = R"({"tempoMap":[[0,120,0],[3840,1,0]],"meterMap":[[0,4,4],[2,3,4]],
  "markers":[[480,"Verse",255]],
  "midiTracks":[{"id":1,"name":"Lead","ch":2},{"id":2,"name":"Empty"}],
  "midiClips":[
    {"id":10,"track":1,"start":960,"len":960,"notes":[[11,0,0,60,0,5,2,0],[12,100,10,61,90,0,2,1],[13,960,10,62,90,0,2,0],[14,-1,10,63,90,0,2,0]],
     "ccLanes":[{"cc":1,"ev":[[0,1,2,7,500],[0,2,2,0,20000],[0,3,2,0,9],[0,4,2,60,9],[0,5,2,3,0],[0,6,2,1,1]]}],
     "sysex":[[0,"F07EF7"],[10,"F0F7"]]},
    {"id":20,"track":1,"start":4000,"len":0,"alias":10},
    {"id":30,"track":1,"start":9000,"len":100,"alias":31},{"id":31,"track":3,"alias":32},{"id":32,"track":3,"notes":[[33,50,10,70,90,0,2,0]]}]})";

TEST(SmfExport, ExportedFileReadsBackEqual) {
    TempDir dir;
    const std::string path = dir / "out.mid";
    ASSERT_EQ(qm_smf_export_file(kExportProject, path.c_str(), 1), 0) << qm_smf_last_error();
    EXPECT_STREQ(qm_smf_last_error(), "");
    const Bytes bytes = readBytes(path);
    const SmfSong song = readSong(bytes);
    EXPECT_EQ(song.ticksPerQuarter, 960);
    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_EQ(song.tempos[0].microsecondsPerQuarter, 500000);
    EXPECT_EQ(song.tempos[1].microsecondsPerQuarter, 16777215);
    ASSERT_EQ(song.timeSignatures.size(), 2u);
    EXPECT_EQ(song.timeSignatures[1].tick, 7680);
    ASSERT_EQ(song.texts.size(), 1u);
    EXPECT_EQ(song.texts[0].text, "Verse");
    ASSERT_EQ(song.tracks.size(), 1u);  // the track without clips has no chunk
    const auto& t = song.tracks[0];
    EXPECT_EQ(t.name, "Lead");
    // Clip 10 at 960 (notes at 0 and 100; the muted one, the one at the clip length and the one
    // before the clip are left out), its alias at 4000 of unlimited length (all three notes at
    // content tick 0 or later), and the alias chain 30 -> 31 -> 32 at 9000.
    std::vector<std::tuple<int64_t, int64_t, int, int>> notes;
    for (const auto& n : t.notes) notes.emplace_back(n.tick, n.length, n.pitch, n.velocity);
    EXPECT_EQ(notes, (std::vector<std::tuple<int64_t, int64_t, int, int>>{
                         {960, 1, 60, 1}, {4000, 1, 60, 1}, {4960, 10, 62, 90}, {9050, 10, 70, 90}}));
    EXPECT_EQ(t.controlChanges.size(), 2u);
    EXPECT_EQ(t.controlChanges[0].value, 127);
    EXPECT_EQ(t.pitchBends[0].value, 8191);
    EXPECT_EQ(t.channelPressures[0].value, 9);
    EXPECT_EQ(t.polyPressures[0].pitch, 60);
    EXPECT_EQ(t.programChanges[0].program, 3);
    EXPECT_EQ(t.sysex.size(), 4u);

    // Import of our own export gives the same content back.
    const json back = importJson(path);
    EXPECT_EQ(back["tempoMap"].dump(), "[[0,120.0,0],[3840,3.576278899686271,0]]");
    EXPECT_EQ(back["meterMap"].dump(), "[[0,4,4],[2,3,4]]");
    EXPECT_EQ(back["markers"].dump(), R"([[480,"Verse",0]])");
    EXPECT_EQ(back["midiClips"][0]["notes"].size(), 4u);

    ASSERT_EQ(qm_smf_export_file(kExportProject, path.c_str(), 0), 0);
    const SmfSong zero = readSong(readBytes(path));
    ASSERT_EQ(zero.tracks.size(), 1u);
    EXPECT_EQ(zero.tracks[0].notes.size(), 4u);
}

TEST(SmfExport, ArgumentsAndClipSelection) {
    TempDir dir;
    const std::string path = dir / "sel.mid";
    struct Case {
        const char* json;
        const char* path;
        int32_t format;
        const char* ids;
        int32_t code;
        const char* error;
    };
    const std::string p = path;
    const Case cases[] = {
        {kExportProject, p.c_str(), 2, nullptr, 1, "invalid argument"},
        {kExportProject, p.c_str(), -1, nullptr, 1, "invalid argument"},
        {kExportProject, nullptr, 1, nullptr, 1, "invalid argument"},
        {nullptr, p.c_str(), 1, nullptr, 1, "invalid argument"},
        {kExportProject, p.c_str(), 1, "[]", 1, "no valid clip ids"},
        {kExportProject, p.c_str(), 1, "[-1, 1.5, \"10\"]", 1, "no valid clip ids"},
        {kExportProject, p.c_str(), 1, "{}", 1, "clip ids must be a JSON array"},
        {kExportProject, p.c_str(), 1, "nope", 1, "clip ids must be a JSON array"},
        {"[1]", p.c_str(), 1, nullptr, 3, "not a JSON object"},
        {R"({"midiTracks":[{"name":1}]})", p.c_str(), 1, nullptr, 4,
         "[json.exception.type_error.302] type must be string, but is number"},
        {kExportProject, "/nonexistent-folder/x.mid", 1, nullptr, 2, "cannot create file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm_smf_export_clips_file(c.json, c.path, c.format, c.ids), c.code) << c.error;
        EXPECT_STREQ(qm_smf_last_error(), c.error);
    }
    EXPECT_FALSE(fs::exists(path));

    // A selection naming no clip: only the conductor chunk.
    ASSERT_EQ(qm_smf_export_clips_file(kExportProject, p.c_str(), 1, "[999]"), 0);
    SmfSong song;
    std::string error;
    const Bytes bytes = readBytes(path);
    EXPECT_EQ(bytes[11], 1);  // declared track count
    ASSERT_EQ(qm_smf_export_clips_file(kExportProject, p.c_str(), 1, "[20, -3]"), 0);
    ASSERT_TRUE(SmfReader::read(readBytes(path).data(), readBytes(path).size(), song, error));
    EXPECT_EQ(song.tracks[0].notes.size(), 2u);
    ASSERT_EQ(qm_smf_export_clips_file(kExportProject, p.c_str(), 1, ""), 0);

    // Each thread keeps its own last error.
    EXPECT_EQ(qm_smf_export_file("x", p.c_str(), 1), 3);
    std::string other;
    std::thread([&] {
        qm_smf_export_file(kExportProject, p.c_str(), 7);
        other = qm_smf_last_error();
    }).join();
    EXPECT_EQ(other, "invalid argument");
    EXPECT_STREQ(qm_smf_last_error(), "not a JSON object");
    qm_smf_free_string(nullptr);
}

TEST(SmfExport, FailedWriteKeepsTheExistingFile) {
    TempDir dir;
    const std::string path = dir / "keep.mid";
    const Bytes previous(300, 0x55);
    writeBytes(path, previous);

    // Over a file-size limit the write fails part-way; the old file must survive whole.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const int32_t rc = qm_smf_export_file(kExportProject, path.c_str(), 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 2);
    EXPECT_STREQ(qm_smf_last_error(), "write error");
    EXPECT_EQ(readBytes(path), previous);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A folder in the target's place cannot be replaced; nothing is left behind either.
    fs::create_directory(dir / "folder.mid");
    writeBytes(dir / "folder.mid/inside", {1});
    EXPECT_EQ(qm_smf_export_file(kExportProject, (dir / "folder.mid").c_str(), 1), 2);
    EXPECT_STREQ(qm_smf_last_error(), "write error");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
