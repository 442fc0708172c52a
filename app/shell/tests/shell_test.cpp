// The shell's page choice, its start-up check and the close road, offscreen over a scripted
// engine connection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "fakes.h"
#include "history/history_manager.h"
#include "platform/log.h"
#include "platform/timer_scheduler.h"
#include "projects/project_browser_view.h"
#include "shell/app_menu_bar.h"
#include "shell/app_shell.h"
#include "shell/shutdown_fade.h"
#include "shell/window_close_guard.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "state/app_providers.h"
#include "wiring/app_wiring.h"

using namespace qm::shell;
using qm::connection::ConnectionStatus;
using qm::connection::SupervisorState;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

int argc = 1;
char arg0[] = "app_shell_tests";
char* argv[] = {arg0, nullptr};
QApplication& app() {
    // Left to the process's end: a QApplication destroyed among the static objects crashes.
    if (!qApp) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

struct ShellRig {
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::state::ProviderContainer container;
    qm::connection::EngineHostState hostState;
    SupervisorState supervisor = SupervisorState::stopped;
    int bootstraps = 0;
    std::shared_ptr<qm::state::EngineStoreLink> link;
    std::unique_ptr<AppShell> shell;

    explicit ShellRig(bool setupSeen, bool connected = true) {
        app();
        if (!connected) connection->snapshot.status = ConnectionStatus::connecting;
        link = qm::wiring::wireApp(container, connection);
        container.read(qm::state::appSettingsProvider)->update([&](qm::persistence::AppSettings s) {
            s.setupSeen = setupSeen;
            return s;
        });
        ShellEngineHost host;
        host.hostState = [this] { return hostState; };
        host.supervisorState = [this] { return supervisor; };
        host.bootstrap = [this] { ++bootstraps; };
        shell = std::make_unique<AppShell>(container, host, 20);
        shell->resize(800, 600);
    }
    void engineRunning() {
        connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    }
    QWidget* overlay() { return shell->findChild<QWidget*>("connection-status-overlay"); }
};

}  // namespace

TEST(AppShell, PageChoice) {
    struct Case {
        PageInputs in;
        AppPage page;
    };
    PageInputs base;
    base.checking = false;
    base.connected = true;
    base.engineRunning = true;
    const auto with = [&](auto change) {
        PageInputs p = base;
        change(p);
        return p;
    };
    const std::vector<Case> cases = {
        {with([](PageInputs& p) { p.showEngineHost = true; }), AppPage::connect},
        {with([](PageInputs& p) { p.localBlocked = true; }), AppPage::connect},
        {with([](PageInputs& p) { p.supervisor = SupervisorState::executableNotFound; }), AppPage::connect},
        {with([](PageInputs& p) { p.supervisor = SupervisorState::running; }), AppPage::projectBrowser},
        {with([](PageInputs& p) { p.checking = true; }), AppPage::checking},
        {with([](PageInputs& p) { p.connected = false; }), AppPage::checking},
        {with([](PageInputs& p) { p.engineRunning = false; }), AppPage::setup},
        {with([](PageInputs& p) { p.projectName = ""; }), AppPage::projectBrowser},
        {with([](PageInputs& p) { p.projectName = "song"; }), AppPage::editor},
        {with([](PageInputs& p) {
             p.projectName = "song";
             p.viewMode = ViewMode::voice;
         }),
         AppPage::voice},
        {with([](PageInputs& p) { p.viewMode = ViewMode::voice; }), AppPage::projectBrowser},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(choosePage(cases[i].in), cases[i].page) << "case " << i;
}

TEST(AppShell, FirstRunShowsTheEnginePageWithContinue) {
    ShellRig r(false);
    r.engineRunning();
    EXPECT_EQ(r.shell->page(), AppPage::connect);
    auto* button = r.shell->findChild<QPushButton*>("engine-host-leave");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Continue");
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.container.read(qm::state::appSettingsProvider)->state().setupSeen; }, 5000));
    EXPECT_EQ(r.shell->page(), AppPage::connect);  // stays until "Continue"
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.shell->checking(); }, 5000));
    button->click();
    EXPECT_EQ(r.shell->page(), AppPage::projectBrowser);
}

