#include "storage/project_document.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace {

daw::ProjectSnapshot withOneTrack() {
    daw::ProjectSnapshot s = daw::defaultSessionSettings();
    s.tracks.emplace_back();
    return s;
}

daw::ProjectSnapshot read(const json& document) {
    daw::ProjectSnapshot s = daw::defaultSessionSettings();
    daw::readProjectDocument(document, s);
    return s;
}

TEST(ProjectDocument, FormatVersionRisesOnlyForContentOlderReadersCannotKeep) {
    struct Case {
        const char* what;
        std::string midiJson;
        bool trackGenerator;
        bool clipGenerator;
        int expected;
    };
    const std::string emptyMidi =
        R"({"midiClips":[],"midiTracks":[],"markers":[],"tempoMap":[[0,120]],"meterMap":[[0,4,4]],"other":1})";
    const Case cases[] = {
        {"plain", "", false, false, 2},
        {"default MIDI project", emptyMidi, false, false, 2},
        {"MIDI marker", R"({"markers":[{"t":1}]})", false, false, 3},
        {"tempo 121", R"({"tempoMap":[[0,121]],"meterMap":[[0,4,4]]})", false, false, 3},
        {"3/4 meter", R"({"meterMap":[[0,3,4]]})", false, false, 3},
        {"ux state", R"({"ux":{"zoom":2}})", false, false, 3},
        {"MIDI text that does not parse", "{broken", false, false, 2},
        {"track generator", "", true, false, 3},
        {"generated clip", "", false, true, 3},
    };
    for (const auto& c : cases) {
        daw::ProjectSnapshot s = withOneTrack();
        s.midiJson = c.midiJson;
        s.tracks[0].hasGenerator = c.trackGenerator;
        if (c.clipGenerator) {
            s.tracks[0].clips.emplace_back();
            s.tracks[0].clips[0].generator = std::make_shared<daw::GeneratorProvenance>();
        }
        const json doc = daw::buildProjectDocument(s);
        EXPECT_EQ(doc.at("formatVersion"), c.expected) << c.what;
        EXPECT_EQ(doc.contains("midi"), c.expected == 3 && !c.midiJson.empty()) << c.what;
    }
}

TEST(ProjectDocument, RoundTripKeepsEveryListAndWritesTheEnginesJsonStyle) {
    daw::ProjectSnapshot s = daw::defaultSessionSettings();
    s.audioTitle = "Séance";
    s.tracks.resize(2);
    s.tracks[0].name = "Voice";
    s.tracks[0].gainLinear = 0.8f;
    s.tracks[0].fxChain.push_back({"/usr/lib/vst3/a.vst3", false, "Warm", true, std::string("\0\x01\xfe", 3)});
    daw::ProjectClip clip;
    clip.id = 7;
    clip.sourcePath = "takes/a.wav";
    clip.duration = 2.5;
    clip.volumeEnvelope = {{0.0, 0.0f}, {2.0, -6.0f}};
    clip.transcriptWords = {{0.1, 0.4, "hallo", 0.9f}};
    s.tracks[0].clips.push_back(clip);
    s.tracks[1].volumeAutomation = {{1.0, 0.1}};
    s.busStrips.resize(1);
    s.busStrips[0].name = "Bus";
    s.midiStrips.resize(1);
    s.midiStripOwners = {0, 42};
    s.buses = {"A"};
    s.fillRoomTone = {0.5f, -1.25f};
    s.voiceRackJson = R"({"slots":[1,2]})";

    const json doc = daw::buildProjectDocument(s);
    const std::string text = daw::dumpDocument(doc);
    EXPECT_EQ(text.substr(0, 24), "{\n  \"ambienceName\": \"\",\n");
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"Séance\""), std::string::npos);
    EXPECT_NE(text.find("\"gainLinear\": 0.800000011920929"), std::string::npos);
    EXPECT_EQ(doc.at("tracks").size(), 2u);
    EXPECT_EQ(doc.at("busFx").size(), 1u);
    EXPECT_EQ(doc.at("midiStripFx").size(), 1u);

    const daw::ProjectSnapshot back = read(json::parse(text));
    ASSERT_EQ(back.tracks.size(), 2u);
    ASSERT_EQ(back.busStrips.size(), 1u);
    ASSERT_EQ(back.midiStrips.size(), 1u);
    EXPECT_EQ(back.busStrips[0].name, "Bus");
    EXPECT_EQ(back.audioTitle, "Séance");
    EXPECT_EQ(back.tracks[0].gainLinear, 0.8f);
    EXPECT_EQ(back.tracks[0].fxChain[0].state, std::string("\0\x01\xfe", 3));
    EXPECT_FALSE(back.tracks[0].fxChain[0].enabled);
    EXPECT_EQ(back.tracks[0].clips[0].volumeEnvelope[1].v, -6.0f);
    EXPECT_EQ(back.tracks[0].clips[0].transcriptWords[0].w, "hallo");
    EXPECT_EQ(back.tracks[1].volumeAutomation[0].v, 0.1);
    EXPECT_EQ(back.midiStripOwners, (std::vector<std::uint64_t>{0, 42}));
    EXPECT_EQ(back.fillRoomTone, s.fillRoomTone);
    EXPECT_EQ(back.voiceRackJson, R"({"slots":[1,2]})");
    EXPECT_EQ(daw::buildProjectDocument(back), doc);
}

