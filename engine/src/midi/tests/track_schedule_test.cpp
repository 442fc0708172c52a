#include "midi/ambient_content.h"
#include "midi/track_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace et = scheduled_event_type;

EngineMidiProject project(const std::string& text) {
    EngineMidiProject p;
    std::string error;
    EXPECT_TRUE(EngineMidiProject::fromJson(text, p, error));
    return p;
}

ScheduledMidiEvent ev(int64_t time, uint8_t type, uint8_t data1 = 60, uint8_t channel = 0, uint16_t value = 100) {
    return ScheduledMidiEvent{time, type, channel, data1, value, 0, 0};
}

// "time:type:channel:data1:value" per event.
std::string show(const ScheduledMidiEvent* e, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (!s.empty()) s += ' ';
        s += std::to_string(e[i].time) + ':' + std::to_string(e[i].type) + ':' + std::to_string(e[i].channel) + ':' +
             std::to_string(e[i].data1) + ':' + std::to_string(e[i].value);
    }
    return s;
}
std::string show(const std::vector<ScheduledMidiEvent>& v) { return show(v.data(), int(v.size())); }

TEST(TrackSchedule, SortPutsNoteOffsFirstAndNoteOnsLastAndIsStable) {
    auto list = makeScheduledEventList({ev(5, et::noteOn), ev(5, et::controlChange, 7), ev(5, et::noteOff), ev(1, et::noteOn)}, {});
    EXPECT_EQ(show(list->events), "1:1:0:60:100 5:0:0:60:100 5:2:0:7:100 5:1:0:60:100");

    std::mt19937 rng(3);
    std::vector<ScheduledMidiEvent> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back({int64_t(rng() % 300), uint8_t(rng() % 9), 0, uint8_t(i % 128), uint16_t(i), 0, 0});
    auto expected = many;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        auto rank = [](uint8_t t) { return t == 0 ? 0 : t == 1 ? 2 : 1; };
        return a.time != b.time ? a.time < b.time : rank(a.type) < rank(b.type);
    });
    sortScheduledEvents(many);
    EXPECT_EQ(show(many), show(expected));
}

const char* kTwoTracks = R"({"tempoMap":[[0,120,0]],
  "midiTracks":[{"id":1,"name":"Keys","slot":"builtin","slotId":"synth","ch":3},
                {"id":2,"name":"Kit","slot":"builtin","slotId":"drums"}],
  "midiClips":[{"id":10,"track":1,"start":960,"len":1920,"notes":[[11,0,960,64,0,9,5,0]],
                "ccLanes":[{"cc":1,"ev":[[480,1,2,1,90],[480,2,2,0,20000],[5000,1,2,1,1]]}]},
               {"id":20,"track":2,"start":0,"len":960,"notes":[[21,0,10,36,100,0,0,0,0,3]]}]})";

