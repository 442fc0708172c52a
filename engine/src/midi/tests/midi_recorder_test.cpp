#include "midi/midi_recorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

MidiRecordEvent note(double seconds, uint8_t key, uint8_t velocity, uint16_t source = 0) {
    MidiRecordEvent e;
    e.engineTime = static_cast<int64_t>(seconds * 48000.0);
    e.timelinePos = e.engineTime;
    e.kind = 0;
    e.data1 = key;
    e.data2 = velocity;
    e.source = source;
    return e;
}

MidiTakeParams timeline() {
    MidiTakeParams p;
    p.useTimelinePosition = 1;
    return p;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("qm_midirec_" + std::to_string(::getpid()) + "_" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(TakeClip, NotesPairFirstInFirstOut) {
    // 120 bpm: 1920 ticks a second.
    const std::vector<MidiRecordEvent> events = {note(0.0, 60, 100), note(0.5, 60, 90), note(1.0, 60, 0),
                                                 note(1.25, 60, 0),  note(2.0, 62, 80),  note(2.0, 62, 0),
                                                 note(2.0, 61, 0)};
    EngineMidiClip clip;
    buildTakeClip(events, EngineTempoMap(), timeline(), clip);
    ASSERT_EQ(clip.notes.size(), 3u);
    EXPECT_EQ(clip.notes[0].start, 0);
    EXPECT_EQ(clip.notes[0].length, 1920);  // the first on closes at the first off
    EXPECT_EQ(clip.notes[1].start, 960);
    EXPECT_EQ(clip.notes[1].length, 1440);
    EXPECT_EQ(clip.notes[2].length, 1);  // zero ticks long becomes one
    EXPECT_EQ(clip.length, 3841);
}

TEST(TakeClip, LoopPassesAndPunchWindow) {
    struct Case {
        double stepBack;
        std::size_t notes;
    } cases[] = {{0.002, 1}, {0.0005, 2}};
    for (const auto& c : cases) {
        MidiTakeParams p = timeline();
        p.loopStart = 2.0;
        p.loopEnd = 4.0;
        const std::vector<MidiRecordEvent> events = {note(3.0, 60, 100), note(3.0 - c.stepBack, 64, 100)};
        EXPECT_EQ(countTakePasses(events, p), c.notes == 1 ? 2 : 1) << c.stepBack;
        EngineMidiClip clip;
        buildTakeClip(events, EngineTempoMap(), p, clip);  // without merging only the last pass stays
        EXPECT_EQ(clip.start, 3840);
        EXPECT_EQ(clip.length, 3840);
        EXPECT_EQ(clip.notes.size(), c.notes) << c.stepBack;
    }

    MidiTakeParams punch = timeline();
    punch.punchIn = 1.0;
    punch.punchOut = 2.0;
    const std::vector<MidiRecordEvent> events = {note(0.5, 50, 100), note(1.5, 60, 100), note(2.5, 62, 100),
                                                 note(2.5, 60, 0)};
    EngineMidiClip clip;
    buildTakeClip(events, EngineTempoMap(), punch, clip);
    ASSERT_EQ(clip.notes.size(), 1u);
    EXPECT_EQ(clip.notes[0].pitch, 60);
    EXPECT_EQ(clip.notes[0].start, 960);
    EXPECT_EQ(clip.notes[0].length, 960);  // closed at the punch-out
    EXPECT_EQ(clip.start, 1920);
    EXPECT_EQ(clip.length, 1920);

    MidiTakeParams mask = timeline();
    mask.sourceMask = 0b10;
    buildTakeClip({note(0, 60, 100, 0), note(0, 61, 100, 1), note(0, 62, 100, 255)}, EngineTempoMap(), mask, clip);
    ASSERT_EQ(clip.notes.size(), 2u);
    EXPECT_EQ(clip.notes[0].pitch, 61);
    clip.id = 40;
    const auto json = nlohmann::json::parse(takeClipsToJson({clip, clip, clip}));
    ASSERT_EQ(json.size(), 1u);
    ASSERT_EQ(json["midiClips"].size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(json["midiClips"][i]["id"], i + 1);
}

TEST(MidiRecorder, RingOverflowSysexChecksAndStateErrors) {
    MidiRecorder recorder;
    std::string error;
    std::vector<EngineMidiClip> clips;
    EXPECT_FALSE(recorder.start({}, error));
    EXPECT_EQ(error, "no MIDI track is armed");
    EXPECT_FALSE(recorder.stop(clips, error));
    EXPECT_EQ(error, "not recording");
    {
        auto held = recorder.holdDrain();
        for (int i = 0; i < 32769; ++i) recorder.push(note(i / 48000.0, 60, i % 2 == 0 ? 100 : 0));
    }
    EXPECT_EQ(recorder.ringOverflow(), 1u);
    recorder.drain();
    EXPECT_EQ(recorder.retroCount(), 32768u);

    const std::vector<uint8_t> bad{0xF0, 0x80, 0xF7};
    std::vector<uint8_t> tooLong(4097, 0x01);
    tooLong.front() = 0xF0;
    tooLong.back() = 0xF7;
    recorder.pushSysex(0, 0, bad.data(), bad.size(), 0);
    recorder.pushSysex(0, 0, tooLong.data(), tooLong.size(), 0);
    recorder.pushSysex(0, 0, bad.data(), 1, 0);
    EXPECT_EQ(recorder.sysexRejected(), 3u);

    recorder.setRetroSeconds(5000);
    EXPECT_EQ(recorder.retroSeconds(), 3600u);
    recorder.setRetroSeconds(0);
    EngineMidiClip clip;
    EXPECT_FALSE(recorder.retroCapture(0.0, clip, error));
    EXPECT_EQ(error, "nothing captured");

    recorder.arm(7, true);
    ASSERT_TRUE(recorder.start({}, error));
    EXPECT_FALSE(recorder.start({}, error));
    EXPECT_EQ(error, "already recording");
    recorder.push(note(1.0, 64, 100));
    recorder.push(note(1.5, 64, 0));
    ASSERT_TRUE(recorder.stop(clips, error));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].track, 7u);
    ASSERT_EQ(clips[0].notes.size(), 1u);  // what came before the start is not in the take
    EXPECT_EQ(clips[0].notes[0].pitch, 64);
}

TEST(MidiTakeJournal, RecordsSysexRecoversCutFilesAndIsDeletedOnAStop) {
    Folder dir;
    const std::string file = MidiTakeJournal::path(dir.path.string());
    MidiRecorder recorder;
    recorder.setJournalDir(dir.path.string());
    recorder.arm(3, true);
    std::string error;
    ASSERT_TRUE(recorder.start({}, error));
    std::vector<uint8_t> sysex(40, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    recorder.pushSysex(48000, 48000, sysex.data(), sysex.size(), 0);
    recorder.drain();
    EXPECT_EQ(fs::file_size(file), 160u);  // header, one record, two continuation blocks
    EngineMidiClip clip;
    ASSERT_TRUE(MidiTakeJournal::recover(recorder, dir.path.string(), clip, error)) << error;
    ASSERT_EQ(clip.sysex.size(), 1u);
    EXPECT_EQ(clip.sysex[0].bytes, sysex);
    EXPECT_EQ(clip.track, 3u);

    recorder.push(note(2.0, 60, 100));
    recorder.push(note(2.5, 60, 0));
    recorder.drain();
    fs::resize_file(file, 160 + 32 + 20);  // the last record cut in the middle
    ASSERT_TRUE(MidiTakeJournal::recover(recorder, dir.path.string(), clip, error));
    ASSERT_EQ(clip.notes.size(), 1u);
    EXPECT_EQ(clip.notes[0].pitch, 60);

    std::vector<EngineMidiClip> clips;
    ASSERT_TRUE(recorder.stop(clips, error));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(MidiTakeJournal::recover(recorder, dir.path.string(), clip, error));
    EXPECT_EQ(error, "no journal");

    std::ofstream(file, std::ios::binary) << "QMMJRN00" << std::string(56, '\1');
    EXPECT_FALSE(MidiTakeJournal::recover(recorder, dir.path.string(), clip, error));
    EXPECT_EQ(error, "bad journal");
}

TEST(MidiTakeJournal, ATakeStartKeepsAJournalLeftByACrash) {
    Folder dir;
    std::string error;
    {
        MidiRecorder crashed;
        crashed.setJournalDir(dir.path.string());
        crashed.arm(9, true);
        ASSERT_TRUE(crashed.start({}, error));
        crashed.push(note(1.0, 72, 100));
        crashed.drain();
        crashed.shutdown();  // the journal stays
    }
    MidiRecorder next;
    next.setJournalDir(dir.path.string());
    next.arm(1, true);
    ASSERT_TRUE(next.start({}, error));
    std::vector<EngineMidiClip> clips;
    ASSERT_TRUE(next.stop(clips, error));
    EngineMidiClip clip;
    ASSERT_TRUE(MidiTakeJournal::recover(next, dir.path.string(), clip, error)) << error;
    EXPECT_EQ(clip.track, 9u);
    ASSERT_EQ(clip.notes.size(), 1u);
    EXPECT_EQ(clip.notes[0].pitch, 72);
    EXPECT_TRUE(MidiTakeJournal::clear(dir.path.string()));
    EXPECT_FALSE(MidiTakeJournal::recover(next, dir.path.string(), clip, error));
    EXPECT_TRUE(MidiTakeJournal::clear(dir.path.string()));  // nothing to clear is no error
}

}  // namespace
