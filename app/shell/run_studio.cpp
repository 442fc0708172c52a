#include "shell/run_studio.h"

#include "connection/connection_factory.h"
#include "export/clip_export_controller.h"
#include "timeline_panel/timeline_panel_providers.h"
#include "timeline_panel/timeline_panel_controller.h"
#include "persistence/app_stores.h"
#include "platform/channel_bus.h"
#include "shell/app_shell.h"
#include "shell/shutdown_fade.h"
#include "shell/window_close_guard.h"
#include "state/app_providers.h"
#include "state/midi_session_provider.h"
#include "tracks/midi_track_session.h"
#include "tracks/session_midi_tracks.h"
#include "ui/theme/stage_theme.h"
#include "wiring/app_wiring.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace qm::shell {

namespace {

// Runs fn once, just after the widget's next paint.
class AfterPaint : public QObject {
public:
    AfterPaint(QWidget* widget, std::function<void()> fn) : QObject(widget), fn_(std::move(fn)) {
        widget->installEventFilter(this);
        widget->update();
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && fn_) {
            auto fn = std::move(fn_);
            fn_ = nullptr;
            QTimer::singleShot(0, parent(), std::move(fn));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> fn_;
};

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

void AppBootstrap::applyOverrides(state::ProviderContainer& container) const {
    container.overrideWith(state::localEngineLockProvider, lock);
    container.overrideWith(state::keyValueStoreProvider, store);
    container.overrideWith(state::secretStoreProvider, secrets);
    // "Export selected clip..." renders the clips selected on the timeline.
    auto* c = &container;
    container.overrideWith(exporting::selectedTimelineClipsProvider,
                           std::function<std::vector<timeline::TimelineClip>()>([c] {
                               const auto panel = c->read(timeline_panel::timelinePanelControllerProvider);
                               std::vector<timeline::TimelineClip> selected;
                               if (!panel) return selected;
                               const auto& ids = panel->editState().selectedClipIds;
                               for (const auto& clip : panel->getClips())
                                   if (ids.count(clip.id) != 0) selected.push_back(clip);
                               return selected;
                           }));
}

AppBootstrap bootstrapApp(platform::WindowControls& controls) {
    AppBootstrap b;
    const bool overridden = !qEnvironmentVariable("QUILLMERE_DATA_DIR").trimmed().isEmpty();
    b.paths = platform::AppPaths::load();
    if (const auto ec = b.paths.ensureAll()) platform::logSwallowed("bootstrap", "create data folders", ec.message());
    b.store = persistence::openAppStores(b.paths, overridden).keyValue;

    b.geometryStore = std::make_unique<platform::WindowGeometryStore>(*b.store);
    b.geometry = std::make_unique<platform::WindowGeometryTracker>(*b.geometryStore, controls, 2000);
    try {
        b.geometry->start();
    } catch (const std::exception& e) {
        platform::logSwallowed("bootstrap", "restore window geometry", e.what());
    }

    b.secrets = persistence::createPlatformSecretStore(b.paths.secretsDir());
    persistence::SettingsRepository settings(*b.store, &platform::PlatformCaps::current());
    const persistence::AppSettings current = settings.current();

    b.lock = std::make_shared<platform::FileLocalEngineLock>(b.paths.lockFile());
    b.lockTaken = b.lock->tryAcquire();
    b.relay = std::make_shared<connection::EngineRelaySecrets>();
    b.gate = std::make_shared<connection::RecordingStartGate>();

    connection::EngineTarget target;
    target.host = "127.0.0.1";
    target.controlPort = current.localControlPort;
    target.telemetryPort = current.localTelemetryPort;
    target.httpPort = 9846;
    auto transport = connection::createEngineConnection(connection::ConnectionMode::localProcess, target, {});
    b.connection = std::make_shared<connection::GuardedEngineConnection>(transport, b.gate);
    // A second studio on this computer never reaches the engine the first one owns. The first
    // attempt waits for the window's first frame (runStudio): opening a socket loads the network
    // library's TLS back-end, which would otherwise delay that frame.
    return b;
}

StudioRun::~StudioRun() {
    // The widgets are gone already (the runner deletes its window's content first).
    saveChanges_.reset();
    storeLink_.reset();
    controller_.reset();
    hostService_.reset();
    container_.reset();
    supervisor_.reset();
}

void StudioRun::shutdown(std::function<void()> done) {
    shutdownStarted_ = true;
    connection::AppShutdown steps;
    // This build has no feature modules, so no call is attached to them.
    steps.endFeaturesForExit = {};
    steps.saveWindowGeometry = [this] {
        if (boot_.geometry) boot_.geometry->save();
    };
    steps.connectionMode = [this] { return container_->read(state::appSettingsProvider)->state().connectionMode; };
    steps.lock = boot_.lock.get();
    steps.supervisor = supervisor_.get();
    steps.connection = boot_.connection.get();
    steps.run(std::move(done));
}

void StudioRun::detach() {
    if (!shutdownStarted_) shutdown({});
}

std::unique_ptr<StudioRun> runStudio(const QStringList& arguments, const std::function<void(QWidget*)>& setContent,
                                     platform::WindowControls& controls) {
    Q_UNUSED(arguments);  // the deep-link host reads its launch link from them
    auto run = std::unique_ptr<StudioRun>(new StudioRun);
    run->context_ = std::make_unique<QObject>();
    run->startupLog_ = platform::StartupLog::begin();
    const auto mark = [&run](const char* name) {
        if (run->startupLog_) run->startupLog_->mark(name);
    };

    // The build's version from the updater plug-in; the empty text when it cannot say.
    const auto version = platform::MethodChannel("quillmere/updater").invokeMethod("version");
    run->version_ = version.isSuccess() ? version.value.toString().toStdString() : std::string();

    run->boot_ = bootstrapApp(controls);
    mark("bootstrap_done");

    run->container_ = std::make_unique<state::ProviderContainer>();
    auto& container = *run->container_;
    run->boot_.applyOverrides(container);
    // The one wiring step: the connection and its gate into the container, the store linked to
    // the connection, the container's services made the process-wide ones.
    run->storeLink_ = wiring::wireApp(container, run->boot_.connection, run->boot_.gate);
    // The MIDI session lives from start-up on: it hears the engine's documents and reconnections,
    // and the track column edits through it.
    auto midiSession = container.read(state::midiSessionProvider);
    container.overrideWith(tracks::midiTrackSessionProvider,
                           std::shared_ptr<tracks::MidiTrackSession>(std::make_shared<tracks::SessionMidiTracks>(midiSession)));
    auto midiMenu = std::make_shared<tracks::MidiMenuServices>();
    midiMenu->addMidiTrack = [weak = std::weak_ptr<midi::MidiSession>(midiSession)] {
        if (const auto session = weak.lock()) session->addTrack();
    };
    container.overrideWith(tracks::midiMenuServicesProvider, midiMenu);
    container.read(state::midiAutosaveProvider);

    auto repository = container.read(state::settingsRepositoryProvider);
    const std::string dataDir = trimmed(repository->current().engineDataDir);
    const std::string engineData = dataDir.empty() ? run->boot_.paths.engineDataDir().string() : dataDir;

    run->supervisor_ = std::make_unique<connection::EngineSupervisor>();
    run->supervisor_->outputLog().attachFile(QString::fromStdString(engineData + "/logs/engine-output.log"));
    run->hostService_ = std::make_unique<connection::EngineHostService>(*run->boot_.connection, run->supervisor_.get(),
                                                                        run->boot_.secrets.get(), run->boot_.relay.get(), engineData);
    connection::EngineHostController::Deps deps;
    deps.service = run->hostService_.get();
    deps.settings = repository.get();
    deps.lock = run->boot_.lock.get();
    deps.connection = run->boot_.connection.get();
    deps.relay = run->boot_.relay.get();
    run->controller_ = std::make_unique<connection::EngineHostController>(deps);

    StudioRun* self = run.get();
    ShellEngineHost host;
    host.hostState = [self] { return self->controller_->state(); };
    host.supervisorState = [self] { return self->supervisor_->status().state; };
    host.bootstrap = [self] { self->controller_->bootstrap(); };
    host.promptToSaveChanges = [self](std::function<void()> then) {
        QWidget* parent = QApplication::activeWindow();
        if (!parent) parent = self->root_;
        if (parent)
            projects::promptToSaveChanges(parent, *self->saveChanges_, std::move(then));
        else
            self->saveChanges_->request(std::move(then));
    };
    // The shell (and with it the engine start) is built only once the terms are accepted.
    const auto buildShell = [self, host, &container]() -> QWidget* {
        auto* shell = new AppShell(container, host);
        self->controller_->changes().listen(
            [shell](const connection::EngineHostState&) { QTimer::singleShot(0, shell, [shell] { shell->refresh(); }); });
        self->supervisor_->statuses().listen(
            [shell](const connection::SupervisorStatus&) { QTimer::singleShot(0, shell, [shell] { shell->refresh(); }); });
        return shell;
    };

    std::shared_ptr<persistence::KeyValueStore> store = run->boot_.store;
    run->terms_ = std::make_unique<TermsStore>([store] { return store->getString(kTermsKey); },
                                               [store](const std::string& text) { store->setString(kTermsKey, text); });
    run->terms_->load();

    projects::SaveChangesCoordinator::Hooks hooks;
    hooks.currentProjectName = [self] { return self->container_->read(state::currentProjectNameProvider); };
    hooks.saveProject = [self](const std::string& name, bool overwrite) {
        return self->container_->read(state::commandDispatcherProvider)->saveProjectAs(name, overwrite);
    };
    hooks.nativeWindowCommand = [&controls](const std::string& command) { controls.sendNativeCommand(command); };
    run->saveChanges_ = std::make_unique<projects::SaveChangesCoordinator>(*container.read(state::historyManagerProvider),
                                                                           *container.read(state::schedulerProvider), hooks);
    container.listen(state::projectOpEventProvider, run->context_.get(), [self](const state::ProjectOpEvent& e) {
        if (e.result) self->saveChanges_->prompt().onProjectOpResult(e.result->ok, e.result->op);
    });

    WindowCloseGuard::Deps guard;
    guard.controls = &controls;
    guard.saveChanges = run->saveChanges_.get();
    guard.shutdown = [self](std::function<void()> done) { self->shutdown(std::move(done)); };
    QWidget* root = buildStageApp(*run->terms_, buildShell);
    if (run->boot_.lockTaken) new AfterPaint(root, [self] { self->boot_.connection->connect(); });
    guard.dialogParent = root;
    run->root_ = root;
    new WindowCloseGuard(guard, run->context_.get());

    setContent(root);
    mark("run_app_called");
    if (run->startupLog_) attachStartupLog(*run->startupLog_, container, root, run->context_.get());
    return run;
}

void attachStartupLog(platform::StartupLog& log, state::ProviderContainer& container, QWidget* root, QObject* context) {
    new AfterPaint(root, [&log] { log.mark("first_frame"); });
    auto running = std::make_shared<bool>(false);
    const auto check = [&log, &container, root, running] {
        const bool connected = container.read(state::isConnectedProvider);
        if (connected) log.mark("engine_connected");
        if (connected && container.read(state::engineRunningProvider) && !*running) {
            *running = true;
            log.mark("engine_running");
            new AfterPaint(root, [&log] { log.mark("page_after_engine_running"); });
        }
    };
    container.listen(state::isConnectedProvider, context, [check](bool) { check(); });
    container.listen(
        state::engineRunningProvider, context, [check](bool) { check(); }, true);
}

QWidget* buildStageApp(TermsStore& terms, std::function<QWidget*()> buildShell) {
    auto* root = new QWidget;
    root->setObjectName("stage-app");
    const auto theme = buildStageTheme();
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, theme.canvas);
    root->setPalette(palette);
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TermsGate(
        terms, [buildShell] { return new StudioRootLayer(buildShell()); }, root));
    new ShutdownFade(root);
    return root;
}

}  // namespace qm::shell