TEST(TrackSchedule, BuiltinTracksBecomeSampleEvents) {
    std::vector<uint8_t> slots;
    MidiSlotMap slotMap{{1, 8}};
    const auto events = scheduleTrackEvents(project(kTwoTracks), 48000, ScheduleMode::builtin, nullptr, false, false,
                                            &slotMap, &slots, nullptr);
    EXPECT_EQ(show(events), "24000:1:5:64:1 48000:0:5:64:9 36000:2:2:1:90 36000:3:2:0:16383 0:1:9:36:100 250:0:9:36:0");
    EXPECT_EQ(slots, (std::vector<uint8_t>{3, 3, 3, 3, 0, 0}));
    EXPECT_EQ(events[4].pad, 3);

    // Filters drop what they name; skip switches leave out drum/other tracks.
    auto p = project(kTwoTracks);
    p.tracks[0].fx = {R"({"t":"ccfilter","block":1,"blockBend":1})", "transpose:1"};
    const auto filtered = scheduleTrackEvents(p, 48000, ScheduleMode::builtin, nullptr, false, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(show(filtered), "24000:1:5:65:1 48000:0:5:65:9 0:1:9:36:100 250:0:9:36:0");
    EXPECT_TRUE(scheduleTrackEvents(p, 48000, ScheduleMode::builtin, nullptr, false, true, nullptr, nullptr, nullptr).empty());
}

TEST(TrackSchedule, MutedSoloedAndForeignClipsAreSilent) {
    const char* cases[] = {
        R"({"midiTracks":[{"id":1,"mute":true}],"midiClips":[{"id":2,"track":1,"len":960,"notes":[[3,0,10,60,1,0,0,0]]}]})",
        R"({"midiTracks":[{"id":1},{"id":4,"solo":true}],"midiClips":[{"id":2,"track":1,"len":960,"notes":[[3,0,10,60,1,0,0,0]]}]})",
        R"({"midiTracks":[{"id":1}],"midiClips":[{"id":2,"track":1,"len":960,"mute":true,"notes":[[3,0,10,60,1,0,0,0]]}]})",
        R"({"midiTracks":[{"id":1,"slot":"vst3"}],"midiClips":[{"id":2,"track":1,"len":960,"notes":[[3,0,10,60,1,0,0,0]]}]})",
        R"({"midiTracks":[{"id":1}],"midiClips":[{"id":2,"track":9,"len":960,"notes":[[3,0,10,60,1,0,0,0]]}]})",
        R"({"midiTracks":[{"id":1,"slotId":"ambient"}],"midiClips":[{"id":2,"track":1,"len":960,"notes":[[3,0,10,60,1,0,0,0]]}]})",
    };
    for (const char* text : cases)
        EXPECT_TRUE(scheduleTrackEvents(project(text), 48000, ScheduleMode::builtin, nullptr, true, false, nullptr,
                                        nullptr, nullptr)
                        .empty())
            << text;
}

TEST(TrackSchedule, LoopsAliasesAndAbsoluteTime) {
    auto p = project(R"({"tempoMap":[[0,60,0]],"midiTracks":[{"id":1}],"midiClips":[
        {"id":2,"track":1,"start":0,"len":3000,"loop":960,"notes":[[3,0,10,60,1,0,0,0],[4,960,10,62,1,0,0,0]]},
        {"id":5,"track":1,"start":1920,"len":100,"base":1,"alias":2},
        {"id":6,"track":1,"start":0,"len":40000000,"loop":1,"off":0,"notes":[[7,0,1,70,1,0,0,0]]}]})");
    const auto events = scheduleTrackEvents(p, 48000, ScheduleMode::builtin, nullptr, false, false, nullptr, nullptr, nullptr);
    std::vector<int64_t> ons60, ons70;
    for (const auto& e : events) {
        if (e.type != et::noteOn) continue;
        if (e.data1 == 60) ons60.push_back(e.time);
        if (e.data1 == 70) ons70.push_back(e.time);
    }
    // 60 bpm: 960 ticks per second. Four passes of the looped clip; the alias at 1920 absolute
    // ticks (one second at 1920 per second, whatever the tempo) plays the source's notes.
    EXPECT_EQ(ons60, (std::vector<int64_t>{0, 48000, 96000, 144000, 48000}));
    EXPECT_EQ(ons70.size(), 4096u);
}

TEST(TrackSchedule, ExternalTracksCarryPortsBanksAndSysex) {
    auto p = project(R"({"midiTracks":[{"id":1,"slot":"ext","slotId":"Synth A","ch":4,"prog":5,"bankMsb":1},
                                       {"id":2,"slot":"ext","slotId":""},
                                       {"id":3,"slot":"ext","slotId":"Synth B"}],
        "midiClips":[{"id":10,"track":1,"len":1920,"loop":960,"sysex":[[0,"F07E00F7"]],"notes":[[11,0,10,60,100,0,9,0]]},
                     {"id":12,"track":2,"len":960,"notes":[[13,0,10,60,100,0,0,0]]},
                     {"id":14,"track":3,"len":960,"notes":[[15,0,10,61,100,0,0,0]]}]})");
    std::vector<std::string> ports{"Other"};
    std::vector<std::vector<uint8_t>> payloads;
    auto events = scheduleTrackEvents(p, 48000, ScheduleMode::external, &ports, false, false, nullptr, nullptr, &payloads);
    EXPECT_EQ(ports, (std::vector<std::string>{"Other", "Synth A", "Synth B"}));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], (std::vector<uint8_t>{0xF0, 0x7E, 0x00, 0xF7}));
    auto list = makeScheduledEventList(std::move(events), std::move(payloads));
    std::string ports1;  // sysex events carry their payload index in `port`
    for (const auto& e : list->events) ports1 += std::to_string(e.port);
    EXPECT_EQ(show(list->events),
              "0:2:4:0:1 0:4:4:5:0 0:8:0:2:0 0:1:4:60:100 0:1:0:61:100 250:0:4:60:0 250:0:0:61:0 "
              "24000:2:4:0:1 24000:4:4:5:0 24000:8:0:2:0 24000:1:4:60:100 24250:0:4:60:0");
    EXPECT_EQ(ports1, "220232322022");
}

