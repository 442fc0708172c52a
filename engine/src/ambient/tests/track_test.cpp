// The instrument track's JSON, its schedule and the audio-thread player, with a fake event sink.

#include "ambient/ambient_track.h"
#include "ambient/track_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm_ambient;

namespace {

AmbientTrack read(const std::string& text) {
    AmbientTrack t;
    std::string error;
    EXPECT_TRUE(AmbientTrack::fromJson(text, t, error)) << text << ": " << error;
    return t;
}

}  // namespace

TEST(AmbientTrackJson, DefaultTrackWritesItsExactText) {
    EXPECT_EQ(AmbientTrack::toJson(AmbientTrack{}),
              R"({"automationClips":[],"gain":1.0,"lanes":[],"muted":false,"name":"Ambient","nextId":1,"noteClips":[],)"
              R"("seed":123456789,"style":"","stylesDir":"","tonicPc":0,"version":1})");
}

TEST(AmbientTrackJson, OutOfRangeValuesAreClampedOrDefaulted) {
    struct Case {
        const char* text;
        std::uint32_t seed;
        std::int32_t tonic;
        float gain;
        const char* name;
    };
    const Case cases[] = {
        {R"({"seed":-5})", 0u, 0, 1.0f, "Ambient"},
        {R"({"seed":1e12})", 4294967295u, 0, 1.0f, "Ambient"},
        {R"({"seed":7.9,"tonicPc":14})", 7u, 11, 1.0f, "Ambient"},
        {R"({"tonicPc":-3,"gain":9})", 123456789u, 0, 4.0f, "Ambient"},
        {R"({"name":5,"gain":"loud"})", 123456789u, 0, 1.0f, "Ambient"},
    };
    for (const Case& c : cases) {
        const AmbientTrack t = read(c.text);
        EXPECT_TRUE(t.present);
        EXPECT_EQ(t.seed, c.seed) << c.text;
        EXPECT_EQ(t.tonicPc, c.tonic) << c.text;
        EXPECT_EQ(t.gain, c.gain) << c.text;
        EXPECT_EQ(t.name, c.name) << c.text;
    }
    const AmbientTrack notes = read(
        R"({"noteClips":[{"notes":[{"note":200,"vel":2,"layer":"Bass","t":2},{"layer":3,"t":1,"note":1},{"layer":7,"t":1,"note":2}]}]})");
    const auto& n = notes.noteClips.at(0).notes;
    ASSERT_EQ(n.size(), 3u);
    // Sorted by t, stable: the two notes at t 1 keep their file order.
    EXPECT_EQ(n[0].note, 1);
    EXPECT_EQ(n[0].layer, 3);
    EXPECT_EQ(n[1].note, 2);
    EXPECT_EQ(n[1].layer, 1);
    EXPECT_EQ(n[2].note, 127);
    EXPECT_EQ(n[2].vel, 1.0f);
    EXPECT_EQ(n[2].layer, 1);  // layer names match case-sensitively
    const AmbientTrack lanes = read(R"({"lanes":[{"points":[]},{"param":3},{"param":"cc.1","points":[{"t":2,"shape":"step"},{"t":1,"shape":2}]}]})");
    ASSERT_EQ(lanes.lanes.size(), 1u);
    EXPECT_EQ(lanes.lanes[0].points[0].shape, 2);
    EXPECT_EQ(lanes.lanes[0].points[1].shape, 1);
}

TEST(AmbientTrackJson, ClipIdsAreAssignedAfterTheLargestRead) {
    AmbientTrack t = read(R"({"nextId":0,"noteClips":[{},{}]})");
    EXPECT_EQ(t.noteClips[0].id, 1u);
    EXPECT_EQ(t.noteClips[1].id, 2u);
    EXPECT_EQ(t.nextId, 3u);
    t = read(R"({"noteClips":[{"id":7}],"automationClips":[{}]})");
    EXPECT_EQ(t.automationClips[0].id, 8u);
    EXPECT_EQ(t.nextId, 9u);
}

