#include "platform/tests/manual_scheduler.h"
#include "state/app_providers.h"
#include "state/engine_sync.h"
#include "state/tests/fakes.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace qm::state;
using namespace qm::state::test;
namespace proto = qm::protocol;

namespace {

struct ProviderFixture : ::testing::Test {
    ProviderFixture() {
        container.overrideWith<std::shared_ptr<EngineConnection>>(engineConnectionProvider, connection);
        container.overrideWith<qm::platform::Scheduler*>(schedulerProvider, &scheduler);
    }
    AppStore& store() { return *container.read(appStoreProvider); }

    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::platform::test::ManualScheduler scheduler;
    ProviderContainer container;
    QObject context;
};

}  // namespace

TEST(Providers, ReadingTheConnectionWithoutOverrideNamesTheFault) {
    ProviderContainer container;
    try {
        container.read(engineConnectionProvider);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "engineConnectionProvider must be overridden with an EngineConnection");
    }
    EXPECT_FALSE(container.read(isConnectedProvider));
}

TEST_F(ProviderFixture, SlicesNotifyOnlyWhenTheirPartChanged) {
    int meterNotes = 0, transportNotes = 0, epochNotes = 0;
    container.listen(metersProvider, &context, [&](const Ptr<MetersState>&) { ++meterNotes; });
    container.listen(transportProvider, &context, [&](const Ptr<TransportState>&) { ++transportNotes; });
    container.listen(sessionEpochProvider, &context, [&](std::int64_t) { ++epochNotes; });
    auto meter = make<proto::S2C_MeterUpdate>([](auto& m) { m.trackFillActive = {false, true}; });
    store().dispatch(meter);
    store().dispatch(meter);
    EXPECT_EQ(meterNotes, 1);
    EXPECT_EQ(transportNotes, 0);
    EXPECT_EQ(epochNotes, 0);
    EXPECT_TRUE(container.read(trackFillActiveProvider(1)));
    EXPECT_FALSE(container.read(trackFillActiveProvider(2)));
    EXPECT_EQ(&trackFillActiveProvider(1), &trackFillActiveProvider(1));

    store().dispatch(make<proto::S2C_TrackListSnapshot>([](auto& m) { m.tracks.resize(2); }));
    EXPECT_TRUE(container.read(trackProvider(1)));
    EXPECT_FALSE(container.read(trackProvider(2)));
    EXPECT_FALSE(container.read(trackProvider(-1)));

    // Equal project results with new serials both notify.
    int opNotes = 0;
    container.listen(projectOpEventProvider, &context, [&](const ProjectOpEvent&) { ++opNotes; });
    auto saved = [] {
        return make<proto::S2C_ProjectOpResult>([](auto& m) {
            m.op = 1;
            m.ok = true;
        });
    };
    store().dispatch(saved());
    store().dispatch(saved());
    EXPECT_EQ(opNotes, 2);
}

TEST_F(ProviderFixture, EngineSyncFollowsTheConnectionAndSkipsCallAudio) {
    connection->snapshot.status = ConnectionStatus::connecting;
    wireEngineToStore(container);
    EXPECT_FALSE(container.read(isConnectedProvider));
    connection->setStatus(ConnectionStatus::connected);
    EXPECT_TRUE(container.read(isConnectedProvider));
    connection->setStatus(ConnectionStatus::reconnecting);
    EXPECT_FALSE(container.read(isConnectedProvider));

    std::vector<std::string> seen;
    store().messages().listen([&](const proto::MessagePtr& m) { seen.push_back(m->typeName()); });
    connection->allIncoming.publish(make<proto::S2C_CallAudioPackets>());
    connection->allIncoming.publish(make<proto::S2C_CallAudioBridgeState>());
    connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    EXPECT_EQ(seen, std::vector<std::string>{"S2C_EngineStateChanged"});
    EXPECT_TRUE(container.read(engineRunningProvider));
}

TEST_F(ProviderFixture, ReadingTheSyncProviderLinksNothing) {
    EXPECT_FALSE(container.read(engineSyncProvider));
    connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    EXPECT_FALSE(container.read(engineRunningProvider));
}

TEST_F(ProviderFixture, DispatcherHistoryAndSettingsThroughProviders) {
    connection->setStatus(ConnectionStatus::connected);
    wireEngineToStore(container);
    container.read(appSettingsProvider)->update([](auto s) {
        s.pluginScanTimeoutSeconds = 100;
        return s;
    });
    auto dispatcher = container.read(commandDispatcherProvider);
    EXPECT_TRUE(dispatcher->sendPluginScanTimeout());
    EXPECT_EQ(connection->sent.back().second.find("seconds")->asInt(), 100);
    EXPECT_TRUE(dispatcher->sendPluginScanFolders());  // no folders set: this computer's defaults
    EXPECT_EQ(connection->sent.back().second.find("folders")->asList().front().asString(), "/usr/lib/vst3");

    auto history = container.read(commandHistoryProvider);
    auto view = container.read(historyViewProvider);
    history->execute({qm::history::Cmd::setTrackMuted(0, true)}, {qm::history::Cmd::setTrackMuted(0, false)}, "Mute", "mute");
    EXPECT_TRUE(view->state().canUndo);
    EXPECT_TRUE(view->state().dirty);
    const auto count = view->state().version;
    view->markSaved();
    EXPECT_FALSE(view->state().dirty);
    EXPECT_EQ(view->state().version, count + 1);

    // Edits need the engine.
    connection->setStatus(ConnectionStatus::idle);
    view->undo();
    EXPECT_EQ(connection->sent.back().first, "C2S_SetTrackMuted");
    EXPECT_TRUE(connection->sent.back().second.find("value")->asBool());
}

TEST(Providers, StoreAndDispatcherRunOnTheGuardedConnection) {
    auto transport = std::make_shared<LoopTransport>();
    auto gate = std::make_shared<RecordingStartGate>();
    auto guarded = std::make_shared<qm::connection::GuardedEngineConnection>(transport, gate);
    qm::platform::test::ManualScheduler scheduler;
    ProviderContainer container;
    container.overrideWith<std::shared_ptr<EngineConnection>>(engineConnectionProvider, guarded);
    container.overrideWith<std::shared_ptr<RecordingStartGate>>(recordingStartGateProvider, gate);
    container.overrideWith<qm::platform::Scheduler*>(schedulerProvider, &scheduler);

    wireEngineToStore(container);
    EXPECT_FALSE(container.read(isConnectedProvider));
    guarded->connect();
    EXPECT_TRUE(container.read(isConnectedProvider));
    proto::ProtocolVersionMsg version;
    version.version = proto::kProtocolVersion;
    transport->handleControlBytes(version.encode());
    EXPECT_EQ(container.read(connectionInfoProvider)->protocolVersionOk, std::optional<bool>(true));

    // The dispatcher's gate is the one the connection guards with.
    auto dispatcher = container.read(commandDispatcherProvider);
    std::vector<std::string> notices;
    dispatcher->captureNotice = [&](const std::string& n) { notices.push_back(n); };
    auto policy = std::make_shared<FakeCallPolicy>();
    gate->policy = policy;
    EXPECT_FALSE(dispatcher->sendCommand("C2S_StartRecording"));
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(notices.empty());
    policy->recordingAllowed = true;
    EXPECT_TRUE(dispatcher->sendCommand("C2S_StartRecording"));
    EXPECT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(notices, std::vector<std::string>{"C2S_StartRecording"});

    guarded->disconnect();
    EXPECT_FALSE(container.read(isConnectedProvider));
    EXPECT_FALSE(container.read(connectionInfoProvider)->protocolVersionOk.has_value());
}
