#include "platform/tests/manual_scheduler.h"
#include "state/command_dispatcher.h"
#include "state/tests/fakes.h"

#include <gtest/gtest.h>

using namespace qm::state;
using namespace qm::state::test;
namespace proto = qm::protocol;
using namespace std::chrono_literals;

namespace {

struct DispatcherFixture : ::testing::Test {
    DispatcherFixture() { makeDispatcher(nullptr); }
    void makeDispatcher(std::shared_ptr<RecordingStartGate> gate) {
        CommandDispatcher::SettingsAccess access{[this] { return folders; }, [this] { return blocklist; }, [this] { return timeout; }};
        dispatcher = std::make_unique<CommandDispatcher>(connection, store, gate, true, access, scheduler,
                                                         [this](const std::string& l) { log.push_back(l); });
        dispatcher->captureNotice = [this](const std::string& n) { notices.push_back(n); };
    }
    const proto::FieldMap& lastFields() { return connection.sent.back().second; }

    FakeConnection connection;
    qm::history::HistoryManager history;
    AppStore store{[this] { return &history; }};
    qm::platform::test::ManualScheduler scheduler;
    std::vector<std::string> folders{"/usr/lib/vst3"};
    std::vector<std::string> blocklist;
    int timeout = 30;
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::vector<std::string> log, notices;
};

}  // namespace

TEST_F(DispatcherFixture, RefusalsLogTheirLineAndSendNothing) {
    auto refusing = std::make_shared<RecordingStartGate>();
    refusing->policy = std::make_shared<FakeCallPolicy>();
    struct Case {
        const char* name;
        ConnectionStatus status;
        bool gate;
        bool notice;
        const char* line;
    };
    const Case cases[] = {
        {"C2S_StartRecording", ConnectionStatus::reconnecting, false, true, "[commands] C2S_StartRecording not sent (not connected)"},
        {"C2S_StartRecording", ConnectionStatus::connected, false, false,
         "[commands] C2S_StartRecording refused: no recording notice is bound (never a silent capture)"},
        {"C2S_StartRecording", ConnectionStatus::idle, true, true,
         "[commands] C2S_StartRecording blocked: Friends call not announced as recorded"},
        {"C2S_NoSuchThing", ConnectionStatus::connected, false, true, "[commands] C2S_NoSuchThing not sent (invalid command)"},
        {"S2C_MeterUpdate", ConnectionStatus::connected, false, true, "[commands] S2C_MeterUpdate not sent (invalid command)"},
    };
    for (const auto& c : cases) {
        makeDispatcher(c.gate ? refusing : nullptr);
        if (!c.notice) dispatcher->captureNotice = nullptr;
        connection.snapshot.status = c.status;
        log.clear();
        notices.clear();
        EXPECT_FALSE(dispatcher->sendCommand(c.name));
        EXPECT_EQ(log, std::vector<std::string>{c.line});
        EXPECT_TRUE(notices.empty());
    }
    EXPECT_TRUE(connection.sent.empty());

    makeDispatcher(nullptr);
    connection.snapshot.status = ConnectionStatus::idle;
    log.clear();
    EXPECT_FALSE(dispatcher->startEngine(256, "mic", 1, "out", 48000));
    EXPECT_EQ(log, std::vector<std::string>{"[commands] C2S_StartEngine not sent (not connected)"});

    // A call that allows recording, but other computers can reach the engine: the gate itself
    // refuses the capture and names it; other commands still leave.
    auto allowing = std::make_shared<FakeCallPolicy>();
    allowing->recordingAllowed = true;
    auto shared = std::make_shared<RecordingStartGate>();
    shared->policy = allowing;
    shared->engineShared = [] { return true; };
    std::vector<std::string> refused;
    shared->refusals.listen([&](const std::string& n) { refused.push_back(n); });
    makeDispatcher(shared);
    connection.snapshot.status = ConnectionStatus::connected;
    log.clear();
    EXPECT_FALSE(dispatcher->sendCommand("C2S_StartRecording"));
    EXPECT_EQ(refused, std::vector<std::string>{"C2S_StartRecording"});
    EXPECT_EQ(log, std::vector<std::string>{"[commands] C2S_StartRecording blocked: Friends call not announced as recorded"});
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(dispatcher->requestProjectList());
    EXPECT_EQ(connection.sentNames(), std::vector<std::string>{"C2S_RequestProjectList"});
}