TEST(ProjectDocument, LenientFieldsReadByTheirRules) {
    const json doc = json::parse(R"({
      "tracks": [
        {"heightPx": 50, "masterVoiceParams": [1, 2, 3],
         "generator": {"seed": -5, "quality": 0.4, "macros": {"2": 0.7, "9": 1, "x": 1}}},
        {"heightPx": 999, "masterVoiceParams": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,
          26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,
          62,63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79], "generator": {"seed": 5e12}},
        {"clips": [{"transcriptWords": [{"s": 1}], "gain": true}]}
      ],
      "foleyPads": [{"synth": true}, {"mode": 2, "synth": true}],
      "midiStripOwners": [3, -1, 2.5],
      "fillRoomTone": "AAAAAAAAAAAA",
      "buses": ["a", 5, "b"]
    })");
    const daw::ProjectSnapshot s = read(doc);
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].heightPx, 136u);
    EXPECT_EQ(s.tracks[1].heightPx, 320u);
    EXPECT_EQ(s.tracks[2].heightPx, 136u);
    EXPECT_EQ(s.tracks[2].name, "Track");
    EXPECT_EQ(s.tracks[0].masterVoiceParams[2], 3.0f);
    EXPECT_EQ(s.tracks[0].masterVoiceParams[3], daw::ProjectTrack().masterVoiceParams[3]);
    EXPECT_EQ(s.tracks[1].masterVoiceParams[69], 69.0f);
    const auto& g = s.tracks[0].generator;
    EXPECT_TRUE(s.tracks[0].hasGenerator);
    EXPECT_EQ(g.seed, 0u);
    EXPECT_FALSE(g.quality);
    EXPECT_TRUE(g.macroSet[2]);
    EXPECT_FLOAT_EQ(g.macros[2], 0.7f);
    EXPECT_EQ(std::count(g.macroSet.begin(), g.macroSet.end(), true), 1);
    EXPECT_EQ(s.tracks[1].generator.seed, 4294967295u);
    EXPECT_EQ(s.tracks[2].clips[0].transcriptWords[0].w, "");
    EXPECT_EQ(s.tracks[2].clips[0].gain, 1.0f);  // f32 fields take booleans as 0 and 1
    EXPECT_EQ(s.foleyPads[0].mode, 1);
    EXPECT_EQ(s.foleyPads[1].mode, 2);
    EXPECT_EQ(s.midiStripOwners, (std::vector<std::uint64_t>{3, 0, 0}));
    EXPECT_EQ(s.fillRoomTone.size(), 2u);  // 9 decoded bytes
    EXPECT_EQ(s.buses, (std::vector<std::string>{"a", "b"}));
}

