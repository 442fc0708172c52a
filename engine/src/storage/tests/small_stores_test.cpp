// The take marker list, the Foley source-take store and the device settings file.

#include "base/data_paths.h"
#include "storage/audio_preferences.h"
#include "storage/foley_source_take_store.h"
#include "storage/recording_writer.h"
#include "storage/take_marker_list.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace fs = std::filesystem;
using daw::test::readFile;
using daw::test::readLE;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

TEST(TakeMarkerList, LoadsIdsAndKeepsListAndFileOnAFailedAdd) {
    TempFolder dir;
    const fs::path path = dir / "daw_session_s1.takes.json";
    const struct {
        const char* content;  // nullptr: no file
        std::size_t count;
        int nextId;
    } cases[] = {
        {nullptr, 0, 1},
        {R"([{"id": 3}, {"id": 7, "label": "b"}])", 2, 8},
        {R"([{"id": 7}, {"id": 3}]  trailing text is not read)", 2, 8},
        {R"({"id": 3})", 0, 1},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        if (c.content) writeFile(path, c.content);
        daw::TakeMarkerList list(path);
        list.load();
        EXPECT_EQ(list.markers().size(), c.count) << (c.content ? c.content : "none");
        EXPECT_EQ(list.nextId(), c.nextId);
    }

    fs::remove(path);
    daw::TakeMarkerList list(path);
    list.load();
    list.add(48000, 96000, "");
    EXPECT_EQ(readFile(path),
              "[\n  {\n    \"endSample\": 96000,\n    \"id\": 1,\n    \"label\": \"\",\n    \"startSample\": 48000\n  }\n]");

    fs::remove(path);
    fs::create_directory(path);  // a folder cannot be replaced by a file
    try {
        list.add(1, 2, "x");
        ADD_FAILURE() << "add over a folder succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not save take markers: Could not replace " + path.string(), 0), 0u)
            << e.what();
    }
    EXPECT_EQ(list.markers().size(), 1u);
    EXPECT_EQ(list.nextId(), 2);
}

TEST(TakeMarkerList, MalformedFileThrowsTheParserError) {
    TempFolder dir;
    writeFile(dir / "m.json", R"([{"id": "one"}])");
    daw::TakeMarkerList list(dir / "m.json");
    EXPECT_THROW(list.load(), nlohmann::json::type_error);
    writeFile(dir / "m.json", "[");
    EXPECT_THROW(list.load(), nlohmann::json::parse_error);
}

// An RF64 take with a given header checkpoint and file length.
void writeTake(const fs::path& path, std::uint32_t channels, std::uint64_t frames, std::uint64_t fileBytes) {
    std::string bytes(fileBytes, '\0');
    daw::buildRf64Header(reinterpret_cast<unsigned char*>(bytes.data()), 48000, channels, frames);
    writeFile(path, bytes);
}

daw::FoleySourceTakeRecord takeRecord(const std::string& file) {
    daw::FoleySourceTakeRecord r;
    r.handle = 5;
    r.taskId = "task.1";
    r.slotId = "slot:a";
    r.sampleRate = 48000;
    r.channels = 2;
    r.file = file;
    return r;
}

TEST(FoleySourceTakeStore, SaveWritesOnlyValidRecords) {
    TempFolder dir;
    daw::FoleySourceTakeStore store(dir / "takes");
    std::string error;
    ASSERT_TRUE(store.save({}, error)) << error;
    EXPECT_EQ(readFile(store.metadataPath()),
              "{\n  \"schema\": \"quillmere.foley-source-takes\",\n  \"takes\": [],\n  \"version\": 1\n}");

    const std::string before = readFile(store.metadataPath());
    for (const char* badTask : {"a/b", "a b", ""}) {
        auto r = takeRecord("a.wav");
        r.taskId = badTask;
        EXPECT_FALSE(store.save({takeRecord("b.wav"), r}, error));
        EXPECT_EQ(error, "Foley source metadata is invalid");
    }
    EXPECT_EQ(readFile(store.metadataPath()), before);
}