TEST_F(DispatcherFixture, CaptureNoticeIntentsAndOptimisticUpdates) {
    std::vector<bool> intents;
    dispatcher->livestreamIntents().listen([&](bool b) { intents.push_back(b); });
    EXPECT_TRUE(dispatcher->sendCommand("C2S_StartLivestream"));
    EXPECT_EQ(notices, std::vector<std::string>{"C2S_StartLivestream"});
    EXPECT_EQ(intents, std::vector<bool>{true});
    EXPECT_FALSE(store.state()->transport->livestreamPending);

    EXPECT_TRUE(dispatcher->sendCommand("C2S_SetInputGainDb", {{"value", -4.5}}));
    EXPECT_EQ(store.state()->mixer->inputGainDb, -4.5);
    EXPECT_TRUE(dispatcher->sendCommand("C2S_ScanFoleySampleRoot", {{"rootPath", "/samples"}}));
    EXPECT_EQ(store.state()->foley->lastScannedRootPath, "/samples");

    EXPECT_TRUE(dispatcher->dispatch(qm::history::Cmd::setTrackGain(2, 0.5)));
    EXPECT_EQ(connection.sent.back().first, "C2S_SetTrackGain");

    EXPECT_TRUE(dispatcher->startEngine(256, "mic", 1, "out", 48000));
    EXPECT_EQ(lastFields().find("inputChannel")->asInt(), 0);
    EXPECT_EQ(lastFields().find("outputChannel")->asInt(), 1);

    auto before = store.state();
    EXPECT_FALSE(dispatcher->exportAudio(false, false, false));
    EXPECT_EQ(store.state(), before);
    EXPECT_TRUE(dispatcher->exportAudio(true, false, true));
    EXPECT_TRUE(store.state()->exportState->exporting);
}

TEST_F(DispatcherFixture, ScanSettingsAreClampedAndTheBlocklistCapped) {
    for (auto [setting, sent] : {std::pair{5, 10}, {500, 120}, {64, 64}}) {
        timeout = setting;
        EXPECT_TRUE(dispatcher->sendPluginScanTimeout());
        EXPECT_EQ(lastFields().find("seconds")->asInt(), sent);
    }
    EXPECT_FALSE(dispatcher->sendPluginBlocklist());  // empty, nothing sent before
    for (int i = 0; i < 300; ++i) blocklist.push_back("/p/" + std::to_string(i));
    EXPECT_TRUE(dispatcher->sendPluginBlocklist());
    EXPECT_EQ(lastFields().find("paths")->asList().size(), 256u);
    blocklist.clear();
    EXPECT_TRUE(dispatcher->sendPluginBlocklist());  // clears the list sent before
    EXPECT_TRUE(lastFields().find("paths")->asList().empty());
    EXPECT_FALSE(dispatcher->sendPluginBlocklist());

    connection.sent.clear();
    EXPECT_TRUE(dispatcher->scanPlugins());
    EXPECT_EQ(connection.sentNames(),
              (std::vector<std::string>{"C2S_SetPluginScanFolders", "C2S_SetPluginScanTimeout", "C2S_ScanPlugins"}));
    EXPECT_TRUE(store.state()->pluginCatalog->scanning);
    EXPECT_FALSE(dispatcher->scanPlugins());  // already scanning

    store.dispatch(make<proto::S2C_PluginCatalog>());
    connection.refuse = {"C2S_ScanPlugins"};
    EXPECT_FALSE(dispatcher->scanPlugins());
    EXPECT_FALSE(store.state()->pluginCatalog->scanning);  // the one rolled-back local change
    connection.refuse.clear();
    connection.snapshot.status = ConnectionStatus::idle;
    EXPECT_FALSE(dispatcher->scanPlugins());
    EXPECT_FALSE(store.state()->pluginCatalog->scanning);
}

TEST_F(DispatcherFixture, LivestreamRequestPendingTimerAndFailures) {
    dispatcher->requestLivestream(true);
    EXPECT_TRUE(store.state()->transport->livestreamPending);
    EXPECT_EQ(connection.sentNames(), std::vector<std::string>{"C2S_StartLivestream"});
    dispatcher->requestLivestream(true);  // pending: ignored
    EXPECT_EQ(connection.sent.size(), 1u);

    scheduler.advance(90s);
    EXPECT_FALSE(store.state()->transport->livestreamPending);
    EXPECT_EQ(store.state()->transport->lastLivestreamError,
              "The audio engine has not confirmed Live yet. Check the native livestream log for the current connection stage.");

    // Confirmed by the engine: the older timer finds nothing pending.
    dispatcher->requestLivestream(false);
    store.dispatch(make<proto::S2C_LivestreamStateChanged>([](auto& m) { m.active = false; }));
    scheduler.advance(90s);
    EXPECT_EQ(store.state()->transport->lastLivestreamError, "");

    dispatcher->captureNotice = nullptr;
    dispatcher->requestLivestream(true);
    EXPECT_EQ(store.state()->transport->lastLivestreamError, "Recording notice unavailable; broadcast not started.");

    connection.snapshot.status = ConnectionStatus::idle;
    dispatcher->requestLivestream(false);
    EXPECT_EQ(store.state()->transport->lastLivestreamError, "Connection failed: the audio engine is disconnected.");

    // The go-live check can stop a start without any state change.
    connection.snapshot.status = ConnectionStatus::connected;
    dispatcher->captureNotice = [this](const std::string& n) { notices.push_back(n); };
    std::function<void(bool)> answer;
    dispatcher->prepareLivestreamStart = [&](std::function<void(bool)> a) { answer = std::move(a); };
    auto before = store.state();
    dispatcher->requestLivestream(true);
    EXPECT_EQ(store.state(), before);
    answer(false);
    EXPECT_EQ(store.state(), before);
    dispatcher->requestLivestream(true);
    answer(true);
    EXPECT_TRUE(store.state()->transport->livestreamPending);
    dispatcher->stopLivestreamLocally();
    EXPECT_FALSE(store.state()->transport->livestreamPending);
}
