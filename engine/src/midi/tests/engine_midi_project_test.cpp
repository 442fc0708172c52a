#include "midi/engine_midi_project.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;

EngineMidiProject read(const std::string& text) {
    EngineMidiProject p;
    std::string error;
    EXPECT_TRUE(EngineMidiProject::fromJson(text, p, error)) << text;
    return p;
}

TEST(EngineMidiProject, EmptyProjectWritesExactText) {
    EXPECT_EQ(EngineMidiProject::toJson(EngineMidiProject()),
              R"({"markers":[],"meterMap":[[0,4,4]],"midiClips":[],"midiTracks":[],"nextId":1,"tempoMap":[[0,120.0,0]]})");
    EXPECT_EQ(EngineMidiProject::toJson(read("{}")), EngineMidiProject::toJson(EngineMidiProject()));
}

TEST(EngineMidiProject, RefusedTextsLeaveProjectUntouched) {
    EngineMidiProject p = read(R"({"midiTracks":[{"id":7,"name":"Keys"}],"nextId":30})");
    const std::string before = EngineMidiProject::toJson(p);
    for (const char* text : {"", "[]", "[1,2]", "42", "\"text\"", "not json", "{\"a\":"}) {
        std::string error;
        EXPECT_FALSE(EngineMidiProject::fromJson(text, p, error)) << text;
        EXPECT_EQ(error, "not a JSON object") << text;
        EXPECT_EQ(EngineMidiProject::toJson(p), before) << text;
    }
}

TEST(EngineMidiProject, MalformedTrackFieldsRaiseTypeErrors) {
    for (const char* text : {R"({"midiTracks":[{"name":5}]})", R"({"midiTracks":[{"slotId":[]}]})",
                             R"({"midiTracks":[{"mute":1}]})", R"({"midiTracks":[{"arm":"yes"}]})"}) {
        EngineMidiProject p;
        std::string error;
        EXPECT_THROW(EngineMidiProject::fromJson(text, p, error), json::type_error) << text;
    }
}

TEST(EngineMidiProject, TrackFieldsClampAndRoundTrip) {
    const auto p = read(R"({"midiTracks":[
        {"id":1,"name":"A","slot":"VST3","ch":20,"vol":9,"pan":-3,"mon":0,"fx":["transpose:2",4,"{\"t\":\"arp\"}"]},
        {"id":2,"name":"B","slot":"vst3","vol":"loud","pan":0.25,"mon":false,"prog":5,"bankLsb":0,"slotPath":7},
        {"id":3,"name":"C","slot":"ext","vol":0.8}]})");
    ASSERT_EQ(p.tracks.size(), 3u);
    EXPECT_EQ(p.tracks[0].slotKind, InstrumentSlotKind::builtin);
    EXPECT_EQ(p.tracks[0].channel, 20);
    EXPECT_EQ(p.tracks[0].volume, 4.0f);
    EXPECT_EQ(p.tracks[0].pan, -1.0f);
    EXPECT_TRUE(p.tracks[0].monitor);
    EXPECT_EQ(p.tracks[0].fx, (std::vector<std::string>{"transpose:2", "{\"t\":\"arp\"}"}));
    EXPECT_EQ(p.tracks[1].volume, 1.0f);
    EXPECT_FALSE(p.tracks[1].monitor);
    EXPECT_TRUE(p.tracks[1].slotPath.empty());

    const json out = json::parse(EngineMidiProject::toJson(p));
    const auto& t = out["midiTracks"];
    EXPECT_EQ(t[0].dump(),
              R"({"arm":false,"ch":20,"fx":["transpose:2","{\"t\":\"arp\"}"],"id":1,"mute":false,"name":"A","pan":-1.0,"slot":"builtin","slotId":"","solo":false,"vol":4.0})");
    EXPECT_EQ(t[1].dump(),
              R"({"arm":false,"bankLsb":0,"ch":0,"id":2,"mon":false,"mute":false,"name":"B","pan":0.25,"prog":5,"slot":"vst3","slotId":"","solo":false})");
    // The stored single-precision volume is written widened, not re-rounded.
    EXPECT_NE(EngineMidiProject::toJson(p).find("\"vol\":0.800000011920929"), std::string::npos);
    EXPECT_EQ(EngineMidiProject::toJson(read(EngineMidiProject::toJson(p))), EngineMidiProject::toJson(p));
}

TEST(EngineMidiProject, NotesClampSortAndRoundTrip) {
    struct Case {
        const char* note;
        const char* written;  // "" when the note is skipped
    };
    const Case cases[] = {
        {"[1,0,-5,200,300,0,20,0]", "[1,0,0,127,127,0,15,0,0]"},
        {"[1,0,10,60,100,0,0,0,0,0]", "[1,0,10,60,100,0,0,0,0]"},
        {"[1,0,10,60,100,0,0,0,999,40]", "[1,0,10,60,100,0,0,0,255,16]"},
        {"[1,-2.5,10,60.5,100,0,0,0]", "[1,-3,10,61,100,0,0,0,0]"},
        {"[1,0,10,\"x\",null,0,0,0]", "[1,0,10,60,100,0,0,0,0]"},
        {"[1,0,10,60,100,0,0]", ""},
        {"{\"id\":1}", ""},
    };
    for (const auto& c : cases) {
        const auto p = read(std::string(R"({"midiClips":[{"id":50,"notes":[)") + c.note + "]}]}");
        const json out = json::parse(EngineMidiProject::toJson(p));
        const auto& notes = out["midiClips"][0]["notes"];
        if (*c.written == 0)
            EXPECT_TRUE(notes.empty()) << c.note;
        else
            EXPECT_EQ(notes.size() == 1 ? notes[0].dump() : notes.dump(), c.written) << c.note;
    }
    const auto sorted = read(R"({"midiClips":[{"notes":[[1,480,1,60,1,0,0,0],[2,0,1,60,1,0,0,0],[3,480,1,60,1,0,0,0]]}]})");
    ASSERT_EQ(sorted.clips[0].notes.size(), 3u);
    EXPECT_EQ(sorted.clips[0].notes[0].id, 2u);
    EXPECT_EQ(sorted.clips[0].notes[1].id, 1u);
    EXPECT_EQ(sorted.clips[0].notes[2].id, 3u);
}