TEST(AmbientTrackJson, RefusedTextsLeaveTheTargetAlone) {
    AmbientTrack target;
    target.name = "Kept";
    std::string error;
    for (const char* text : {"[]", "3", "", "{\"name\":"}) {
        EXPECT_FALSE(AmbientTrack::fromJson(text, target, error)) << text;
        EXPECT_EQ(error, "instrument track JSON is not an object");
    }
    EXPECT_FALSE(AmbientTrack::fromJson(R"({"name":"New","muted":1})", target, error));
    EXPECT_NE(error.find("type must be boolean, but is number"), std::string::npos) << error;
    EXPECT_EQ(target.name, "Kept");
}

TEST(AmbientTrackJson, WrittenTrackReadsBackUnchanged) {
    AmbientTrack t;
    t.present = true;
    t.name = "Dröne \"1\"";
    t.style = "deep-space";
    t.seed = 42;
    t.tonicPc = 5;
    t.gain = 0.8f;
    t.nextId = 12;
    t.noteClips.push_back({3, 1.5, 4.0, true, {{0.0, 1.0, 60, 0.8f, 0, true}, {0.5, 0.25, 72, 0.3f, 5, false}}});
    t.automationClips.push_back({4, 2.0, 0.0, {{"macro.energy", {{0.0, 0.1f, 0}, {1.0, 0.7f, 2}}}}});
    t.lanes.push_back({"bend", {{0.0, -0.5f, 1}}});
    const std::string text = AmbientTrack::toJson(t);
    EXPECT_NE(text.find("\"gain\":0.800000011920929"), std::string::npos) << text;
    const AmbientTrack back = read(text);
    EXPECT_EQ(AmbientTrack::toJson(back), text);
    EXPECT_EQ(back.noteClips[0].notes[1].vel, 0.3f);
    EXPECT_EQ(back.automationClips[0].lanes[0].points[1].v, 0.7f);
}

TEST(TrackSchedule, LaneTargets) {
    const std::pair<const char*, int> cases[] = {
        {"macro.energy", 0}, {"macro.tension", 5}, {"macro.", -1},   {"macro.Energy", -1}, {"param.padCutoff", 6},
        {"param.quality", 47}, {"param.nope", -1}, {"cc.127", 178}, {"cc.007", 58},       {"cc.128", -1},
        {"cc.", -1},           {"cc.1a", -1},      {"CC.1", -1},    {"cc.1000", -1},      {"bend", 179},
        {"bend2", -1},
    };
    for (const auto& [param, target] : cases) EXPECT_EQ(laneTarget(param), target) << param;
}

TEST(TrackSchedule, ClipBoundsAndAutomationRanges) {
    AmbientTrack t;
    t.noteClips.push_back({1, 10.0, 4.0, false, {{4.0, 1.0, 60, 0.5f, 1, false}, {1.0, 1.0, 61, 0.5f, 1, false}}});
    t.noteClips.push_back({2, 0.0, 0.0, false, {{4.0, 1.0, 62, 0.5f, 1, false}}});
    t.noteClips.push_back({3, 0.0, 0.0, true, {{0.5, 1.0, 63, 0.5f, 1, true}}});
    t.automationClips.push_back({4, 10.0, 0.0, {{"cc.7", {{6.0, 1.0f, 0}, {0.0, 0.0f, 0}}}}});
    const TrackSchedule s = buildTrackSchedule(t);
    ASSERT_EQ(s.notes.size(), 2u);  // the note at t 4.0 of the 4.0 s clip and the muted generated note are left out
    EXPECT_EQ(s.notes[0].pitch, 62);
    EXPECT_EQ(s.notes[0].time, 4.0);
    EXPECT_EQ(s.notes[1].pitch, 61);
    EXPECT_EQ(s.notes[1].time, 11.0);
    ASSERT_EQ(s.lanes.size(), 1u);
    EXPECT_EQ(s.lanes[0].start, 10.0);
    EXPECT_EQ(s.lanes[0].end, 16.0);
    EXPECT_EQ(s.lanes[0].points.front().time, 10.0);
}

