#include "platform/tests/manual_scheduler.h"
#include "state/app_providers.h"
#include "state/midi_session_provider.h"
#include "state/tests/fakes.h"

#include <gtest/gtest.h>

using namespace qm::state;
using namespace qm::state::test;
using namespace std::chrono_literals;
namespace midi = qm::midi;
namespace proto = qm::protocol;

namespace {

struct MidiProviderFixture : ::testing::Test {
    MidiProviderFixture() {
        container.overrideWith<std::shared_ptr<EngineConnection>>(engineConnectionProvider, connection);
        container.overrideWith<qm::platform::Scheduler*>(schedulerProvider, &scheduler);
        container.overrideWith(historyManagerProvider, std::make_shared<qm::history::HistoryManager>());
        session = container.read(midiSessionProvider);
    }
    int pushes() const {
        int n = 0;
        for (const auto& name : connection->sentNames()) n += name == "C2S_SetMidiProject";
        return n;
    }
    void engineSends(const std::string& text) {
        auto m = std::make_shared<proto::S2C_MidiProject>();
        m->json = text;
        connection->controlMessages.publish(m);
    }

    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::platform::test::ManualScheduler scheduler;
    ProviderContainer container;
    std::shared_ptr<midi::MidiSession> session;
};

TEST_F(MidiProviderFixture, EditsReachTheEngineAndSavesWaitForThem) {
    auto history = container.read(historyManagerProvider);
    session->addTrack();
    EXPECT_EQ(pushes(), 0);
    history->markSaved();
    EXPECT_TRUE(history->dirty()) << "the engine does not hold the document yet";
    scheduler.advance(30ms);
    EXPECT_EQ(pushes(), 1);

    session->renameTrack(1, "Keys");
    container.read(commandDispatcherProvider)->saveProjectAs("song", true);
    const auto names = connection->sentNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "C2S_SetMidiProject") << "pushed at once, before the save";
    EXPECT_EQ(names.back(), "C2S_SaveProjectAs");
    history->markSaved();
    EXPECT_FALSE(history->dirty());
    scheduler.advance(100ms);
    EXPECT_EQ(pushes(), 2);

    // A restarted engine starts empty: the document goes again once connected.
    connection->setStatus(ConnectionStatus::reconnecting);
    connection->setStatus(ConnectionStatus::connected);
    EXPECT_EQ(pushes(), 3);
}

TEST_F(MidiProviderFixture, AProjectLoadTakesTheEnginesDocument) {
    session->addTrack();
    scheduler.advance(30ms);
    ASSERT_EQ(pushes(), 1);

    container.read(commandDispatcherProvider)->loadProject("other", false);
    session->addTrack();  // would be the old project's MIDI landing in the new one
    scheduler.advance(100ms);
    EXPECT_EQ(pushes(), 1);

    const auto loaded = midi::MidiProject::empty()->copyWith([](midi::MidiProject& p) {
        p.tracks.push_back(std::make_shared<const midi::MidiTrack>(7, "Loaded"));
        p.nextId = 8;
    });
    engineSends(midi::documentToEngineJson(loaded->encode()));
    ASSERT_EQ(session->project()->tracks.size(), 1u);
    EXPECT_EQ(session->project()->tracks[0]->name, "Loaded");
    EXPECT_TRUE(session->bridge().pushedCurrent());

    session->renameTrack(7, "Bass");
    scheduler.advance(30ms);
    EXPECT_EQ(pushes(), 2);

    // A refused load leaves the engine as it was: pushes go again without waiting.
    container.read(commandDispatcherProvider)->loadProject("missing", false);
    auto refused = std::make_shared<proto::S2C_ProjectOpResult>();
    refused->op = 0;
    refused->ok = false;
    refused->name = "missing";
    connection->controlMessages.publish(refused);
    session->renameTrack(7, "Keys");
    scheduler.advance(30ms);
    EXPECT_EQ(pushes(), 3);
}

TEST_F(MidiProviderFixture, ATransportComingToRestSendsOnePanic) {
    auto store = container.read(appStoreProvider);
    const auto setPlaying = [&](bool on) {
        store->update([&](const AppStatePtr& s) {
            auto next = std::make_shared<AppState>(*s);
            auto transport = std::make_shared<TransportState>(*s->transport);
            transport->timelinePlaying = on;
            next->transport = transport;
            return AppStatePtr(next);
        });
    };
    const auto panics = [&] {
        int n = 0;
        for (const auto& [name, fields] : connection->sent)
            n += name == "C2S_MidiLive" && fields.find("op")->asInt() == 2;
        return n;
    };
    setPlaying(true);
    EXPECT_EQ(panics(), 0);
    setPlaying(false);
    EXPECT_EQ(panics(), 1);
    setPlaying(false);
    EXPECT_EQ(panics(), 1);
}

TEST_F(MidiProviderFixture, AutosaveFifteenSecondsAfterTheLastEdit) {
    container.read(midiAutosaveProvider);
    auto store = container.read(appStoreProvider);
    store->update([](const AppStatePtr& s) {
        auto next = std::make_shared<AppState>(*s);
        auto project = std::make_shared<ProjectState>(*s->project);
        project->currentName = "song";
        next->project = project;
        return AppStatePtr(next);
    });
    const auto saves = [&] {
        int n = 0;
        for (const auto& name : connection->sentNames()) n += name == "C2S_SaveProjectAs";
        return n;
    };
    session->addTrack();
    scheduler.advance(10s);
    session->renameTrack(1, "Keys");  // the burst goes on: the 15 s start again
    scheduler.advance(14s);
    EXPECT_EQ(saves(), 0);
    session->setLive(session->project()->copyWith([](midi::MidiProject&) {}));  // a preview is no edit
    scheduler.advance(1s);
    EXPECT_EQ(saves(), 1);

    // Nothing unsaved when the timer fires: no save.
    session->cancelLive();
    session->setTrackMute(1, true);
    scheduler.advance(30ms);  // pushed, so the history may count it saved
    container.read(historyManagerProvider)->markSaved();
    scheduler.advance(15s);
    EXPECT_EQ(saves(), 1);
}

TEST_F(MidiProviderFixture, LiveNotesGoAsSmallFrames) {
    session->bridge().noteOn(0, 60);
    session->bridge().selectPreset(2);
    ASSERT_GE(connection->sent.size(), 2u);
    const auto& [name, fields] = connection->sent.back();
    EXPECT_EQ(name, "C2S_MidiLive");
    EXPECT_EQ(fields.find("op")->asInt(), 3);
    EXPECT_EQ(fields.find("value")->asInt(), 2);
}

}  // namespace
