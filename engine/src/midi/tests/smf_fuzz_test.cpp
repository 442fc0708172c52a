// Random damage to valid files must end in an error text or a usable song, never in a read
// outside the buffer; built with AddressSanitizer and UndefinedBehaviorSanitizer.
#include "midi/engine_midi_project.h"
#include "midi/smf_import.h"
#include "midi/smf_song.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> seedFile() {
    SmfSong song;
    song.ticksPerQuarter = 96;
    song.tempos = {{0, 500000}, {200, 400000}};
    song.timeSignatures = {{0, 3, 4}, {288, 7, 8}};
    song.texts = {{0, 6, "Intro"}, {50, 7, "Cue"}};
    for (uint8_t ch = 0; ch < 3; ++ch) {
        SmfSongTrack t;
        t.name = "T" + std::to_string(ch);
        for (int i = 0; i < 20; ++i) t.notes.push_back({i * 13, 30, uint8_t(40 + i), 90, 10, ch});
        t.controlChanges = {{5, 7, 100, ch}};
        t.pitchBends = {{6, -100, ch}};
        t.sysex = {{7, {0xF0, 0x7E, 0x01, 0xF7}}};
        song.tracks.push_back(t);
    }
    return SmfWriter::write(song, true);
}

TEST(SmfFuzz, DamagedFilesFailCleanly) {
    const std::vector<uint8_t> seed = seedFile();
    std::mt19937 rng(12345);
    // A fixed number of damaged files from a fixed seed: the same inputs on every machine,
    // however busy it is.
    constexpr int kRuns = 2000;
    int runs = 0, accepted = 0;
    while (runs < kRuns) {
        std::vector<uint8_t> bytes = seed;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: bytes[rng() % bytes.size()] = uint8_t(rng()); break;
                case 1: bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8)); break;
                case 2: bytes.resize(rng() % bytes.size() + 1); break;
                default: bytes.insert(bytes.begin() + long(rng() % bytes.size()), uint8_t(rng())); break;
            }
        }
        SmfSong song;
        std::string error;
        ++runs;
        if (!SmfReader::read(bytes.data(), bytes.size(), song, error)) {
            ASSERT_FALSE(error.empty());
            continue;
        }
        ++accepted;
        EngineMidiProject project;
        ASSERT_TRUE(SmfImport::toProject(song, project, error)) << error;
        const std::string json = EngineMidiProject::toJson(project);
        EngineMidiProject again;
        ASSERT_TRUE(EngineMidiProject::fromJson(json, again, error));
        ASSERT_EQ(EngineMidiProject::toJson(again), json);
        SmfWriter::write(song, runs % 2 == 0);
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
