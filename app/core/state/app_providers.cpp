#include "state/app_providers.h"

#include "platform/timer_scheduler.h"

#include <stdexcept>

namespace qm::state {

// ---- notifiers ----

AppSettingsNotifier::AppSettingsNotifier(persistence::SettingsRepository& repository)
    : repository_(repository), state_(repository.current()) {
    bool first = true;
    subscription_ = repository_.listen([this, first](const persistence::AppSettings& s) mutable {
        if (first) {
            first = false;  // the current document is the initial state
            return;
        }
        setState(s);
    });
}

AppSettingsNotifier::~AppSettingsNotifier() { repository_.unlisten(subscription_); }

void AppSettingsNotifier::setState(const persistence::AppSettings& next) {
    if (next == state_) return;
    state_ = next;
    Q_EMIT changed();
}

const persistence::AppSettings& AppSettingsNotifier::update(
    const std::function<persistence::AppSettings(const persistence::AppSettings&)>& fn) {
    setState(repository_.update(fn));
    return state_;
}

HistoryViewNotifier::HistoryViewNotifier(std::shared_ptr<history::HistoryManager> manager)
    : manager_(std::move(manager)), view_(viewOf(0)) {
    remove_ = manager_->onChange([this](history::HistoryManager&) {
        view_ = viewOf(view_.version + 1);
        Q_EMIT changed();
    });
}

HistoryViewNotifier::~HistoryViewNotifier() {
    if (remove_) remove_();
}

history::HistoryView HistoryViewNotifier::viewOf(std::int64_t version) const {
    return {manager_->canUndo(), manager_->canRedo(), manager_->undoLabel(), manager_->redoLabel(), manager_->dirty(), version};
}

// ---- platform and services ----

const Provider<const platform::PlatformCaps*> platformCapsProvider{"platformCapsProvider",
                                                                    [](Ref&) { return &platform::PlatformCaps::current(); }};
const Provider<bool> isAndroidPlatformProvider{"isAndroidPlatformProvider", [](Ref& r) {
                                                   r.watch(platformCapsProvider);
                                                   return false;
                                               }};
const Provider<platform::Environment> platformEnvironmentProvider{"platformEnvironmentProvider",
                                                                  [](Ref&) { return platform::processEnvironment(); }};
const Provider<platform::EngineCapabilities> engineCapabilitiesProvider{"engineCapabilitiesProvider", [](Ref&) {
    return platform::EngineCapabilities::probeNative(platform::EngineCapabilities::defaultLibraryPath())
        .value_or(platform::EngineCapabilities::fallback());
}};
const Provider<std::shared_ptr<platform::LocalEngineLock>> localEngineLockProvider{
    "localEngineLockProvider", [](Ref&) -> std::shared_ptr<platform::LocalEngineLock> {
        return std::make_shared<platform::AlwaysFreeLocalEngineLock>();
    }};
const Provider<std::shared_ptr<persistence::KeyValueStore>> keyValueStoreProvider{
    "keyValueStoreProvider", [](Ref&) -> std::shared_ptr<persistence::KeyValueStore> { return std::make_shared<persistence::MemoryKeyValueStore>(); }};
const Provider<std::shared_ptr<persistence::SecretStore>> secretStoreProvider{
    "secretStoreProvider",
    [](Ref&) -> std::shared_ptr<persistence::SecretStore> { return std::make_shared<persistence::MemorySecretStore>(); }};
const Provider<std::shared_ptr<persistence::SettingsRepository>> settingsRepositoryProvider{
    "settingsRepositoryProvider", [](Ref& r) {
        auto store = r.watch(keyValueStoreProvider);
        auto repo = std::make_shared<persistence::SettingsRepository>(*store, r.watch(platformCapsProvider));
        // The repository refers to the store: keep it alive as long as the repository.
        return std::shared_ptr<persistence::SettingsRepository>(repo.get(), [repo, store](auto*) mutable {
            repo->dispose();
            repo.reset();
            store.reset();
        });
    }};
const Provider<std::shared_ptr<AppSettingsNotifier>> appSettingsProvider{"appSettingsProvider", [](Ref& r) {
    auto repo = r.watch(settingsRepositoryProvider);
    auto notifier = std::make_shared<AppSettingsNotifier>(*repo);
    return std::shared_ptr<AppSettingsNotifier>(notifier.get(), [notifier, repo](auto*) mutable {
        notifier.reset();
        repo.reset();
    });
}};
const Provider<platform::Scheduler*> schedulerProvider{"schedulerProvider",
                                                      [](Ref&) -> platform::Scheduler* { return &platform::TimerScheduler::shared(); }};
const Provider<AppStore::ClockFn> clockProvider{"clockProvider", [](Ref&) -> AppStore::ClockFn { return [] { return Clock::now(); }; }};
const Provider<std::shared_ptr<EngineConnection>> engineConnectionProvider{
    "engineConnectionProvider", [](Ref&) -> std::shared_ptr<EngineConnection> {
        throw std::logic_error("engineConnectionProvider must be overridden with an EngineConnection");
    }};
const Provider<std::shared_ptr<RecordingStartGate>> recordingStartGateProvider{
    "recordingStartGateProvider", [](Ref&) { return std::shared_ptr<RecordingStartGate>(); }};

// ---- store and history ----

const Provider<std::shared_ptr<history::HistoryManager>> historyManagerProvider{"historyManagerProvider", [](Ref& r) {
    auto* container = &r.container();
    // Edits, undo and redo need the engine: asked each time, never cached.
    return std::make_shared<history::HistoryManager>([container] { return container->read(appStoreProvider)->state()->connection->connected; });
}};

const Provider<std::shared_ptr<AppStore>> appStoreProvider{"appStoreProvider", [](Ref& r) {
    auto* container = &r.container();
    auto clock = r.read(clockProvider);
    auto store = std::make_shared<AppStore>([container] { return container->read(historyManagerProvider).get(); }, clock);
    r.onDispose([store] { store->dispose(); });
    return store;
}};

const Provider<AppStatePtr> appStateProvider{"appStateProvider", [](Ref& r) {
    const auto& store = r.watch(appStoreProvider);
    r.watchNotifier(store.get());
    return store->state();
}};

const Provider<std::shared_ptr<CommandDispatcher>> commandDispatcherProvider{"commandDispatcherProvider", [](Ref& r) {
    auto connection = r.watch(engineConnectionProvider);
    auto gate = r.watch(recordingStartGateProvider);
    const bool android = r.watch(isAndroidPlatformProvider);
    auto store = r.read(appStoreProvider);
    auto* container = &r.container();
    CommandDispatcher::SettingsAccess settings;
    settings.pluginScanFolders = [container] {
        const auto& s = container->read(appSettingsProvider)->state();
        if (s.pluginScanFolders) return *s.pluginScanFolders;
        return platform::defaultPluginScanFolders(container->read(engineCapabilitiesProvider),
                                                  container->read(platformEnvironmentProvider));
    };
    settings.pluginBlocklist = [container] { return container->read(appSettingsProvider)->state().pluginBlocklist; };
    settings.pluginScanTimeoutSeconds = [container] { return container->read(appSettingsProvider)->state().pluginScanTimeoutSeconds; };
    auto dispatcher = std::make_shared<CommandDispatcher>(*connection, *store, gate, !android, std::move(settings),
                                                          *r.read(schedulerProvider));
    r.onDispose([dispatcher] { dispatcher->dispose(); });
    // The dispatcher refers to the connection and the store: they live at least as long.
    return std::shared_ptr<CommandDispatcher>(dispatcher.get(), [dispatcher, connection, store](auto*) mutable {
        dispatcher.reset();
        connection.reset();
        store.reset();
    });
}};

const Provider<std::shared_ptr<history::CommandSink>> commandSinkProvider{
    "commandSinkProvider", [](Ref& r) -> std::shared_ptr<history::CommandSink> { return r.watch(commandDispatcherProvider); }};

const Provider<std::shared_ptr<history::CommandHistory>> commandHistoryProvider{"commandHistoryProvider", [](Ref& r) {
    auto manager = r.watch(historyManagerProvider);
    auto dispatcher = r.watch(commandDispatcherProvider);
    struct Holder {
        std::shared_ptr<history::HistoryManager> manager;
        std::shared_ptr<CommandDispatcher> dispatcher;
        history::CommandHistory history;
    };
    auto holder = std::make_shared<Holder>(Holder{manager, dispatcher, history::CommandHistory(*dispatcher, manager.get())});
    return std::shared_ptr<history::CommandHistory>(holder, &holder->history);
}};

const Provider<std::shared_ptr<HistoryViewNotifier>> historyViewProvider{
    "historyViewProvider", [](Ref& r) { return std::make_shared<HistoryViewNotifier>(r.watch(historyManagerProvider)); }};

// Set by the start-up wiring (wireEngineToStore); a container that was not wired has no link.
const Provider<std::shared_ptr<void>> engineSyncProvider{"engineSyncProvider", [](Ref&) { return std::shared_ptr<void>(); }};

// ---- slices ----

#define QM_SLICE(name, Type, expr)                                  \
    const Provider<Type> name{#name, [](Ref& r) -> Type {           \
        const auto& s = r.watch(appStateProvider);                  \
        return expr;                                                \
    }};