TEST(SlotEventQueue, RampedProjectPlaysSampleAccurateAcrossBlocks) {
    const auto p = project(R"({"tempoMap":[[0,60,1],[3840,120,0]],"midiTracks":[{"id":1}],
        "midiClips":[{"id":2,"track":1,"len":7680,"notes":[[3,0,100,60,1,0,0,0],[4,960,100,61,1,0,0,0],
                     [5,1920,100,62,1,0,0,0],[6,3840,100,63,1,0,0,0],[7,5000,100,64,1,0,0,0]]}]})");
    SlotEventQueue q;
    q.install(makeScheduledEventList(
        scheduleTrackEvents(p, 44100, ScheduleMode::builtin, nullptr, false, false, nullptr, nullptr, nullptr), {}));
    const EngineTempoMap map = p.tempoMap(44100);
    std::vector<std::pair<int64_t, int>> ons;
    ScheduledMidiEvent out[64];
    for (int64_t block = 0; block < 44100 * 6; block += 512) {
        const int n = q.pull(block, 512, false, 0, 0, out, 64);
        for (int i = 0; i < n; ++i)
            if (out[i].type == et::noteOn) ons.emplace_back(block + out[i].time, out[i].data1);
    }
    ASSERT_EQ(ons.size(), 5u);
    const int64_t ticks[] = {0, 960, 1920, 3840, 5000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ons[i].first, map.sampleAtTick(ticks[i])) << i;
        EXPECT_EQ(ons[i].second, 60 + i);
    }
    EXPECT_EQ(ons[3].first, std::llround(2.772588722239781 * 44100));
    EXPECT_EQ(q.heldNoteCount(), 0);
}

TEST(SlotEventQueue, PlaysBlocksWithOffsets) {
    SlotEventQueue q;
    q.install(makeScheduledEventList({ev(10, et::noteOn), ev(70, et::noteOff), ev(130, et::controlChange, 7)}, {}));
    ScheduledMidiEvent out[16];
    EXPECT_EQ(show(out, q.pull(0, 64, false, 0, 0, out, 16)), "10:1:0:60:100");
    EXPECT_EQ(q.heldNoteCount(), 1);
    EXPECT_EQ(show(out, q.pull(64, 64, false, 0, 0, out, 16)), "6:0:0:60:100");
    EXPECT_EQ(q.heldNoteCount(), 0);
    EXPECT_EQ(show(out, q.pull(128, 64, false, 0, 0, out, 16)), "2:2:0:7:100");
    EXPECT_EQ(q.pull(192, 0, false, 0, 0, out, 16), 0);
}

TEST(SlotEventQueue, DroppedNoteOffIsReleasedNextBlock) {
    SlotEventQueue q;
    q.install(makeScheduledEventList({ev(0, et::noteOn), ev(10, et::noteOn, 62), ev(20, et::noteOff, 62)}, {}));
    ScheduledMidiEvent out[2];
    EXPECT_EQ(q.pull(0, 64, false, 0, 0, out, 2), 2);
    EXPECT_EQ(q.droppedEvents(), 1u);
    EXPECT_EQ(show(out, q.pull(64, 64, false, 0, 0, out, 2)), "0:0:0:60:0 0:0:0:62:0");
    EXPECT_EQ(q.heldNoteCount(), 0);
}