namespace {

struct FakeSink {
    std::vector<ambient::Event> events;
    static bool send(void* user, const ambient::Event& e) {
        static_cast<FakeSink*>(user)->events.push_back(e);
        return true;
    }
    int count(int type) const {
        int n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }
};

TrackSchedule* laneSchedule(float value) {
    auto* s = new TrackSchedule();
    s->lanes.push_back({kFirstControllerTarget + 7, -1e300, 1e300, {{0.0, value, 0}}});
    s->lanes.push_back({0, -1e300, 1e300, {{0.0, 0.5f, 0}}});
    s->notes.push_back({10.0, 0.0f, 0.7f, 60, 1, 0});
    return s;
}

}  // namespace

TEST(TrackPlayer, LaneMovesBelowTheThresholdSendNothing) {
    constexpr double kRate = 48000.0;
    TrackPlayer player;
    FakeSink sink;
    auto* s = new TrackSchedule();
    s->lanes.push_back({kFirstControllerTarget + 1, -1e300, 1e300, {{0.0, 0.5f, 1}, {0.01, 0.50005f, 1}, {0.02, 0.501f, 1}}});
    player.publish(s);
    const std::size_t expected[] = {1, 1, 2};
    for (int block = 0; block < 3; ++block) {
        player.process(block * 0.01, 480, kRate, true, block * 0.01, &FakeSink::send, &sink);
        EXPECT_EQ(sink.events.size(), expected[block]) << block;
    }
    EXPECT_EQ(sink.events[0].time, -1.0);      // the first value after a start goes at once
    EXPECT_EQ(sink.events[1].time, 0.02);      // later ones at their 32-frame step
    EXPECT_EQ(sink.events[1].controller, 1);
}

TEST(TrackPlayer, JumpsReleaseNotesAndResendLanesStopsReleaseOnce) {
    constexpr double kRate = 48000.0;
    constexpr int kFrames = 480;
    TrackPlayer player;
    FakeSink sink;
    player.publish(laneSchedule(0.5f));
    player.process(10.0, kFrames, kRate, true, 3.0, &FakeSink::send, &sink);
    ASSERT_EQ(sink.count(ambient::Event::NoteOn), 1);
    EXPECT_EQ(sink.events[0].duration, 0.25f);  // a note without a length sounds 0.25 s
    EXPECT_EQ(sink.events[0].time, 3.0);
    EXPECT_EQ(sink.count(ambient::Event::Controller), 1);
    for (const auto& e : sink.events) {
        if (e.type == ambient::Event::Macro) {
            EXPECT_EQ(e.flag, 1);  // first macro value: no smoothing
        }
    }

    sink.events.clear();
    player.process(10.0 + kFrames / kRate + 0.0001, kFrames, kRate, true, 3.01, &FakeSink::send, &sink);
    EXPECT_TRUE(sink.events.empty());  // jitter within 0.2 ms continues; steady lanes send nothing

    player.process(12.0, kFrames, kRate, true, 3.02, &FakeSink::send, &sink);
    EXPECT_EQ(sink.count(ambient::Event::NoteOff), 1);
    EXPECT_EQ(sink.count(ambient::Event::Controller), 1);
    EXPECT_EQ(sink.count(ambient::Event::Macro), 1);

    sink.events.clear();
    player.process(9.99, kFrames, kRate, true, 3.03, &FakeSink::send, &sink);
    player.process(9.99 + kFrames / kRate, kFrames, kRate, true, 3.04, &FakeSink::send, &sink);
    ASSERT_EQ(sink.count(ambient::Event::NoteOn), 1);
    sink.events.clear();
    player.process(10.01, kFrames, kRate, false, 3.05, &FakeSink::send, &sink);
    player.process(10.01, kFrames, kRate, false, 3.06, &FakeSink::send, &sink);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].type, ambient::Event::NoteOff);
    EXPECT_EQ(sink.events[0].note, 60);
}
