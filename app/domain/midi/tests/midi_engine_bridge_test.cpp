#include "midi/midi_engine_bridge.h"

#include "midi_fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

namespace qm::midi {
namespace {

using namespace std::chrono_literals;
using protocol::MessageType;
using test::FakeLink;
using test::RecordingChannel;

MidiProjectPtr projectWithTracks(int n) {
    return MidiProject::empty()->copyWith([&](MidiProject& p) {
        for (int i = 1; i <= n; ++i) p.tracks.push_back(std::make_shared<const MidiTrack>(i, "T" + std::to_string(i)));
        p.nextId = n + 1;
    });
}

std::string hex(const protocol::Frame& frame) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : frame) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

protocol::S2C_MidiProject engineMessage(const std::string& text) {
    protocol::S2C_MidiProject m;
    m.json = text;
    return m;
}

TEST(MidiEngineBridge, DebouncesPushesToTheLastDocument) {
    platform::test::ManualScheduler clock;
    auto link = std::make_shared<FakeLink>();
    MidiEngineBridge bridge(clock, link);
    int flushes = 0;
    bridge.setAfterFlush([&] { ++flushes; });
    for (int i = 1; i <= 3; ++i) {
        bridge.setProject(projectWithTracks(i));
        clock.advance(10ms);
    }
    EXPECT_TRUE(link->pushes.empty());
    clock.advance(19ms);
    EXPECT_TRUE(link->pushes.empty());
    clock.advance(1ms);  // 50 ms: 30 ms after the third
    ASSERT_EQ(link->pushes.size(), 1u);
    EXPECT_EQ(link->pushes[0], documentToEngineJson(projectWithTracks(3)->encode()));
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(bridge.pushedCurrent());

    // A flush pushes at once and the timer does not push again; a discarded document is never sent.
    bridge.setProject(projectWithTracks(4));
    EXPECT_FALSE(bridge.pushedCurrent());
    bridge.flush();
    clock.advance(100ms);
    EXPECT_EQ(link->pushes.size(), 2u);
    bridge.setProject(projectWithTracks(5));
    bridge.discardPending();
    clock.advance(100ms);
    EXPECT_EQ(link->pushes.size(), 2u);

    // Dispose drops the pending push and sends one panic.
    bridge.setProject(projectWithTracks(6));
    bridge.dispose();
    clock.advance(100ms);
    EXPECT_EQ(link->pushes.size(), 2u);
    EXPECT_EQ(link->panics, 1);
}

TEST(MidiEngineBridge, LinkCallsAndTheirAnswers) {
    platform::test::ManualScheduler clock;
    auto link = std::make_shared<FakeLink>();
    MidiEngineBridge bridge(clock, link);
    bridge.selectPreset(7);
    EXPECT_EQ(bridge.preset(), 4);
    bridge.selectPreset(-1);
    EXPECT_EQ(bridge.preset(), 0);
    EXPECT_EQ(link->presets, (std::vector<int>{4, 0}));

    EXPECT_TRUE(bridge.exportMidiFile("/tmp/a.mid", *MidiProject::empty(), std::vector<std::int64_t>{3, 12}));
    EXPECT_TRUE(bridge.exportMidiFile("/tmp/b.mid", *MidiProject::empty()));
    ASSERT_EQ(link->exports.size(), 2u);
    EXPECT_EQ(link->exports[0].second, "[3,12]");
    EXPECT_EQ(link->exports[1].second, "");

    MidiProjectPtr fetched = projectWithTracks(1);
    link->engineText = "";
    bridge.fetchEngineProject([&](MidiProjectPtr p) { fetched = p; });
    ASSERT_NE(fetched, nullptr);
    EXPECT_TRUE(fetched->tracks.empty()) << "an empty text is an empty project";
    link->engineText.reset();
    bridge.fetchEngineProject([&](MidiProjectPtr p) { fetched = p; });
    EXPECT_EQ(fetched, nullptr);

    // A link whose engine is not running takes no timer: the next flush pushes.
    link->isAvailable = false;
    bridge.setProject(projectWithTracks(2));
    clock.advance(100ms);
    EXPECT_TRUE(link->pushes.empty());
}

TEST(MidiEngineBridge, WithoutAnyEngineKeepsTheDocumentOnly) {
    platform::test::ManualScheduler clock;
    MidiEngineBridge bridge(clock, nullptr);
    int flushes = 0;
    bridge.setAfterFlush([&] { ++flushes; });
    bridge.setProject(projectWithTracks(1));
    bridge.flush();
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(bridge.available());
    EXPECT_FALSE(bridge.pushedCurrent());
    bool called = false;
    bridge.fetchEngineProject([&](MidiProjectPtr p) {
        called = true;
        EXPECT_EQ(p, nullptr);
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(bridge.exportMidiFile("/tmp/x.mid", *MidiProject::empty()));
    EXPECT_EQ(bridge.importMidiFile("/tmp/x.mid"), nullptr);
    EXPECT_EQ(bridge.lastError(), "");
    EXPECT_FALSE(bridge.panic());
}

TEST(MidiEngineBridge, CarriesTheDocumentOverTheConnection) {
    platform::test::ManualScheduler clock;
    RecordingChannel channel;
    MidiEngineBridge bridge(clock, nullptr, &channel);
    EXPECT_TRUE(bridge.available());

    // A bar-based document crosses in the engine's bar base.
    const MidiProjectPtr doc = MidiProject::empty()->copyWith([](MidiProject& p) {
        p.tracks.push_back(std::make_shared<const MidiTrack>(1, "Keys"));
        p.nextId = 2;
    });
    bridge.setProject(doc);
    clock.advance(30ms);
    ASSERT_EQ(channel.frames.size(), 1u);
    protocol::C2S_SetMidiProject expected;
    expected.json = documentToEngineJson(doc->encode());
    EXPECT_EQ(channel.frames[0], expected.encode());
    EXPECT_TRUE(bridge.pushedCurrent());

    // Down: nothing is sent. Back up (a restarted engine starts empty): one push of the document.
    channel.isConnected = false;
    bridge.connectionChanged(false);
    bridge.setProject(projectWithTracks(2));
    clock.advance(100ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 1);
    channel.isConnected = true;
    bridge.connectionChanged(true);
    bridge.connectionChanged(true);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 2);

    // Live calls: preset 7 goes as 4, notes and panic as their operations.
    bridge.selectPreset(7);
    EXPECT_EQ(hex(channel.frames.back()), "370400000003000004");
    bridge.noteOn(9, 60);
    EXPECT_EQ(hex(channel.frames.back()), "370400000000093c64");
    bridge.noteOff(0, 60);
    EXPECT_EQ(hex(channel.frames.back()), "370400000001003c00");
    EXPECT_TRUE(bridge.panic());
    EXPECT_EQ(hex(channel.frames.back()), "370400000002000000");
}

TEST(MidiEngineBridge, FetchesByRequestAndAnswer) {
    platform::test::ManualScheduler clock;
    RecordingChannel channel;
    MidiEngineBridge bridge(clock, nullptr, &channel);
    std::vector<MidiProjectPtr> answers;
    int calls = 0;
    auto done = [&](MidiProjectPtr p) {
        ++calls;
        answers.push_back(p);
    };
    bridge.fetchEngineProject(done);
    EXPECT_EQ(channel.types, (std::vector<MessageType>{MessageType::C2S_RequestMidiProject}));
    EXPECT_EQ(calls, 0);
    // The engine counts bars from 0: its marker at bar 0 is the document's bar 1.
    bridge.engineProject(engineMessage(documentToEngineJson(projectWithTracks(2)->encode())));
    ASSERT_EQ(calls, 1);
    ASSERT_NE(answers[0], nullptr);
    EXPECT_EQ(answers[0]->encode(), projectWithTracks(2)->encode());

    bridge.fetchEngineProject(done);
    bridge.engineProject(engineMessage(""));
    ASSERT_EQ(calls, 2);
    ASSERT_NE(answers[1], nullptr);
    EXPECT_TRUE(answers[1]->tracks.empty());

    // Silence: none after five seconds, and a late answer is nobody's.
    bridge.fetchEngineProject(done);
    clock.advance(4999ms);
    EXPECT_EQ(calls, 2);
    clock.advance(1ms);
    ASSERT_EQ(calls, 3);
    EXPECT_EQ(answers[2], nullptr);
    bridge.engineProject(engineMessage("{}"));
    EXPECT_EQ(calls, 3);

    // Disconnected: none at once, nothing sent.
    channel.isConnected = false;
    const size_t sent = channel.frames.size();
    bridge.fetchEngineProject(done);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(channel.frames.size(), sent);
}

TEST(MidiEngineBridge, NoPushCrossesAProjectSwitch) {
    platform::test::ManualScheduler clock;
    RecordingChannel channel;
    MidiEngineBridge bridge(clock, nullptr, &channel);
    MidiProjectPtr arrived;
    bridge.setEngineProjectListener([&](MidiProjectPtr p) { arrived = p; });

    bridge.setProject(projectWithTracks(1));
    bridge.beginProjectSwitch();  // the pending push of project A is dropped
    bridge.setProject(projectWithTracks(2));
    bridge.flush();
    clock.advance(100ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 0);
    bridge.engineProject(engineMessage(""));
    ASSERT_NE(arrived, nullptr);
    EXPECT_TRUE(arrived->tracks.empty());
    bridge.setProject(projectWithTracks(3));
    clock.advance(30ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 1);

    // Without an answer the switch ends after ten seconds.
    bridge.beginProjectSwitch();
    bridge.setProject(projectWithTracks(4));
    clock.advance(9999ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 1);
    clock.advance(1ms);
    bridge.setProject(projectWithTracks(5));
    clock.advance(30ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 2);
}

TEST(MidiEngineBridge, AnEngineMetBeforeAnyDocumentIsReadNotWiped) {
    platform::test::ManualScheduler clock;
    RecordingChannel channel;
    channel.isConnected = false;
    MidiEngineBridge bridge(clock, nullptr, &channel);
    channel.isConnected = true;
    bridge.connectionChanged(true);
    EXPECT_EQ(channel.types, (std::vector<MessageType>{MessageType::C2S_RequestMidiProject}));
}

TEST(MidiEngineBridge, ARemoteEngineIsReadNeverWritten) {
    platform::test::ManualScheduler clock;
    RecordingChannel channel;
    channel.isLocal = false;
    channel.isConnected = false;
    MidiEngineBridge bridge(clock, nullptr, &channel);
    MidiProjectPtr arrived;
    bridge.setEngineProjectListener([&](MidiProjectPtr p) { arrived = p; });
    channel.isConnected = true;
    bridge.connectionChanged(true);
    EXPECT_EQ(channel.types, (std::vector<MessageType>{MessageType::C2S_RequestMidiProject}));
    bridge.engineProject(engineMessage(documentToEngineJson(projectWithTracks(1)->encode())));
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->tracks.size(), 1u);
    bridge.setProject(projectWithTracks(2));
    bridge.flush();
    clock.advance(100ms);
    EXPECT_EQ(channel.count(MessageType::C2S_SetMidiProject), 0);
}

}  // namespace
}  // namespace qm::midi
