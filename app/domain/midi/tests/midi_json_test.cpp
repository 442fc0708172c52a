#include "midi/freeze_options.h"
#include "midi/midi_model.h"

#include <gtest/gtest.h>

using namespace qm::midi;

namespace {

MidiProjectPtr decodeOk(const std::string& text) {
    auto r = MidiProject::decode(text);
    EXPECT_TRUE(r.ok()) << text << " " << r.error.value_or("");
    return r.project;
}

std::string roundTrip(const std::string& text) { return decodeOk(text)->encode(); }

const char* kEmpty = R"({"tempoMap":[[0,120.0,0]],"meterMap":[[1,4,4]],"markers":[],"midiTracks":[],"midiClips":[],"nextId":1})";

}  // namespace

TEST(MidiJson, EmptyProjectAndEngineBarBase) {
    EXPECT_EQ(MidiProject::empty()->encode(), kEmpty);
    const std::string engine = documentToEngineJson(kEmpty);
    EXPECT_NE(engine.find(R"("meterMap":[[0,4,4]])"), std::string::npos);
    EXPECT_EQ(engineToDocumentJson(engine), kEmpty);
    EXPECT_EQ(roundTrip(kEmpty), kEmpty);
}

TEST(MidiJson, FrozenTrackTravelsMuteInItsFreezeRecord) {
    MidiTrack t(4, "Keys");
    t.freeze = MidiFreeze{7, 1.5, false, "abc", {}, "", {}};
    auto p = MidiProject::empty()->copyWith([&](MidiProject& m) {
        m.tracks = {std::make_shared<const MidiTrack>(t)};
        m.nextId = 5;
    });
    const std::string text = p->encode();
    EXPECT_NE(text.find(R"("mute":true)"), std::string::npos);
    EXPECT_NE(text.find(R"("ux":{"t":{"4":{"f":{"a":7,"s":1.5,"m":false,"h":"abc"}}}})"), std::string::npos) << text;
    auto back = decodeOk(text);
    EXPECT_FALSE(back->tracks[0]->mute);
    ASSERT_TRUE(back->tracks[0]->freeze);
    EXPECT_EQ(back->encode(), text);
    // Without a freeze record "mute" true reads muted.
    auto muted = decodeOk(R"({"midiTracks":[{"id":1,"name":"a","mute":true}]})");
    EXPECT_TRUE(muted->tracks[0]->mute);
}

TEST(MidiJson, NotesAreReadTolerantly) {
    auto p = decodeOk(R"({"midiClips":[{"id":1,"track":1,"len":960,"notes":[
        [1,0,10,60,100,0,0,0],
        [2,0,10,60,100,0,0],
        [3,5,-5,200,100,0,0,0,0,3],
        [10,6,10,"x",100,0,0,0,9]]}],"nextId":3})");
    const auto& notes = p->clips[0]->notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].userTag, 0);
    EXPECT_EQ(notes[0].padRow, 0);
    EXPECT_EQ(notes[1].pitch, 127);
    EXPECT_EQ(notes[1].lenTick, 0);
    EXPECT_EQ(notes[2].pitch, 60);
    EXPECT_EQ(p->nextId, 11);
    const std::string text = p->encode();
    EXPECT_NE(text.find("[1,0,10,60,100,0,0,0,0]"), std::string::npos);
    EXPECT_NE(text.find("[3,5,0,127,100,0,0,0,0,3]"), std::string::npos);
    EXPECT_EQ(roundTrip(text), text);
}

TEST(MidiJson, SysexTexts) {
    struct Case {
        const char* hex;
        std::vector<std::uint8_t> bytes;  // empty: skipped
    } cases[] = {{"F0F7", {0xF0, 0xF7}}, {"f04310f7", {0xF0, 0x43, 0x10, 0xF7}}, {"F04310", {}},
                 {"F080F7", {}},        {"F0431", {}},                        {"F0", {}},  {"F0G0F7", {}}};
    for (const auto& c : cases) {
        auto s = MidiSysex::fromJson(nlohmann::json::array({5, c.hex}));
        if (c.bytes.empty()) {
            EXPECT_FALSE(s) << c.hex;
        } else {
            ASSERT_TRUE(s) << c.hex;
            EXPECT_EQ(s->bytes, c.bytes);
        }
    }
    const MidiSysex sx{0, {0xF0, 0x43, 0x10, 0xF7}};
    EXPECT_EQ(sx.toJson().dump(), R"([0,"F04310F7"])");
}