TEST(EngineMidiProject, SysexHexIsCheckedAndWrittenUpperCase) {
    const std::string tooLong = "F0" + std::string(8190, '0') + "F7";
    const std::pair<std::string, bool> cases[] = {
        {"\"F07E7F0901F7\"", true}, {"\"f07e7f0901f7\"", true}, {"\"F0F7\"", true},
        {"\"F07E8F0901F7\"", false}, {"\"F07E7F0901F\"", false}, {"\"F07\"", false},
        {"\"007E7F0901F7\"", false}, {"\"F0G0F7\"", false}, {"\"" + tooLong + "\"", false}, {"12", false},
    };
    for (const auto& [hex, kept] : cases) {
        const auto p = read(R"({"midiClips":[{"sysex":[[5,)" + hex + "]]}]}");
        ASSERT_EQ(p.clips[0].sysex.size(), kept ? 1u : 0u) << hex;
        if (!kept) continue;
        const json out = json::parse(EngineMidiProject::toJson(p));
        std::string upper = hex.substr(1, hex.size() - 2);
        for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(out["midiClips"][0]["sysex"][0], json::array({5, upper})) << hex;
    }
}

TEST(EngineMidiProject, ControllerLanesClampAndKeepEmptyLanes) {
    const auto p = read(R"({"midiClips":[{"ccLanes":[
        {"cc":300,"ev":[[10,9,16,300,70000],[1,2]]},
        {"cc":7,"ev":[]},
        {"cc":1}]}]})");
    ASSERT_EQ(p.clips[0].ccLanes.size(), 2u);
    const json out = json::parse(EngineMidiProject::toJson(p));
    EXPECT_EQ(out["midiClips"][0]["ccLanes"].dump(), R"([{"cc":255,"ev":[[10,7,15,255,65535]]},{"cc":7,"ev":[]}])");
}

TEST(EngineMidiProject, NextIdIsAboveEveryId) {
    struct Case {
        const char* doc;
        uint64_t nextId;
    };
    const Case cases[] = {
        {R"({"nextId":5,"midiClips":[{"id":2,"notes":[[9,0,1,60,1,0,0,0]]}]})", 10},
        {R"({"nextId":50,"midiTracks":[{"id":9}]})", 50},
        {R"({})", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.doc).nextId, c.nextId) << c.doc;

    // Ids above the signed range survive as the same unsigned numbers.
    const auto big = read(R"({"midiTracks":[{"id":9223372036854775808}],
        "midiClips":[{"id":9223372036854775809,"track":9223372036854775808,"take":18446744073709551614,
                      "notes":[[9223372036854775810,0,1,60,1,0,0,0]]}]})");
    EXPECT_EQ(big.nextId, 9223372036854775811ull);
    const std::string text = EngineMidiProject::toJson(big);
    for (const char* part : {R"("id":9223372036854775808)", R"("take":18446744073709551614)",
                             "[9223372036854775810,0,1,60,1,0,0,0,0]", R"("nextId":9223372036854775811)"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(EngineMidiProject, TimeMapsMarkersClipFieldsAndUx) {
    const auto p = read(R"({"tempoMap":{"a":1},"meterMap":[[0,7,5],[4,3]],
        "markers":[[960,"Verse",4278190080],[0,5],[0,"Intro"]],
        "midiClips":[{"id":1,"base":1,"vs":999,"vo":-500,"mute":1,"loop":4,"alias":3,"colour":16}],
        "ux":{"l":[0,3840,true],"name":"é"}})");
    ASSERT_EQ(p.tempoPoints.size(), 1u);
    EXPECT_EQ(p.tempoPoints[0].bpm, 120.0);
    ASSERT_EQ(p.meterPoints.size(), 1u);
    EXPECT_EQ(p.meterPoints[0].numerator, 7);
    EXPECT_EQ(p.meterPoints[0].denominator, 4);
    ASSERT_EQ(p.markers.size(), 2u);
    EXPECT_EQ(p.markers[0].colour, 4278190080u);
    EXPECT_EQ(p.markers[1].name, "Intro");
    EXPECT_EQ(p.uxJson, R"({"l":[0,3840,true],"name":"é"})");
    const json clip = json::parse(EngineMidiProject::toJson(p))["midiClips"][0];
    EXPECT_EQ(clip.dump(),
              R"({"alias":3,"base":1,"colour":16,"id":1,"len":0,"loop":4,"notes":[],"start":0,"track":0,"vo":-127,"vs":400})");

    const auto ramp = read(R"({"tempoMap":[[0,90,true],[960,"x"],[1920,60,1]]})");
    ASSERT_EQ(ramp.tempoPoints.size(), 2u);
    EXPECT_FALSE(ramp.tempoPoints[0].ramp);
    EXPECT_TRUE(ramp.tempoPoints[1].ramp);

    EngineMidiProject badUx;
    badUx.uxJson = "[1]";
    EXPECT_EQ(EngineMidiProject::toJson(badUx).find("ux"), std::string::npos);
    EngineMidiProject badText;
    badText.markers.push_back({0, "\xff", 0});
    EXPECT_THROW(EngineMidiProject::toJson(badText), json::type_error);
}

}  // namespace
