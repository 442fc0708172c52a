#pragma once
// The root of every screen: the studio root layer, the shell that picks the page from the
// engine's and the project's state, the connection notice, and the application root that puts
// the shutdown fade over all of it.

#include "connection/host/engine_host_controller.h"
#include "connection/supervisor/engine_supervisor.h"
#include "shell/menu_rules.h"
#include "state/provider.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QPushButton;

namespace qm::projects {
class ProjectBrowserOverlay;
class ProjectSessionFlow;
}  // namespace qm::projects

namespace qm::shell {

class AppMenuBar;
class GlobalHistoryShortcuts;

enum class AppPage { checking, connect, setup, projectBrowser, editor, performance, foley, script, voice };
const char* pageName(AppPage page);

// The supervisor's or the host's state that sends the user to the engine page.
bool engineNeedsAttention(bool startFailed, bool localBlocked, connection::SupervisorState supervisor);

struct PageInputs {
    bool showEngineHost = false;
    bool startFailed = false;
    bool localBlocked = false;
    connection::SupervisorState supervisor = connection::SupervisorState::stopped;
    bool checking = true;
    bool connected = false;
    bool engineRunning = false;
    std::optional<std::string> projectName;
    ViewMode viewMode = ViewMode::editing;
};
AppPage choosePage(const PageInputs& in);

// What the shell needs of the engine host: its state, the supervisor's state and the bootstrap
// that starts the local engine. Tests give fakes.
struct ShellEngineHost {
    std::function<connection::EngineHostState()> hostState;
    std::function<connection::SupervisorState()> supervisorState;
    std::function<void()> bootstrap;
    // Runs the step at once without unsaved changes, else after the save question; none: at once.
    std::function<void(std::function<void()>)> promptToSaveChanges;
};

// The notice while the engine connection is down: a red dot and "Disconnected -- reconnecting...".
class ConnectionStatusOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kText = "Disconnected -- reconnecting...";
    explicit ConnectionStatusOverlay(QWidget* parent = nullptr);
    // Keeps the notice at the bottom centre, 12 pixels inside the parent's edges.
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AppShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStartupCheckMs = 1200;
    static constexpr int kMaxRechecks = 3;

    AppShell(state::ProviderContainer& container, ShellEngineHost host, int startupCheckMs = kStartupCheckMs, QWidget* parent = nullptr);
    ~AppShell() override;

    AppPage page() const { return page_; }
    bool checking() const { return checking_; }
    // Whether a start-up check is still due (its timer runs).
    bool startupCheckPending() const { return startupTimer_.isActive(); }
    bool engineBootRequested() const { return engineBootRequested_; }
    // Rebuilds the page from the current state; the host's and supervisor's changes call it.
    void refresh();
    // The engine page's "Continue"/"Back".
    void leaveSetup();
    // The one menu bar, shown above every page of an open or chosen project.
    AppMenuBar* menuBar() const { return menuBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void startupCheck();
    void endChecking();
    void markSetupSeen();
    QWidget* pageWidget(AppPage page);
    void updateConnectPage();

    state::ProviderContainer& container_;
    ShellEngineHost host_;
    QObject listenContext_;
    QStackedWidget* stack_ = nullptr;
    AppMenuBar* menuBar_ = nullptr;
    GlobalHistoryShortcuts* historyKeys_ = nullptr;
    ConnectionStatusOverlay* overlay_ = nullptr;
    projects::ProjectBrowserOverlay* browser_ = nullptr;
    projects::ProjectSessionFlow* sessionFlow_ = nullptr;
    std::map<AppPage, QWidget*> pages_;
    QLabel* hostMessage_ = nullptr;
    QLabel* supervisorLine_ = nullptr;
    QPushButton* leaveButton_ = nullptr;
    QTimer startupTimer_;
    AppPage page_ = AppPage::checking;
    bool checking_ = true;
    bool showEngineHost_ = false;
    bool firstRun_ = false;
    bool engineBootRequested_ = false;
    int startupRechecks_ = 0;
    int startupCheckMs_ = kStartupCheckMs;
};

// The overlay above the navigator for the app-wide hosts; this build has none of them, so it
// holds the child at full size.
class StudioRootLayer : public QWidget {
    Q_OBJECT
public:
    StudioRootLayer(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace qm::shell