TEST(SlotEventQueue, SeekAndLoopWrapReleaseHeldNotes) {
    SlotEventQueue q;
    q.install(makeScheduledEventList({ev(0, et::noteOn), ev(90, et::noteOn, 62), ev(500, et::noteOff)}, {}));
    ScheduledMidiEvent out[16];
    EXPECT_EQ(q.pull(0, 64, false, 0, 0, out, 16), 1);
    // A jump: the held note ends at offset 0 before the new block's events.
    EXPECT_EQ(show(out, q.pull(80, 64, false, 0, 0, out, 16)), "0:0:0:60:0 10:1:0:62:100");
    // Loop 0..100 wrapping inside the block [60, 124): the held note ends at the wrap, then the
    // events from the loop start follow in the same block.
    q.releaseAll(out, 16);
    EXPECT_EQ(show(out, q.pull(60, 64, true, 0, 100, out, 16)), "30:1:0:62:100 40:0:0:62:0 40:1:0:60:100");
    EXPECT_EQ(q.heldNoteCount(), 1);
    EXPECT_EQ(q.pull(24, 64, true, 0, 100, out, 16), 0);  // continues where the wrap left off
}

TEST(SlotEventQueue, HeldCountsSaturateAndPanicResumes) {
    SlotEventQueue q;
    std::vector<ScheduledMidiEvent> evs;
    for (int i = 0; i < 300; ++i) evs.push_back(ev(i, et::noteOn));
    q.install(makeScheduledEventList(std::move(evs), {}));
    std::vector<ScheduledMidiEvent> out(400);
    EXPECT_EQ(q.pull(0, 300, false, 0, 0, out.data(), 400), 300);
    EXPECT_EQ(q.releaseAll(out.data(), 400), 255);
    EXPECT_EQ(q.heldNoteCount(), 0);

    q.install(makeScheduledEventList({ev(0, et::noteOn), ev(0, et::noteOn, 61, 15)}, {}));
    EXPECT_EQ(q.pull(0, 10, false, 0, 0, out.data(), 400), 2);
    EXPECT_EQ(q.panic(out.data(), 40), 40);
    EXPECT_EQ(show(out.data(), 3), "0:2:0:64:0 0:2:0:123:0 0:2:0:120:0");
    q.requestReset();  // a reset restarts the panic from the first channel
    const int n = q.pull(10, 10, false, 0, 0, out.data(), 400);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(show(out.data() + 48, 2), "0:0:0:60:0 0:0:15:61:0");
    EXPECT_EQ(q.heldNoteCount(), 0);
}

