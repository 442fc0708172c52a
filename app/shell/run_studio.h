#pragma once
// The app's start-up road: bootstrapApp opens the stores and the secret store, restores the
// window, takes the engine lock and builds the guarded engine connection; runStudio then builds
// the engine host, the provider container and the root of the window, starts connecting once
// the window has drawn its first frame (only when the lock was taken), and keeps all of it for
// the process's life.

#include "connection/guarded_engine_connection.h"
#include "connection/host/engine_host_controller.h"
#include "connection/supervisor/engine_supervisor.h"
#include "projects/save_changes.h"
#include "persistence/secret_store.h"
#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/window_controls.h"
#include "shell/terms.h"
#include "state/engine_sync.h"
#include "state/provider.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace qm::shell {

class AppShell;
class WindowCloseGuard;

struct AppBootstrap {
    platform::AppPaths paths{""};
    std::shared_ptr<persistence::KeyValueStore> store;
    std::shared_ptr<persistence::SecretStore> secrets;
    std::shared_ptr<platform::LocalEngineLock> lock;
    bool lockTaken = false;
    std::shared_ptr<connection::RecordingStartGate> gate;
    std::shared_ptr<connection::GuardedEngineConnection> connection;
    std::shared_ptr<connection::EngineRelaySecrets> relay;
    std::unique_ptr<platform::WindowGeometryStore> geometryStore;
    std::unique_ptr<platform::WindowGeometryTracker> geometry;

    // The start-up values the provider container is created with (the connection and its gate
    // go in through the wiring step).
    void applyOverrides(state::ProviderContainer& container) const;
};

AppBootstrap bootstrapApp(platform::WindowControls& controls);

// Everything the running studio keeps: the bootstrap's values, the engine supervisor, host and
// controller, the provider container and the exit road.
class StudioRun {
public:
    ~StudioRun();
    state::ProviderContainer& container() { return *container_; }
    connection::EngineHostController& hostController() { return *controller_; }
    connection::EngineSupervisor& supervisor() { return *supervisor_; }
    // The exit steps: end the feature modules' call, save the window bounds, stop the engine.
    void shutdown(std::function<void()> done);
    // The platform detached the app: the exit steps run once, without waiting.
    void detach();
    const std::string& version() const { return version_; }

private:
    friend std::unique_ptr<StudioRun> runStudio(const QStringList&, const std::function<void(QWidget*)>&, platform::WindowControls&);
    std::optional<platform::StartupLog> startupLog_;
    AppBootstrap boot_;
    std::unique_ptr<connection::EngineSupervisor> supervisor_;
    std::unique_ptr<connection::EngineHostService> hostService_;
    std::unique_ptr<connection::EngineHostController> controller_;
    std::unique_ptr<state::ProviderContainer> container_;
    std::shared_ptr<state::EngineStoreLink> storeLink_;
    std::unique_ptr<projects::SaveChangesCoordinator> saveChanges_;
    std::unique_ptr<TermsStore> terms_;
    std::unique_ptr<QObject> context_;
    QPointer<QWidget> root_;
    bool shutdownStarted_ = false;
    std::string version_;
};

std::unique_ptr<StudioRun> runStudio(const QStringList& arguments, const std::function<void(QWidget*)>& setContent,
                                     platform::WindowControls& controls = platform::MethodChannelWindowControls::instance());

// The start-up log's marks that follow the window: "first_frame" after the root's first paint,
// "engine_connected", "engine_running" and "page_after_engine_running" from the app state.
void attachStartupLog(platform::StartupLog& log, state::ProviderContainer& container, QWidget* root, QObject* context);

// The application root on the theme's page colour: the terms gate, then the shell inside the
// studio root layer, with the shutdown fade over everything.
QWidget* buildStageApp(TermsStore& terms, std::function<QWidget*()> buildShell);

}  // namespace qm::shell
