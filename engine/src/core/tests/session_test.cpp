#include "core/daw_engine.h"
#include "core/tests/engine_test_util.h"
#include "graph/rt_event_queue.h"
#include "base/qmlog.h"
#include "base/engine_config.h"

#include <gtest/gtest.h>

#include <map>

namespace daw {
namespace {

using test::regularTrack;
using test::regularTracks;
using test::trackNames;

struct ExpectedRow {
    const char* name;
    std::int32_t id;
    bool armed;
    bool monitoring;
    std::int32_t order;
    std::uint8_t input;
    bool ambience, foley, livestream;
};

const ExpectedRow kDefaultTracks[] = {
    {"Track 1", 1, true, false, 0, 0, false, false, false},
    {"Track 2", 2, false, false, 1, 0, false, false, false},
    {"Track 3", 3, false, false, 2, 0, false, false, false},
    {"FX", 4, false, true, 1000000, 0, false, true, false},
    {"Ambience", 5, false, false, 1000001, 0, true, false, false},
    {"Livestream", 6, false, true, 1000002, 1, false, false, true},
};

void expectDefaultSession(DawEngine& engine) {
    const auto snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->tracks.size(), std::size(kDefaultTracks));
    for (std::size_t i = 0; i < snap->tracks.size(); ++i) {
        const auto& t = snap->tracks[i];
        const auto& x = kDefaultTracks[i];
        SCOPED_TRACE(x.name);
        EXPECT_EQ(t.name, x.name);
        EXPECT_EQ(t.id, x.id);
        EXPECT_EQ(t.armed, x.armed);
        EXPECT_EQ(t.monitoring, x.monitoring);
        EXPECT_EQ(t.order, x.order);
        EXPECT_EQ(t.inputKind, x.input);
        EXPECT_EQ(t.ambience, x.ambience);
        EXPECT_EQ(t.foley, x.foley);
        EXPECT_EQ(t.livestream, x.livestream);
        EXPECT_EQ(t.gain, 1.0f);
        EXPECT_EQ(t.busIndex, 0u);
        EXPECT_EQ(t.height, 136u);
        EXPECT_FALSE(t.muted || t.soloed || t.musicTrack || t.masterVoiceEnabled);
        EXPECT_EQ(t.masterVoiceParams.values, qm::MasterVoiceParams::defaults().values);
    }
    ASSERT_EQ(snap->buses.size(), 1u);
    EXPECT_EQ(snap->buses[0].name, "Master");
    EXPECT_EQ(snap->buses[0].id, 1);
    EXPECT_EQ(snap->buses[0].order, 1000003);
    EXPECT_TRUE(snap->midiStrips.empty());
    EXPECT_EQ(engine.selectedIndex(), 0u);
    EXPECT_EQ(engine.armedTrackIndex(), 0u);
}

TEST(Session, FreshEngineAndResetsGiveTheDefaultSessionWhileClipIdsKeepGrowing) {
    DawEngine engine;
    expectDefaultSession(engine);

    for (std::uint64_t expectedClipId = 1; expectedClipId <= 3; ++expectedClipId) {
        SCOPED_TRACE(expectedClipId);
        engine.addTrack("extra");
        engine.addBus("B");
        engine.insertClipFromBuffer(0, 7, 1.0, 2.0);
        ASSERT_EQ(engine.tracksSnapshot()->tracks[0].clips.at(0).id, expectedClipId);
        ASSERT_TRUE(engine.resetToEmptySession());
        expectDefaultSession(engine);
    }
}

TEST(Session, EnginesShareOneEventDrainAndLeaveIt) {
    const int before = RtEventDrain::userCount();
    {
        DawEngine live;
        EXPECT_EQ(RtEventDrain::userCount(), before + 1);
        {
            DawEngine offline(false);
            EXPECT_EQ(RtEventDrain::userCount(), before + 2);
            EXPECT_FALSE(test::startHeadless(offline));  // no device audio at all
        }
        EXPECT_EQ(RtEventDrain::userCount(), before + 1);
    }
    EXPECT_EQ(RtEventDrain::userCount(), before);
}

TEST(Session, StartConfigurationSetsTheCallInputAndTheLeanVoiceEncoder) {
    {
        DawEngine plain;
        EXPECT_EQ(plain.callInputChannel(), -1);
        EXPECT_EQ(plain.voiceEncoderSettings(), VoiceEncoderSettings{});
    }
    EngineConfig config;
    config.voice_lean = true;
    config.call_input = 900;
    DawEngine lean(true, config);
    EXPECT_EQ(lean.callInputChannel(), 255);
    const VoiceEncoderSettings s = lean.voiceEncoderSettings();
    EXPECT_TRUE(s.lean);
    EXPECT_EQ(s.profile, 1);
    EXPECT_EQ(s.application, 1);
    EXPECT_FALSE(s.fec);
    EXPECT_FALSE(s.dtx);
    EXPECT_EQ(s.frameMs, 20);
    EXPECT_EQ(leanVoiceEncoderSettings(0, 40).frameMs, 40);
    EXPECT_TRUE(leanVoiceEncoderSettings(0, 40).fec);
}

TEST(Session, ResetAndAdoptionAreRefusedWhileAudioRuns) {
    DawEngine engine;
    engine.addTrack("kept");
    ASSERT_TRUE(test::startHeadless(engine));
    EXPECT_FALSE(engine.resetToEmptySession());
    auto list = regularTracks(2);
    std::string error;
    EXPECT_FALSE(engine.adoptTrackList(std::move(list), &error));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(error.empty());
    engine.stop();
    EXPECT_EQ(engine.trackCount(), 7u);
    EXPECT_EQ(engine.tracksSnapshot()->tracks[3].name, "kept");
}

TEST(Session, AdoptionLimits) {
    struct Case {
        const char* name;
        std::vector<EngineAudioTrack> (*make)();
        bool adopted;
        std::size_t tracksAfter;
    };
    const Case cases[] = {
        {"two regular tracks gain FX, Ambience and Livestream", [] { return regularTracks(2); }, true, 5},
        {"nine regular tracks and three specials fill the table", [] { return regularTracks(9); }, true, 12},
        {"ten regular tracks need thirteen rows", [] { return regularTracks(10); }, false, 6},
        {"eleven regular tracks without ambience and foley", [] { return regularTracks(11); }, false, 6},
        {"two ambience tracks",
         [] {
             auto l = regularTracks(1);
             for (int i = 0; i < 2; ++i) {
                 l.push_back(regularTrack(10 + i, "Amb"));
                 l.back().ambience = true;
             }
             return l;
         },
         false, 6},
        {"only ambience and foley tracks",
         [] {
             std::vector<EngineAudioTrack> l;
             l.push_back(regularTrack(1, "A"));
             l.back().ambience = true;
             l.push_back(regularTrack(2, "F"));
             l.back().foley = true;
             return l;
         },
         false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DawEngine engine;
        auto list = c.make();
        std::string error;
        EXPECT_EQ(engine.adoptTrackList(std::move(list), &error), c.adopted) << error;
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(engine.trackCount(), c.tracksAfter);
        if (!c.adopted) {
            EXPECT_FALSE(error.empty());
        }
    }

    DawEngine engine;
    std::string error;
    EXPECT_FALSE(engine.adoptTrackList(regularTracks(10), &error));
    EXPECT_NE(error.find("at most 12"), std::string::npos) << error;
}

TEST(Session, AdoptionTakesIdsAfterTheLargestAndArmsAndSelectsARegularTrack) {
    DawEngine engine;
    std::vector<EngineAudioTrack> list;
    list.push_back(regularTrack(3, "A"));
    list.push_back(regularTrack(9, "B"));
    EngineClip clip;
    clip.id = 41;
    clip.duration = 1.0;
    list.back().clips.push_back(clip);
    ASSERT_TRUE(engine.adoptTrackList(std::move(list)));

    auto snap = engine.tracksSnapshot();
    EXPECT_EQ(trackNames(*snap), (std::vector<std::string>{"A", "B", "FX", "Ambience", "Livestream"}));
    EXPECT_EQ(snap->tracks[2].id, 10);
    EXPECT_EQ(snap->tracks[3].id, 11);
    EXPECT_EQ(snap->tracks[4].id, 12);
    EXPECT_TRUE(snap->tracks[0].armed);
    EXPECT_EQ(engine.armedTrackIndex(), 0u);
    EXPECT_EQ(engine.selectedIndex(), 0u);
    engine.insertClipFromBuffer(0, 1, 0.0, 1.0);
    EXPECT_EQ(engine.tracksSnapshot()->tracks[0].clips.at(0).id, 42u);

    // An armed regular track further down becomes the armed and selected one.
    std::vector<EngineAudioTrack> armedLater;
    armedLater.push_back(regularTrack(1, "A"));
    armedLater.push_back(regularTrack(2, "B"));
    armedLater.push_back(regularTrack(3, "C", true));
    ASSERT_TRUE(engine.adoptTrackList(std::move(armedLater)));
    EXPECT_EQ(engine.armedTrackIndex(), 2u);
    EXPECT_EQ(engine.selectedIndex(), 2u);
    EXPECT_FALSE(engine.tracksSnapshot()->tracks[0].armed);
}

TEST(Session, TargetIndices) {
    DawEngine engine;
    std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
    const std::pair<std::uint64_t, bool> cases[] = {{0, true},    {5, true},    {6, false},   {31, false},
                                                     {32, true},   {33, false},  {127, false}, {128, true},
                                                     {130, true},  {143, true},  {144, false}, {200, false}};
    for (const auto& [index, valid] : cases) EXPECT_EQ(engine.isValidTrackId(index), valid) << index;
}

TEST(Mixer, ClampsAndRefusals) {
    DawEngine engine;
    // Heights are clamped to 136..320.
    for (const auto& [asked, stored] : {std::pair<std::uint32_t, std::uint32_t>{90, 136}, {500, 320}, {200, 200}}) {
        engine.setTrackHeight(1, asked);
        EXPECT_EQ(engine.tracksSnapshot()->tracks[1].height, stored) << asked;
    }
    // Reserved names (any case), empty names and the special tracks' names are refused.
    const std::pair<const char*, const char*> names[] = {
        {"fx", "Track 1"}, {"MASTER", "Track 1"}, {"livestream", "Track 1"}, {"", "Track 1"}, {"FX chain", "FX chain"}};
    for (const auto& [asked, result] : names) {
        engine.setTrackName(0, asked);
        EXPECT_EQ(engine.tracksSnapshot()->tracks[0].name, result) << asked;
    }
    engine.setTrackName(3, "Renamed");
    EXPECT_EQ(engine.tracksSnapshot()->tracks[3].name, "FX");

    // Buses have no solo; strips do.
    engine.setTrackSoloed(32, true);
    for (const auto& t : engine.tracksSnapshot()->tracks) EXPECT_FALSE(t.soloed);
    engine.setTrackSoloed(130, true);
    engine.setTrackGain(130, 0.5f);
    {
        std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
        EXPECT_TRUE(engine.midiStrips()[2].soloed);
        EXPECT_EQ(engine.midiStrips()[2].gain, 0.5f);
    }
    engine.setTrackGain(33, 0.25f);  // no bus there
    EXPECT_EQ(engine.tracksSnapshot()->buses[0].gain, 1.0f);

    // FX and Ambience cannot be armed; Livestream can and becomes the armed index.
    engine.armTrack(3);
    engine.armTrack(4);
    EXPECT_FALSE(engine.tracksSnapshot()->tracks[3].armed);
    EXPECT_FALSE(engine.tracksSnapshot()->tracks[4].armed);
    engine.armTrack(5);
    EXPECT_TRUE(engine.tracksSnapshot()->tracks[5].armed);
    EXPECT_EQ(engine.armedTrackIndex(), 5u);

    // The generator input is refused while a take records; the input stays.
    engine.setTakeRecording(true);
    engine.setTrackInputSource(1, 2, 0);
    EXPECT_EQ(engine.tracksSnapshot()->tracks[1].inputKind, 0);
    engine.setTakeRecording(false);
    engine.setTrackInputSource(1, 0x81, 3);  // livestream mix; the music bit is not the input's
    EXPECT_EQ(engine.tracksSnapshot()->tracks[1].inputKind, 1);
    engine.setTrackInputSource(1, 0, 3);
    EXPECT_EQ(engine.tracksSnapshot()->tracks[1].inputChannelIndex, 3u);
}

TEST(TrackList, LimitsAndInsertionBeforeTheSpecialTracks) {
    DawEngine engine;
    engine.selectTrack(4);
    engine.addTrack("New");
    auto snap = engine.tracksSnapshot();
    EXPECT_EQ(trackNames(*snap),
              (std::vector<std::string>{"Track 1", "Track 2", "Track 3", "New", "FX", "Ambience", "Livestream"}));
    EXPECT_EQ(snap->tracks[3].id, 7);
    EXPECT_EQ(snap->tracks[3].order, 3);
    EXPECT_EQ(engine.selectedIndex(), 5u);  // followed the Ambience track

    for (int i = 0; i < 10; ++i) engine.addTrack("more");
    EXPECT_EQ(engine.trackCount(), 12u);
    for (int i = 0; i < 10; ++i) engine.addBus("bus");
    EXPECT_EQ(engine.busCount(), 8u);

    // Ids of deleted tracks are never reused.
    engine.deleteTrack(3);
    engine.addTrack("after delete");
    EXPECT_EQ(engine.tracksSnapshot()->tracks[8].id, 13);

    // Special tracks are never deleted; no regular track ever stands after one.
    engine.deleteTrack(9);
    snap = engine.tracksSnapshot();
    EXPECT_EQ(snap->tracks[9].name, "FX");
    bool seenSpecial = false;
    for (const auto& t : snap->tracks) {
        const bool special = t.ambience || t.foley || t.livestream;
        EXPECT_FALSE(seenSpecial && !special) << t.name;
        seenSpecial = seenSpecial || special;
    }
}

TEST(TrackList, DeletingTheArmedTrackAndTheLowerBound) {
    DawEngine engine;
    ASSERT_TRUE(engine.adoptTrackList(regularTracks(1)));  // T1, FX, Ambience, Livestream
    EXPECT_EQ(engine.trackCount(), 4u);
    engine.deleteTrack(0);  // four tracks: allowed, but T1 is the only regular one
    auto snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->tracks.size(), 3u);
    // The FX track took position 0, so arming moves to the first track without the flags.
    EXPECT_EQ(engine.armedTrackIndex(), 2u);
    EXPECT_TRUE(snap->tracks[2].armed);
    engine.deleteTrack(2);  // three tracks left: refused
    EXPECT_EQ(engine.trackCount(), 3u);

    DawEngine second;
    second.armTrack(1);
    second.armTrack(0);  // disarm Track 1: Track 2 is armed
    EXPECT_EQ(second.armedTrackIndex(), 1u);
    second.deleteTrack(1);
    // Track 3 took the deleted track's position and is armed now.
    snap = second.tracksSnapshot();
    EXPECT_EQ(snap->tracks[1].name, "Track 3");
    EXPECT_TRUE(snap->tracks[1].armed);
    EXPECT_EQ(second.armedTrackIndex(), 1u);
}

TEST(TrackList, BusRoutingAndDeletionReRouting) {
    DawEngine engine;
    for (const char* name : {"B1", "B2", "B3"}) engine.addBus(name);
    engine.setBusOutput(1, 2);  // forward: accepted
    engine.setBusOutput(2, 1);  // backward: ignored
    engine.setBusOutput(0, 1);  // the master feeds nothing
    engine.setBusOutput(3, 0);  // the master is never chosen this way
    engine.setTrackBus(0, 2);
    engine.setTrackBus(1, 3);
    engine.setTrackBus(2, 8);  // no such bus
    engine.setTrackBus(3, 2);  // FX is special: forced to the master
    auto snap = engine.tracksSnapshot();
    EXPECT_EQ(snap->buses[1].outputBusIndex, 2u);
    EXPECT_EQ(snap->buses[2].outputBusIndex, 0u);
    EXPECT_EQ(snap->buses[3].outputBusIndex, 0u);
    EXPECT_EQ(snap->tracks[0].busIndex, 2u);
    EXPECT_EQ(snap->tracks[1].busIndex, 3u);
    EXPECT_EQ(snap->tracks[2].busIndex, 0u);
    EXPECT_EQ(snap->tracks[3].busIndex, 0u);

    engine.deleteTrack(32);  // the master stays
    engine.deleteTrack(34);  // bus B2
    snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->buses.size(), 3u);
    EXPECT_EQ(snap->buses[2].name, "B3");
    EXPECT_EQ(snap->tracks[0].busIndex, 0u);   // was on the deleted bus
    EXPECT_EQ(snap->tracks[1].busIndex, 2u);   // B3 moved down
    EXPECT_EQ(snap->buses[1].outputBusIndex, 0u);
}