TEST(SlotEventQueue, AudioThreadTakesNewestScheduleWhileControlInstalls) {
    SlotEventQueue q;
    for (int i = 1; i <= 5; ++i) q.install(makeScheduledEventList({ev(0, et::controlChange, uint8_t(i))}, {}));
    ScheduledMidiEvent out[8];
    EXPECT_EQ(show(out, q.pull(0, 8, false, 0, 0, out, 8)), "0:2:0:5:100");
    // The check below reads every controller whose value differs from its number as torn; the list
    // above is such a list, so the audio thread starts from an empty one.
    q.install(makeScheduledEventList({}, {}));
    EXPECT_EQ(q.pull(8, 8, false, 0, 0, out, 8), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        ScheduledMidiEvent buf[64];
        int64_t pos = 0;
        while (!stop.load()) {
            const int n = q.pull(pos, 64, true, 0, 640, buf, 64);
            for (int i = 0; i < n; ++i)
                if (buf[i].type == et::controlChange && buf[i].value != buf[i].data1) bad.fetch_add(1);
            pos = (pos + 64) % 640;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::vector<ScheduledMidiEvent> evs;
        for (int t = 0; t < 640; t += 7) evs.push_back(ev(t, et::controlChange, uint8_t(i % 128), 0, uint16_t(i % 128)));
        q.install(makeScheduledEventList(std::move(evs), {}));
        // Installs race the audio thread, but at the pace of real edits: a starved audio thread
        // (a loaded machine) must not make the retire slots overflow in this test.
        // Wait for the audio thread's next block itself, with a generous deadline, not a spin count.
        const long seen = blocks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (blocks.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(q.retireLeaks(), 0u);
}

TEST(AmbientContent, ClipsFromEvents) {
    using namespace qm_ambient;
    auto set = buildClipFromEvents({ev(0, et::noteOn, 60, 0, 127), ev(24000, et::noteOff, 60)}, 48000);
    ASSERT_EQ(set.noteClips.size(), 1u);
    EXPECT_EQ(set.noteClips[0].id, 1099511627777u);
    EXPECT_DOUBLE_EQ(set.noteClips[0].duration, 0.51);
    ASSERT_EQ(set.noteClips[0].notes.size(), 1u);
    EXPECT_DOUBLE_EQ(set.noteClips[0].notes[0].dur, 0.5);
    EXPECT_EQ(set.noteClips[0].notes[0].vel, 1.0f);
    EXPECT_EQ(set.noteClips[0].notes[0].layer, 1);
    EXPECT_TRUE(set.automationClips.empty());

    set = buildClipFromEvents({ev(0, et::noteOn, 47), ev(0, et::noteOn, 48), ev(0, et::noteOn, 71), ev(0, et::noteOn, 72),
                               ev(10, et::noteOff, 99)},
                              48000);
    std::vector<int> layers;
    for (const auto& n : set.noteClips[0].notes) layers.push_back(n.layer);
    EXPECT_EQ(layers, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_DOUBLE_EQ(set.noteClips[0].notes[0].dur, 0.25);
    EXPECT_DOUBLE_EQ(set.noteClips[0].duration, 0.26);

    set = buildClipFromEvents({ev(0, et::noteOn), ev(4800, et::noteOn), ev(9600, et::noteOff), ev(14400, et::noteOff),
                               ev(20000, et::noteOn, 50), ev(20048, et::noteOff, 50)},
                              48000);
    ASSERT_EQ(set.noteClips[0].notes.size(), 3u);
    EXPECT_DOUBLE_EQ(set.noteClips[0].notes[0].dur, 0.2);
    EXPECT_DOUBLE_EQ(set.noteClips[0].notes[1].dur, 0.2);
    EXPECT_DOUBLE_EQ(set.noteClips[0].notes[2].dur, 0.01);

    set = buildClipFromEvents({ev(48000, et::controlChange, 7, 0, 64), ev(0, et::pitchBend, 0, 0, 0),
                               ev(1, et::pitchBend, 0, 0, 8192), ev(2, et::pitchBend, 0, 0, 16383),
                               ev(3, et::controlChange, 10, 0, 1), ev(4, et::controlChange, 1, 0, 1)},
                              48000);
    EXPECT_TRUE(set.noteClips.empty());
    ASSERT_EQ(set.automationClips.size(), 1u);
    const auto& lanes = set.automationClips[0].lanes;
    ASSERT_EQ(lanes.size(), 4u);
    EXPECT_EQ(lanes[0].param, "bend");
    EXPECT_EQ(lanes[1].param, "cc.1");
    EXPECT_EQ(lanes[2].param, "cc.10");
    EXPECT_EQ(lanes[3].param, "cc.7");
    EXPECT_NEAR(lanes[3].points[0].v, 0.503937f, 1e-6);
    EXPECT_EQ(lanes[3].points[0].shape, 1);
    EXPECT_EQ(lanes[0].points[0].v, -1.0f);
    EXPECT_EQ(lanes[0].points[1].v, 0.0f);
    EXPECT_NEAR(lanes[0].points[2].v, 0.99988f, 1e-5);
    EXPECT_DOUBLE_EQ(set.automationClips[0].duration, 1.01);
    EXPECT_TRUE(buildClipFromEvents({ev(0, et::noteOn)}, 0).noteClips.empty());
}

TEST(AmbientContent, ReplacingEngineClipsKeepsUserClips) {
    using namespace qm_ambient;
    AmbientTrack track;
    EXPECT_FALSE(replaceHighIdClips(track, AmbientClipSet{}));
    for (uint64_t id : {5ull, 1099511627777ull, 7ull}) track.noteClips.push_back({id, 0, 1, false, {}});
    EXPECT_TRUE(hasHighIdClips(track));
    EXPECT_TRUE(replaceHighIdClips(track, AmbientClipSet{}));
    ASSERT_EQ(track.noteClips.size(), 2u);
    EXPECT_EQ(track.noteClips[0].id, 5u);
    EXPECT_EQ(track.noteClips[1].id, 7u);
    EXPECT_FALSE(hasHighIdClips(track));
    EXPECT_TRUE(replaceHighIdClips(track, AmbientClipSet::makeDefault()));
    EXPECT_EQ(track.noteClips.back().id, 1099511627777u);
    EXPECT_DOUBLE_EQ(track.noteClips.back().duration, 0.01);
}

}  // namespace