TEST(MidiJson, LocatorsTracksAndPrograms) {
    auto p = decodeOk(R"({"midiTracks":[{"id":1,"name":"a"},{"id":2,"name":"b","prog":"x","vs":1}],
        "ux":{"lc":[[5,10],[3,-20],[10,5],[0,5],[2.7,100.9]]}})");
    EXPECT_EQ(p->tracks[0]->program, -1);
    EXPECT_EQ(p->tracks[1]->program, 0);
    const std::map<int, std::int64_t> expected{{2, 100}, {3, 0}, {5, 10}};
    EXPECT_EQ(p->locators, expected);
    EXPECT_NE(p->encode().find(R"("lc":[[2,100],[3,0],[5,10]])"), std::string::npos);
}

TEST(MidiJson, DecodeFailures) {
    EXPECT_FALSE(MidiProject::decode("[]").ok());
    EXPECT_FALSE(MidiProject::decode("[]").error);
    EXPECT_FALSE(MidiProject::decode(R"({"midiTracks":[)").ok());
    for (const char* bad : {R"({"midiTracks":{}})", R"({"midiTracks":[{"id":1,"name":5}]})",
                            R"({"midiClips":[{"id":1,"notes":3}]})", R"({"ux":{"g":{}}})",
                            R"({"ux":{"g":[{"n":"x","t":5,"v":[1]}]}})", R"({"ux":{"a":[{"s":"x","i":1,"n":2}]}})",
                            R"({"midiTracks":[{"id":1,"name":"a"}],"ux":{"t":{"1":{"f":{"h":3}}}}})"}) {
        auto r = MidiProject::decode(bad);
        EXPECT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error) << bad;
    }
    // Null counts as missing; an extra key is ignored.
    EXPECT_EQ(roundTrip(R"({"midiTracks":null,"stripFx":{"x":1}})"), kEmpty);
}

TEST(MidiJson, LegacyEffects) {
    struct Case {
        const char* in;
        const char* out;  // "" = dropped
    } cases[] = {
        {"arp:down:8", R"({"t":"arp","pattern":1,"rate":120,"gate":100})"},
        {"arp", R"({"t":"arp","pattern":0,"rate":240,"gate":100})"},
        {"chord:sus2", ""},
        {"chord:power", R"({"t":"harmonize","i1":7,"i2":12})"},
        {"repeat:20", R"({"t":"repeat","parts":8,"gate":100,"decay":100})"},
        {"scale:2:dorian", R"({"t":"scale","root":2,"mode":2})"},
        {"wobble:3", ""},
        {R"({"t":"x"})", R"({"t":"x"})"},
    };
    for (const auto& c : cases) {
        const auto out = legacyMidiFxToJson(c.in);
        if (*c.out == 0) {
            EXPECT_TRUE(out.empty()) << c.in;
        } else {
            ASSERT_EQ(out.size(), 1u) << c.in;
            EXPECT_EQ(out[0], c.out);
        }
    }
}

TEST(MidiJson, SideRecords) {
    auto r = ExternalReturn::fromJson(nlohmann::json::parse(R"({"e":1})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->enabled && r->monitor && r->record);
    EXPECT_EQ(r->left, 0);
    EXPECT_EQ(r->right, 1);
    EXPECT_EQ(r->trackIndex, -1);
    EXPECT_FALSE(ExternalReturn::fromJson(nlohmann::json::parse(R"({"e":true})"))->enabled);
    auto c = ExternalReturn::fromJson(nlohmann::json::parse(R"({"g":-100,"lat":5000,"l":300,"m":0})"));
    EXPECT_EQ(c->gainDb, -60.0);
    EXPECT_EQ(c->latencyMs, 2000.0);
    EXPECT_EQ(c->left, 255);
    EXPECT_FALSE(c->monitor);

    auto lane = ParamLane::fromJson(nlohmann::json::parse(R"({"s":"v","i":3,"p":[[960,1.5],[0,-1],[5]]})"));
    ASSERT_TRUE(lane);
    EXPECT_EQ(lane->points, (std::vector<std::pair<std::int64_t, double>>{{0, 0.0}, {960, 1.0}}));
    EXPECT_FALSE(ParamLane::fromJson(nlohmann::json::parse(R"({"s":"v","i":"3"})")));

    auto pad = DrumPad::fromJson(nlohmann::json::parse(R"({"n":130,"f":"k.wav","c":9})"));
    EXPECT_EQ(pad->note, 127);
    EXPECT_EQ(pad->choke, 8);
    EXPECT_FALSE(DrumPad::fromJson(nlohmann::json::parse(R"({"n":"1","f":"k.wav"})")));

    std::vector<MidiSysex> events(13, MidiSysex{0, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}});
    const std::string summary = sysexSummary(events);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 13);
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "@0: 10 bytes  F0 01 02 03 04 05 06 07 ...");
    EXPECT_NE(summary.find("\n+ 1 more\nSent only to an external MIDI output."), std::string::npos);
    EXPECT_EQ(sysexSummary({}), "Sent only to an external MIDI output.");
}

