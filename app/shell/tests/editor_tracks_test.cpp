// The editor page as a person meets it: the engine runs and a project is open, the track column
// shows the engine's tracks, Shift+Space starts recording and Space stops it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "fakes.h"
#include "shell/app_shell.h"
#include "state/app_providers.h"
#include "tracks/tracks_panel.h"
#include "transport/transport_bar.h"
#include "wiring/app_wiring.h"

using namespace qm::shell;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

int argc = 1;
char arg0[] = "app_shell_editor_tests";
char* argv[] = {arg0, nullptr};

void pressKey(QWidget* window, int key, Qt::KeyboardModifiers mods = {}) {
    QKeyEvent e(QEvent::KeyPress, key, mods, QString(key == Qt::Key_Space ? " " : ""));
    QCoreApplication::sendEvent(window->windowHandle(), &e);
}

}  // namespace

TEST(EditorPage, TrackColumnShowsAndTransportKeysRecordAndStop) {
    if (!qApp) new QApplication(argc, argv);
    auto connection = std::make_shared<FakeConnection>();
    qm::state::ProviderContainer container;
    auto link = qm::wiring::wireApp(container, connection);
    container.read(qm::state::appSettingsProvider)->update([](qm::persistence::AppSettings s) {
        s.setupSeen = true;
        return s;
    });
    ShellEngineHost host;
    host.hostState = [] { return qm::connection::EngineHostState{}; };
    host.supervisorState = [] { return qm::connection::SupervisorState::running; };
    host.bootstrap = [] {};
    auto shell = std::make_unique<AppShell>(container, host, 20);
    shell->resize(1280, 720);
    shell->show();
    QApplication::setActiveWindow(shell.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));

    auto transport = [&](bool recording) {
        connection->allIncoming.publish(make<proto::S2C_TransportSnapshot>([&](auto& m) {
            m.running = true;
            m.recording = recording;
            m.sampleRate = 48000;
        }));
    };
    connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    transport(false);
    connection->allIncoming.publish(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.ok = true;
        m.op = 0;
        m.name = "First song";
    }));
    // Opening a project resets the session; the engine then lists its tracks.
    transport(false);
    connection->allIncoming.publish(make<proto::S2C_TrackListSnapshot>([](auto& m) {
        proto::TrackInfoDto voice;
        voice.id = 7;
        voice.name = "Voice";
        voice.armed = true;
        voice.gainLinear = 1;
        voice.heightPx = 165;
        m.tracks = {voice};
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->page() == AppPage::editor; }, 5000));
    auto* column = shell->findChild<qm::tracks::TracksPanel*>();
    ASSERT_TRUE(column);
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->isVisible() && column->row("track:7"); }, 5000));
    EXPECT_EQ(column->width(), 220);
    EXPECT_TRUE(shell->findChild<qm::transport::TransportBar*>());
    shell->grab().save(QStringLiteral(QM_BINARY_DIR "/editor_page.png"));

    connection->sent.clear();
    pressKey(shell.get(), Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(connection->sentNames(), std::vector<std::string>{"C2S_StartRecording"});
    transport(true);
    pressKey(shell.get(), Qt::Key_Space);
    EXPECT_EQ(connection->sentNames(), (std::vector<std::string>{"C2S_StartRecording", "C2S_StopRecording"}));
    shell.reset();
}