TEST(TrackList, ReorderingStaysAmongRegularTracksAndRowOrderFollows) {
    DawEngine engine;
    engine.reorderTrack(0, 2);
    auto snap = engine.tracksSnapshot();
    EXPECT_EQ(trackNames(*snap)[2], "Track 1");
    EXPECT_EQ(engine.armedTrackIndex(), 2u);
    engine.reorderTrack(2, 3);  // onto the first special track: ignored
    EXPECT_EQ(trackNames(*engine.tracksSnapshot())[2], "Track 1");

    engine.addBus("B1");
    const std::int32_t busId = engine.tracksSnapshot()->buses[1].id;
    engine.reorderRow(false, 1, 0);  // Track 1 to the top of the rows
    snap = engine.tracksSnapshot();
    EXPECT_EQ(snap->tracks[2].order, 0);
    EXPECT_EQ(snap->tracks[0].order, 1);
    EXPECT_EQ(snap->buses[1].order, 3);
    engine.reorderRow(false, 1, 99);  // past the end: last row
    EXPECT_EQ(engine.tracksSnapshot()->tracks[2].order, 3);
    engine.reorderRow(false, 77, 0);  // no such row: renumbers only
    EXPECT_EQ(engine.tracksSnapshot()->tracks[2].order, 3);
    EXPECT_EQ(engine.tracksSnapshot()->buses[1].id, busId);
    EXPECT_EQ(engine.tracksSnapshot()->tracks[3].order, 1000000);
    EXPECT_EQ(engine.tracksSnapshot()->buses[0].order, 1000003);
}