QM_SLICE(isConnectedProvider, bool, s->connection->connected)
QM_SLICE(connectionInfoProvider, Ptr<ConnectionInfoState>, s->connection)
QM_SLICE(engineStateProvider, Ptr<EngineState>, s->engine)
QM_SLICE(engineRunningProvider, bool, s->engine->running)
QM_SLICE(sessionEpochProvider, std::int64_t, s->sessionEpoch)
QM_SLICE(devicesProvider, Ptr<DevicesState>, s->devices)
QM_SLICE(tracksProvider, Ptr<TracksState>, s->tracks)
QM_SLICE(trackListProvider, List<protocol::TrackInfoDto>, s->tracks->tracks)
QM_SLICE(selectedTrackIndexProvider, std::int64_t, s->tracks->selectedIndex)
QM_SLICE(armedTrackIndexProvider, std::int64_t, s->tracks->armedIndex)
QM_SLICE(busesProvider, Ptr<BusesState>, s->buses)
QM_SLICE(fxChainProvider, Ptr<FxChainState>, s->fxChain)
QM_SLICE(masterVoiceProvider, Ptr<MasterVoiceState>, s->masterVoice)
QM_SLICE(pluginCatalogProvider, Ptr<PluginCatalogState>, s->pluginCatalog)
QM_SLICE(pluginEditorsProvider, Ptr<PluginEditorsState>, s->pluginEditors)
QM_SLICE(presetsProvider, Ptr<PresetsState>, s->presets)
QM_SLICE(chainPresetsProvider, Ptr<ChainPresetsState>, s->chainPresets)
QM_SLICE(metersProvider, Ptr<MetersState>, s->meters)
QM_SLICE(transportProvider, Ptr<TransportState>, s->transport)
QM_SLICE(projectProvider, Ptr<ProjectState>, s->project)
QM_SLICE(currentProjectNameProvider, std::optional<std::string>, s->project->currentName)
QM_SLICE(projectOpEventProvider, ProjectOpEvent, (ProjectOpEvent{s->project->lastOpResult, s->project->opResultSerial}))
QM_SLICE(timelineProvider, Ptr<TimelineState>, s->timeline)
QM_SLICE(exportProvider, Ptr<ExportState>, s->exportState)
QM_SLICE(foleyProvider, Ptr<FoleyState>, s->foley)
QM_SLICE(ambienceProvider, Ptr<AmbienceState>, s->ambience)
QM_SLICE(liveSessionProvider, Ptr<LiveSessionState>, s->liveSession)
QM_SLICE(livestreamSettingsProvider, Ptr<protocol::S2C_LivestreamSettings>, s->livestreamSettings)
QM_SLICE(participantsProvider, List<ParticipantInfo>, s->participants)
QM_SLICE(participantSnapshotResultProvider, Ptr<protocol::S2C_ParticipantSnapshotResult>, s->participantSnapshotResult)
QM_SLICE(recordingPreferencesProvider, std::optional<List<double>>, s->recordingPreferences)
QM_SLICE(networkInfoProvider, Ptr<protocol::S2C_NetworkInfo>, s->networkInfo)
#undef QM_SLICE