TEST(AppShell, RunningEngineWithoutProjectShowsTheProjectBrowserAndNoBoot) {
    ShellRig r(true);
    r.engineRunning();
    EXPECT_FALSE(r.shell->checking());
    EXPECT_EQ(r.shell->page(), AppPage::projectBrowser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.shell->startupCheckPending(); }, 5000));  // every check has run
    EXPECT_EQ(r.bootstraps, 0);
}

TEST(AppShell, ConnectedWithoutStateRequestsOneBootstrap) {
    ShellRig r(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.shell->checking(); }, 5000));
    EXPECT_EQ(r.bootstraps, 1);
    EXPECT_EQ(r.shell->page(), AppPage::setup);
    r.hostState.message = "Starting the audio engine...";
    r.hostState.startFailed = true;
    r.supervisor = SupervisorState::failed;
    r.shell->refresh();
    EXPECT_EQ(r.shell->page(), AppPage::connect);
    EXPECT_EQ(r.shell->findChild<QLabel*>("engine-host-message")->text(), "Starting the audio engine...");
    EXPECT_EQ(r.shell->findChild<QLabel*>("engine-supervisor-state")->text(), "Engine program: failed");
    EXPECT_EQ(r.bootstraps, 1);
}

TEST(AppShell, ADroppedConnectionShowsTheNotice) {
    ShellRig r(true);
    r.engineRunning();
    r.shell->show();
    ASSERT_EQ(r.shell->page(), AppPage::projectBrowser);
    EXPECT_FALSE(r.overlay()->isVisible());
    r.connection->setStatus(ConnectionStatus::reconnecting);
    EXPECT_EQ(r.shell->page(), AppPage::checking);
    EXPECT_TRUE(r.overlay()->isVisible());
    EXPECT_EQ(r.overlay()->accessibleName(), "Disconnected -- reconnecting...");
    r.connection->setStatus(ConnectionStatus::connected);
    EXPECT_FALSE(r.overlay()->isVisible());
}

// ---------------------------------------------------------------------------------------------

namespace {

class RecordingControls : public qm::platform::WindowControls {
public:
    std::optional<qm::platform::WindowBounds> getBounds() override { return std::nullopt; }
    void setBounds(const qm::platform::WindowBounds&) override {}
    void forceClose() override { log->push_back("forceClose"); }
    void cancelClose() override { log->push_back("cancelClose"); }
    void attachCloseListener(bool) override {}
    std::vector<std::string>* log = nullptr;
};

struct CloseRig {
    std::vector<std::string> log;
    RecordingControls controls;
    qm::history::HistoryManager history;
    std::unique_ptr<qm::projects::SaveChangesCoordinator> saveChanges;
    QWidget window;
    std::unique_ptr<WindowCloseGuard> guard;
    std::function<void()> saveGeometry = [this] { log.push_back("save geometry"); };

    explicit CloseRig(bool unsaved) {
        app();
        ShutdownFading::instance().resetForTest();
        controls.log = &log;
        qm::projects::SaveChangesCoordinator::Hooks hooks;
        hooks.currentProjectName = [] { return std::optional<std::string>("song"); };
        hooks.nativeWindowCommand = [this](const std::string& c) { controls.sendNativeCommand(c); };
        saveChanges = std::make_unique<qm::projects::SaveChangesCoordinator>(history, qm::platform::TimerScheduler::shared(), hooks);
        window.resize(640, 480);
        if (unsaved)
            history.push(std::make_shared<qm::history::FnCommand>(
                "t", "edit", [] {}, [] {}));
        WindowCloseGuard::Deps d;
        d.controls = &controls;
        d.saveChanges = saveChanges.get();
        d.dialogParent = &window;
        d.shutdown = [this](std::function<void()> done) {
            log.push_back(ShutdownFading::instance().value() ? "faded" : "not faded");
            qm::connection::AppShutdown steps;
            steps.endFeaturesForExit = [this] { log.push_back("endForExit"); };
            steps.saveWindowGeometry = [this] { saveGeometry(); };
            steps.run(std::move(done));
        };
        guard = std::make_unique<WindowCloseGuard>(d);
    }
};

}  // namespace

