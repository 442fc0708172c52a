// The shell on a virtual X display (Xvfb) over a scripted engine connection: a project
// remembered from the last session reopens with exactly one load when the engine's transport
// starts, and the studio page follows the loaded project.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "fakes.h"
#include "projects/project_browser_controller.h"
#include "shell/app_shell.h"
#include "state/app_providers.h"
#include "wiring/app_wiring.h"

using namespace qm::shell;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

int argc = 1;
char arg0[] = "app_shell_x11_tests";
char* argv[] = {arg0, nullptr};

// Starts Xvfb once and the application on it; false without Xvfb.
bool startDisplay() {
    static bool started = false;
    if (started) return true;
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) return false;
    static auto* xvfb = new QProcess;  // left to the process's end, like the application
    xvfb->start(program, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!xvfb->waitForStarted(10000)) return false;
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < 30000 && xvfb->waitForReadyRead(30000)) line += xvfb->readAllStandardOutput();
    if (!line.contains('\n')) return false;
    qputenv("DISPLAY", ":" + line.trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    new QApplication(argc, argv);
    started = true;
    return true;
}

}  // namespace

TEST(ShellX11, ARememberedProjectReopensWithOneLoad) {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb is not installed";
    auto connection = std::make_shared<FakeConnection>();
    auto store = std::make_shared<qm::persistence::MemoryKeyValueStore>();
    store->setString("daw-tab-session-project", "Demo");
    qm::state::ProviderContainer container;
    container.overrideWith(qm::state::keyValueStoreProvider, std::shared_ptr<qm::persistence::KeyValueStore>(store));
    auto link = qm::wiring::wireApp(container, connection);
    container.read(qm::state::appSettingsProvider)->update([](qm::persistence::AppSettings s) {
        s.setupSeen = true;
        return s;
    });
    ShellEngineHost host;
    AppShell shell(container, host, 20);
    shell.resize(1000, 640);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell, 30000));

    const auto loads = [&] {
        std::vector<proto::FieldMap> out;
        for (const auto& [name, fields] : connection->sent)
            if (name == "C2S_LoadProject") out.push_back(fields);
        return out;
    };
    connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loads().empty(); }, 30000));
    EXPECT_EQ(loads()[0].find("name")->toString(), "Demo");
    EXPECT_EQ(loads()[0].find("recovery")->toString(), "false");
    connection->allIncoming.publish(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 0;
        m.ok = true;
        m.name = "Demo";
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.page() == AppPage::editor; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(loads().size(), 1u);
    EXPECT_FALSE(container.read(qm::projects::projectBrowserControllerProvider)->state().isOpen);
    EXPECT_EQ(store->getString("daw-tab-session-project"), "Demo");
}
