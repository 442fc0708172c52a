// The timeline panel against the real engine program on the null audio device: a WAV file that
// sox wrote is uploaded, imported onto the first track, listed in the app state and undone.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "connection/supervisor/engine_supervisor.h"
#include "connection/ws_engine_connection.h"
#include "state/app_providers.h"
#include "test_support.h"
#include "timeline_panel/timeline_panel_providers.h"
#include "wiring/app_wiring.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

using namespace qm::connection;
using qmtest::waitUntil;
namespace st = qm::state;

namespace {

std::size_t clipsOnTrack(const st::AppStatePtr& s, std::int64_t track) {
    if (!s || !s->timeline) return 0;
    const auto* list = s->timeline->clipsByTrack->find(track);
    return list && *list ? (*list)->size() : 0;
}

}  // namespace

TEST(TimelineEngine, ImportedWavIsListedAndUndoable) {
    qmtest::app();
    QTemporaryDir dir;
    const QByteArray d = dir.path().toUtf8();
    qmtest::isolateEngineEnvironment(d, "timeline");

    const std::string wav = (d + "/tone.wav").toStdString();
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 0.75 sine 440 vol 0.5").c_str()), 0);
    std::ifstream in(wav, std::ios::binary);
    const qm::protocol::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    EngineSupervisor sup;
    EngineLaunchOptions o;
    o.enginePath = QM_ENGINE_PROGRAM;
    o.controlPort = 0;
    o.telemetryPort = 0;
    o.dataDir = (d + "/engine-data").toStdString();
    o.extraArgs = {"--null-audio"};
    ASSERT_TRUE(sup.start(o)) << sup.status().toString();
    std::optional<bool> ready;
    sup.waitUntilReady([&](bool r) { ready = r; });
    ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }, 15000));
    ASSERT_TRUE(*ready) << sup.outputLog().tail().toStdString();

    {
        st::ProviderContainer container;
        auto connection = std::make_shared<WsEngineConnection>(*sup.status().target, [](const std::string&) {});
        auto link = qm::wiring::wireApp(container, connection);
        connection->connect();
        ASSERT_TRUE(waitUntil([&] { return connection->state().status == ConnectionStatus::connected && connection->state().protocolVersionOk; }, 10000));
        auto controller = container.read(qm::timeline_panel::timelinePanelControllerProvider);
        auto store = container.read(st::appStoreProvider);
        container.read(st::commandDispatcherProvider)->sendCommand("C2S_RequestFullState");
        ASSERT_TRUE(waitUntil([&] { return store->state()->tracks && !store->state()->tracks->tracks->empty(); }, 10000))
            << "the engine reports no track";
        ASSERT_TRUE(waitUntil([&] { return store->state()->timeline->clipsByTrack->contains(0); }, 10000)) << "no clip list of track 0";
        const auto before = clipsOnTrack(store->state(), 0);

        std::vector<std::string> notices;
        controller->onNotice = [&](const std::string& text, bool) { notices.push_back(text); };
        std::optional<int> imported;
        controller->importFiles({{"tone.wav", [bytes] { return bytes; }}}, 0, 2.0, [&](int n) { imported = n; });
        ASSERT_TRUE(waitUntil([&] { return imported.has_value(); }, 20000));
        EXPECT_EQ(*imported, 1) << (notices.empty() ? "" : notices.front());
        EXPECT_EQ(clipsOnTrack(store->state(), 0), before + 1);
        auto history = container.read(st::historyManagerProvider);
        ASSERT_EQ(history->undoLabel(), std::optional<std::string>("Import Audio"));
        history->undo();
        EXPECT_TRUE(waitUntil([&] { return clipsOnTrack(store->state(), 0) == before; }, 10000)) << "the undo removes the clip";
        history->redo();
        EXPECT_TRUE(waitUntil([&] { return clipsOnTrack(store->state(), 0) == before + 1; }, 10000)) << "the redo brings it back";
        connection->disconnect();
    }
    bool stopped = false;
    sup.stop([&] { stopped = true; });
    EXPECT_TRUE(waitUntil([&] { return stopped; }, 5000));
}