TEST(ProjectDocument, IllKindedMembersRaiseTheLibrarysErrors) {
    const struct {
        const char* document;
        int id;
    } cases[] = {
        {R"({"tracks": [{"clips": [{"transcriptWords": [{"w": 5}]}]}]})", 302},
        {R"({"tracks": [{"name": 3}]})", 302},
        {R"({"tracks": [{"clips": [{"timelineStart": true}]}]})", 302},
        {R"({"tracks": [7]})", 306},
        {R"({"tracks": {"a": 1}, "busFx": [{}]})", 308},
        {R"({"audioTitle": 1, "tracks": [{}]})", 302},
    };
    for (const auto& c : cases) {
        try {
            read(json::parse(c.document));
            ADD_FAILURE() << c.document;
        } catch (const json::exception& e) {
            EXPECT_EQ(e.id, c.id) << c.document << ": " << e.what();
        }
    }
}

TEST(ProjectDocument, ClipGeneratorKeepsAtMostOneHundredThousandMacroPoints) {
    json lane = json::array();
    for (int i = 0; i < 150000; ++i) lane.push_back(json{{"t", i}, {"id", 1}, {"v", 0.5}});
    const auto p = daw::readGeneratorProvenance(json{{"macroLane", lane}, {"quality", 1}, {"partial", "x"}});
    EXPECT_EQ(p->macroLane.size(), 100000u);
    EXPECT_TRUE(p->quality);
    EXPECT_FALSE(p->partial);
    EXPECT_EQ(p->renderedBy, "live");
}

// Stands in for the ambient generator's own codec of its instrument track: it keeps objects that
// have a "name" and refuses the others.
struct FakeAmbientCodec {
    FakeAmbientCodec() {
        daw::AmbientTrack::setCodec({
            [](const daw::AmbientTrackSettings& s) { return s.json; },
            [](const std::string& text, daw::AmbientTrackSettings& s, std::string& error) {
                const json j = json::parse(text, nullptr, false);
                if (!j.is_object() || !j.contains("name")) {
                    error = "instrument track JSON is not an object";
                    return false;
                }
                s.present = true;
                s.json = j.dump();
                return true;
            },
        });
    }
    ~FakeAmbientCodec() { daw::AmbientTrack::setCodec({}); }
};

TEST(ProjectDocument, InstrumentTrackGoesThroughTheGeneratorsCodec) {
    daw::ProjectSnapshot s = withOneTrack();
    s.instrumentTrack.present = true;
    s.instrumentTrack.json = R"({"name":"Drone","noteClips":[{"id":3}]})";
    EXPECT_THROW(daw::buildProjectDocument(s), std::runtime_error);  // never saved without it

    FakeAmbientCodec codec;
    const json doc = daw::buildProjectDocument(s);
    EXPECT_EQ(doc.at("instrumentTrack"), json::parse(s.instrumentTrack.json));
    const daw::ProjectSnapshot back = read(doc);
    EXPECT_TRUE(back.instrumentTrack.present);
    EXPECT_EQ(back.instrumentTrack.json, doc.at("instrumentTrack").dump());
    EXPECT_TRUE(back.instrumentTrack.readError.empty());

    // A track the codec refuses stays as the file had it, with the reason, and is saved back so.
    json refused = doc;
    refused["instrumentTrack"] = json{{"other", 1}, {"noteClips", json::array({1, 2})}};
    const daw::ProjectSnapshot kept = read(refused);
    EXPECT_TRUE(kept.instrumentTrack.present);
    EXPECT_EQ(kept.instrumentTrack.readError, "instrument track JSON is not an object");
    EXPECT_EQ(kept.tracks.size(), 1u);
    EXPECT_EQ(daw::buildProjectDocument(kept).at("instrumentTrack"), refused.at("instrumentTrack"));

    json absent = doc;
    absent.erase("instrumentTrack");
    EXPECT_FALSE(read(absent).instrumentTrack.present);
}

TEST(Base64, EncodesPaddedAndDecodesSkippingNoise) {
    const struct {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
    for (const auto& c : cases) {
        EXPECT_EQ(daw::base64Encode(c.bytes), c.text);
        EXPECT_EQ(daw::base64Decode(c.text), c.bytes);
    }
    EXPECT_EQ(daw::base64Decode("Zm9v\nYmFy"), "foobar");
    EXPECT_EQ(daw::base64Decode("Zm9v=YmFy"), "foo");
}

}  // namespace