TEST(MidiJson, FullDocumentRoundTripsByteExact) {
    const std::string text =
        R"({"tempoMap":[[0,96.5,1],[3840,140.0,0]],"meterMap":[[1,3,4],[5,7,8]],"markers":[[0,"Intro",-16777216]],)"
        R"("midiTracks":[{"id":1,"name":"Drums","slot":"vst3","slotId":"s1","ch":9,"mute":false,"solo":true,"arm":false,)"
        R"("slotPath":"/p.vst3","slotState":"QUJD","prog":5,"bankMsb":0,"bankLsb":2,"fx":["{\"t\":\"x\"}"],"vol":0.5,"pan":-0.25,"mon":false}],)"
        R"("midiClips":[{"id":2,"track":1,"start":960,"len":3840,"base":1,"loop":1920,"off":10,"colour":255,"take":4,"alias":3,)"
        R"("mute":true,"vs":90,"vo":-3,"notes":[[1,0,240,36,100,64,9,6,37,2]],"ccLanes":[{"cc":128,"ev":[[0,2,0,0,8192]]}],)"
        R"("sysex":[[0,"F07E7F0901F7"]]}],"nextId":9,"ux":{"t":{"1":{"c":-65536}},"c":{"2":{"n":"Beat"}},"l":[0,3840,1],)"
        R"("g":[{"n":"G","t":[0,10],"v":[1,-1],"s":240}],"p":[{"n":36,"f":"k.wav","g":-3.5,"t":1.0,"c":1}],)"
        R"("a":[{"s":"s1","i":4,"n":"Cutoff","p":[[0,0.25]]}],"lc":[[1,960]],"tl":{"7":{"x":1}},"ct":[[0,1920,2,"min",0]],)"
        R"("xr":{"e":1,"m":0,"r":1,"l":2,"rt":3,"g":-6.0,"lat":12.5,"t":1},"gt":{"s":1},)"
        R"("sq":{"d":[[36,"Kick"],[38,"Snare"],[37,"Rim"],[39,"Clap"],[42,"Closed hat"],[46,"Open hat"],[44,"Pedal hat"],)"
        R"([43,"Low tom"],[47,"Tom"],[50,"High tom"],[49,"Crash"],[51,"Ride"],[56,"Cowbell"],[70,"Shaker"],[54,"Tambourine"],)"
        R"([75,"Claves"]],"l":[{"i":1,"n":"P","s":16,"t":240,"h":[[0,0,100],[1,4,90,5,2]]}],"x":2}}})";
    EXPECT_EQ(roundTrip(text), text);
}

TEST(MidiProjectRecords, DefaultsColoursAndFreezeOptions) {
    const auto p = MidiProject::empty();
    EXPECT_EQ(p->nextId, 1);
    EXPECT_TRUE(p->stepSeq.isDefault());
    EXPECT_FALSE(p->externalReturn.enabled);
    std::vector<MidiTrackPtr> tracks;
    for (int i = 1; i <= 9; ++i) tracks.push_back(std::make_shared<const MidiTrack>(i, "t"));
    tracks.push_back(std::make_shared<const MidiTrack>(2, "dup"));
    const auto q = p->copyWith([&](MidiProject& m) {
        m.tracks = tracks;
        m.loop = MidiLoop{0, 960, true};
    });
    EXPECT_EQ(q->trackColourArgb(*tracks[8]), kTrackPalette[0]);
    EXPECT_EQ(q->trackColourArgb(*tracks[9]), kTrackPalette[1]);
    EXPECT_EQ(q->trackById(2)->name, "t");
    EXPECT_EQ(q->trackColourArgb(MidiTrack(77, "x")), kTrackPalette[0]);
    EXPECT_EQ(q->time, p->time);  // unchanged sub-records are shared
    const MidiNote n{1, 0, 1, 60, 100, 0, 0, 7, 0, 0};
    EXPECT_EQ(n.withMuted(false).flags, 6);
    EXPECT_EQ(q->copyWith([](MidiProject& m) { m.loop.reset(); })->encode().find("\"l\""), std::string::npos);
    const FreezeOptions f;
    EXPECT_EQ(name(f.tail), "auto");
    EXPECT_EQ(f.tailSeconds, 2.0);
    const auto bad = p->copyWith([](MidiProject& m) { m.tracks = {std::make_shared<const MidiTrack>(1, "a\xff")}; });
    EXPECT_NE(bad->encode().find("\"name\":\"a\xef\xbf\xbd\""), std::string::npos);
    EXPECT_EQ(name(f.point), "asPlayed");
    EXPECT_TRUE(f.useCache);
}