TEST(WindowCloseGuard, CloseFadesRunsTheExitStepsInOrderThenForceCloses) {
    CloseRig r(false);
    QElapsedTimer clock;
    clock.start();
    r.controls.dispatchCloseRequest(false);
    r.controls.dispatchCloseRequest(false);  // a second close on the way out starts nothing new
    EXPECT_TRUE(ShutdownFading::instance().value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.log.empty() && r.log.back() == "forceClose"; }, 5000));
    EXPECT_GE(clock.elapsed(), kFadeWaitMs);
    EXPECT_EQ(r.log, (std::vector<std::string>{"faded", "endForExit", "save geometry", "forceClose"}));
}

TEST(WindowCloseGuard, AFailingStepIsLoggedAndTheWindowStillCloses) {
    CloseRig r(false);
    std::vector<std::string> lines;
    qm::platform::setStudioLogSink([&](const std::string& l) { lines.push_back(l); });
    r.saveGeometry = [] { throw std::runtime_error("disk full"); };
    r.controls.dispatchCloseRequest(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.log.empty() && r.log.back() == "forceClose"; }, 5000));
    qm::platform::setStudioLogSink({});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[exit] save window geometry: disk full"), lines.end());
}

TEST(WindowCloseGuard, UnsavedAndCancelKeepsTheWindowWithoutFade) {
    CloseRig r(true);
    r.controls.dispatchCloseRequest(false);
    QmDialogRoute* question = r.guard->question();
    ASSERT_TRUE(question);
    r.controls.dispatchCloseRequest(false);  // brings the question forward, discards nothing
    EXPECT_EQ(r.guard->question(), question);
    EXPECT_TRUE(r.log.empty());
    question->findChild<qm::projects::SaveChangesDialog*>()->cancelButton()->props().onPressed();
    EXPECT_EQ(r.log, std::vector<std::string>{"cancelClose"});
    EXPECT_FALSE(ShutdownFading::instance().value());
    EXPECT_FALSE(r.guard->exiting());
}

TEST(AppShell, MenusOpenTheProjectBrowserAndTheExportDialog) {
    ShellRig r(true);
    r.engineRunning();
    r.shell->show();
    // Without a project the browser is the start page, whatever the menu asks for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.container.read(qm::projects::projectBrowserControllerProvider)->state().isOpen; }, 5000));
    r.connection->allIncoming.publish(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 0;
        m.ok = true;
        m.name = "song";
    }));
    auto browser = r.container.read(qm::projects::projectBrowserControllerProvider);
    EXPECT_FALSE(browser->state().isOpen);
    EXPECT_EQ(r.shell->page(), AppPage::editor);
    ASSERT_TRUE(r.shell->menuBar()->trigger("File", "Rename Project..."));
    EXPECT_TRUE(browser->state().isOpen);
    EXPECT_FALSE(browser->state().page);
    EXPECT_EQ(browser->state().mode, qm::projects::ProjectBrowserMode::rename);
    auto* overlay = r.shell->findChild<qm::projects::ProjectBrowserOverlay*>();
    ASSERT_TRUE(overlay && overlay->nameCard());
    browser->close();
    ASSERT_TRUE(r.shell->menuBar()->trigger("File", "Export Audio..."));
    auto* route = QmDialogRoute::topmost();
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->findChild<QWidget*>("export-audio-dialog"));
    route->close(std::nullopt);
}