const Family<std::optional<protocol::TrackInfoDto>, std::int64_t> trackProvider{
    "trackProvider", [](Ref& r, const std::int64_t& index) -> std::optional<protocol::TrackInfoDto> {
        const auto& tracks = *r.watch(trackListProvider);
        if (index < 0 || static_cast<std::size_t>(index) >= tracks.size()) return std::nullopt;
        return tracks[index];
    }};
const Family<Ptr<protocol::S2C_FxChainSnapshot>, std::int64_t> fxChainForTrackProvider{
    "fxChainForTrackProvider", [](Ref& r, const std::int64_t& index) -> Ptr<protocol::S2C_FxChainSnapshot> {
        auto v = r.watch(fxChainProvider)->byTrackIndex->find(index);
        return v ? *v : nullptr;
    }};
const Family<Ptr<protocol::S2C_MasterVoiceSnapshot>, std::int64_t> masterVoiceForTrackProvider{
    "masterVoiceForTrackProvider", [](Ref& r, const std::int64_t& index) -> Ptr<protocol::S2C_MasterVoiceSnapshot> {
        auto v = r.watch(masterVoiceProvider)->byTrackIndex->find(index);
        return v ? *v : nullptr;
    }};
const Family<bool, std::int64_t> trackFillActiveProvider{
    "trackFillActiveProvider", [](Ref& r, const std::int64_t& index) { return r.watch(metersProvider)->trackFilling(index); }};

}  // namespace qm::state