TEST(FoleySourceTakeStore, LoadRepairsTakesToTheirCheckpointOrKeepsTheMetadata) {
    TempFolder dir;
    const fs::path takes = dir / "takes";
    fs::create_directories(takes);
    daw::FoleySourceTakeStore store(takes);
    std::vector<daw::FoleySourceTakeRecord> records;
    std::string error;
    EXPECT_TRUE(store.load(records, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(fs::exists(store.metadataPath()));

    writeTake(takes / "a.wav", 2, 12000, 80 + 100000);  // unsynced tail after the checkpoint
    writeTake(takes / "empty.wav", 2, 0, 80);
    ASSERT_TRUE(store.save({takeRecord("a.wav"), takeRecord("empty.wav")}, error)) << error;
    ASSERT_TRUE(store.load(records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].durableFrames, 12000u);
    EXPECT_TRUE(records[0].complete);
    EXPECT_EQ(records[1].durableFrames, 0u);
    EXPECT_FALSE(records[1].complete);
    const std::string repaired = readFile(takes / "a.wav");
    EXPECT_EQ(repaired.size(), 96080u);
    EXPECT_EQ(readLE(repaired, 20, 8), 96072u);
    EXPECT_NE(readFile(store.metadataPath()).find("\"complete\": true"), std::string::npos);

    TempFolder outside;
    writeTake(outside / "x.wav", 2, 0, 80);
    fs::create_symlink(outside.path(), takes / "out");
    const struct {
        const char* what;
        std::string takeJson;
        std::string message;
    } cases[] = {
        {"parent path", R"({"handle":1,"taskId":"t","slotId":"s","sampleRate":48000,"channels":2,"file":"../x.wav"})",
         "Some Foley source files need manual recovery; original metadata was preserved"},
        {"absolute", R"({"handle":1,"taskId":"t","slotId":"s","sampleRate":48000,"channels":2,"file":")" +
                         (outside / "x.wav").string() + "\"}",
         "Some Foley source files need manual recovery; original metadata was preserved"},
        {"through a link", R"({"handle":1,"taskId":"t","slotId":"s","sampleRate":48000,"channels":2,"file":"out/x.wav"})",
         "Some Foley source files need manual recovery; original metadata was preserved"},
        {"9 channels", R"({"handle":1,"taskId":"t","slotId":"s","sampleRate":48000,"channels":9,"file":"a.wav"})",
         "Some Foley source files need manual recovery; original metadata was preserved"},
        {"audio shorter than its checkpoint",
         R"({"handle":1,"taskId":"t","slotId":"s","sampleRate":48000,"channels":2,"file":"short.wav"})",
         "RF64 header does not match a complete durable frame checkpoint"},
    };
    writeTake(takes / "short.wav", 2, 1000, 80 + 100);
    const std::string good = R"({"handle":2,"taskId":"t","slotId":"s","sampleRate":48000,"channels":2,"file":"a.wav"})";
    for (const auto& c : cases) {
        const std::string metadata =
            R"({"schema":"quillmere.foley-source-takes","takes":[)" + good + "," + c.takeJson + "]}";
        writeFile(store.metadataPath(), metadata);
        error.clear();
        EXPECT_TRUE(store.load(records, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].handle, 2u);
        EXPECT_EQ(readFile(store.metadataPath()), metadata) << c.what;
    }
    EXPECT_EQ(readFile(takes / "short.wav").size(), 180u);

    const struct {
        std::string metadata;
        std::string prefix;
    } failures[] = {
        {R"({"schema":"quillmere.foley-source-takes","version":2,"takes":[]})",
         "Foley source metadata has an unsupported or invalid format"},
        {R"({"schema":"quillmere.foley-source-takes","takes":[{"handle":"1"}]})",
         "Could not recover Foley source metadata: [json.exception.type_error.302]"},
        {"{", "Could not recover Foley source metadata: [json.exception.parse_error"},
    };
    for (const auto& f : failures) {
        writeFile(store.metadataPath(), f.metadata);
        error.clear();
        EXPECT_FALSE(store.load(records, error)) << f.metadata;
        EXPECT_EQ(error.rfind(f.prefix, 0), 0u) << error;
        EXPECT_TRUE(records.empty());
    }
}

TEST(AudioPreferences, SingleLinesOnTopOfTheDefaults) {
    TempFolder dir;
    const fs::path file = dir / "daw_native_devices.ini";
    const auto defaults = daw::AudioPreferences::kDefaults;
    using P = daw::AudioPreferences;
    const std::string letters128(128, 'r');
    const struct {
        std::string line;
        std::function<bool(const P&)> holds;
    } cases[] = {
        {"RecordingPreference3=0", [&](const P& p) { return p.RecordingPreference[3] == 40; }},
        {"RecordingPreference7=600000", [](const P& p) { return p.RecordingPreference[7] == 600000; }},
        {"RecordingPreference7=600001", [](const P& p) { return p.RecordingPreference[7] == 5000; }},
        {"RecordingPreference2=inf", [](const P& p) { return p.RecordingPreference[2] == 30; }},
        {"RecordingPreference2=nan", [](const P& p) { return p.RecordingPreference[2] == 30; }},
        {"RecordingPreference2=abc", [](const P& p) { return p.RecordingPreference[2] == 30; }},
        {"RecordingPreference1=250ms", [](const P& p) { return p.RecordingPreference[1] == 250; }},
        {"RecordingPreference8=5", [&](const P& p) { return p.RecordingPreference == defaults; }},
        {"LivestreamDelayMs=-5", [](const P& p) { return p.LivestreamDelayMs == 0; }},
        {"LivestreamDelayMs=20000", [](const P& p) { return p.LivestreamDelayMs == 10000; }},
        {"LivestreamDelayMs=abc", [](const P& p) { return p.LivestreamDelayMs == 0; }},
        {"LivestreamAudioFormat=OPUS", [](const P& p) { return p.LivestreamAudioFormat == "opus"; }},
        {"LivestreamAudioFormat=pcmFloat32", [](const P& p) { return p.LivestreamAudioFormat == "pcmFloat32"; }},
        {"LivestreamRoom=a/b", [](const P& p) { return p.LivestreamRoom.empty(); }},
        {"LivestreamRoom=a\\b", [](const P& p) { return p.LivestreamRoom.empty(); }},
        {"LivestreamRoom= lead", [](const P& p) { return p.LivestreamRoom.empty(); }},
        {"LivestreamRoom=..", [](const P& p) { return p.LivestreamRoom.empty(); }},
        {"LivestreamRoom=" + letters128 + "r", [](const P& p) { return p.LivestreamRoom.empty(); }},
        {"LivestreamRoom=" + letters128, [&](const P& p) { return p.LivestreamRoom == letters128; }},
        {"LivestreamUsername=Zoë", [](const P& p) { return p.LivestreamUsername == "Zoë"; }},
        {"OutputDeviceName=Out = 1", [](const P& p) { return p.OutputDeviceName == "Out = 1"; }},
        {"InputDeviceId=-1", [](const P& p) { return p.InputDeviceId == 4294967295u; }},
        {"InputDeviceId=99999999999", [](const P& p) { return p.InputDeviceId == 4294967295u; }},
        {"OutputChannel= -3x", [](const P& p) { return p.OutputChannel == -3; }},
        {"InputChannel =4", [](const P& p) { return p.InputChannel == 0; }},
    };
    for (const auto& c : cases) {
        writeFile(file, c.line + "\n");
        EXPECT_TRUE(c.holds(P::loadFrom(file))) << c.line;
    }
    const P none = P::loadFrom(dir / "missing.ini");
    EXPECT_EQ(none.RecordingPreference, defaults);
    EXPECT_EQ(none.LivestreamAudioFormat, "opus");
}

TEST(AudioPreferences, SavesExactLinesAndReadsThemBackWithEitherLineEnd) {
    TempFolder dir;
    const fs::path file = dir / "daw_native_devices.ini";
    daw::AudioPreferences p;
    p.InputDeviceName = "Mic\r\nRecordingPreference0=1\0x";
    p.InputDeviceName += std::string("\0tail", 5);
    p.OutputDeviceName = "Speakers (USB)";
    p.OutputDeviceId = 7;
    p.OutputChannel = 2;
    p.LivestreamRoom = "room";
    p.RecordingPreference = {1000, 0.5, 30, 40, 3, 2, 0.00001, 600000};
    std::string error;
    ASSERT_TRUE(p.saveTo(file, &error)) << error;
    const std::string expected =
        "InputDeviceName=MicRecordingPreference0=1tail\nInputDeviceId=0\nInputChannel=0\n"
        "OutputDeviceName=Speakers (USB)\nOutputDeviceId=7\nOutputChannel=2\nLivestreamUsername=\n"
        "LivestreamRoom=room\nLivestreamDelayMs=0\nLivestreamAudioFormat=opus\nRecordingPreference0=1000\n"
        "RecordingPreference1=0.5\nRecordingPreference2=30\nRecordingPreference3=40\nRecordingPreference4=3\n"
        "RecordingPreference5=2\nRecordingPreference6=1e-05\nRecordingPreference7=600000\n";
    EXPECT_EQ(readFile(file), expected);

    std::string crlf;
    for (char c : expected) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    writeFile(file, crlf);
    const auto back = daw::AudioPreferences::loadFrom(file);
    EXPECT_EQ(back.InputDeviceName, "MicRecordingPreference0=1tail");
    EXPECT_EQ(back.OutputDeviceName, "Speakers (USB)");
    EXPECT_EQ(back.OutputChannel, 2);
    EXPECT_EQ(back.LivestreamRoom, "room");
    EXPECT_EQ(back.RecordingPreference, p.RecordingPreference);

    setDataDirOverride(dir / "data");
    ASSERT_TRUE(p.save(&error)) << error;
    EXPECT_EQ(readFile(dir / "data" / "daw_native_devices.ini"), expected);
    EXPECT_EQ(daw::AudioPreferences::load().OutputDeviceId, 7u);
    setDataDirOverride({});

    EXPECT_FALSE(p.saveTo(dir / "no" / "such.ini", &error));
    EXPECT_EQ(error.rfind("Could not open for writing " + (dir / "no" / "such.ini").string(), 0), 0u);
}

}  // namespace