TEST(Session, GeneratorInputsGoThroughTheRuntime) {
    std::vector<std::string> warnings;
    qmlog::setSink([&](int level, const std::string& line) {
        if (level == qmlog::Warning) warnings.push_back(line);
    });
    DawEngine engine;
    engine.setTrackInputSource(0, 2, 0);  // no runtime installed
    auto generators = std::make_shared<test::FakeGenerators>();
    generators->refusedId = 2;
    engine.setGeneratorTracks(generators);
    engine.setTrackInputSource(1, 2, 0);  // Track 2 (id 2) is refused by the runtime
    engine.setTrackInputSource(2, 2, 0);
    qmlog::setSink({});
    EXPECT_EQ(warnings, (std::vector<std::string>{"Generator source refused: the ambient generator is not available",
                                                  "Generator source refused: style not found"}));
    auto snap = engine.tracksSnapshot();
    EXPECT_EQ(snap->tracks[0].inputKind, 0);
    EXPECT_EQ(snap->tracks[1].inputKind, 0);
    EXPECT_EQ(snap->tracks[2].inputKind, 2);

    GeneratorSpec spec;
    spec.style = "tidal";
    std::string error;
    ASSERT_TRUE(engine.createGeneratorTrack(3, spec, error));
    GeneratorSpec found;
    EXPECT_TRUE(engine.generatorStateForTrack(2, found));
    EXPECT_EQ(found.style, "tidal");
    EXPECT_FALSE(engine.generatorStateForTrack(1, found));  // not a generator input

    ASSERT_TRUE(engine.resetToEmptySession());
    EXPECT_TRUE(generators->specs.empty());
    EXPECT_EQ(generators->releases, 1);
}

TEST(Session, SourceTakesInHandleOrderWithTheFinishedHeldTakeComplete) {
    DawEngine engine;
    for (std::uint64_t handle : {9u, 4u, 6u}) {
        FoleySourceTakeRecord r;
        r.handle = handle;
        r.taskId = "task" + std::to_string(handle);
        r.durableFrames = handle * 100;
        r.complete = handle == 9;
        engine.storeSourceTake(r);
    }
    engine.setHeldSourceTake({6, true, 777});
    auto takes = engine.collectSourceTakes();
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[0].handle, 4u);
    EXPECT_EQ(takes[1].taskId, "task6");
    EXPECT_EQ(takes[1].totalFrames, 600u);  // still recording
    EXPECT_FALSE(takes[1].complete);
    engine.setHeldSourceTake({6, false, 777});
    takes = engine.collectSourceTakes();
    EXPECT_EQ(takes[1].totalFrames, 777u);
    EXPECT_TRUE(takes[1].complete);
    EXPECT_FALSE(takes[0].complete);
    EXPECT_TRUE(takes[2].complete);
}

}  // namespace
}  // namespace daw
