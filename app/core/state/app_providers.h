#pragma once
// The app's global providers: the store and its slices, the engine connection and its sync, the
// command dispatcher, the undo history and its view, the platform values and the settings.
// The start-up overrides the connection, the gate, the stores and the lock with the real ones.

#include "connection/engine_connection.h"
#include "connection/guarded_engine_connection.h"
#include "history/command_history.h"
#include "history/history_manager.h"
#include "persistence/app_settings.h"
#include "persistence/secret_store.h"
#include "platform/app_paths.h"
#include "platform/platform_caps.h"
#include "platform/scheduler.h"
#include "state/app_store.h"
#include "state/command_dispatcher.h"
#include "state/provider.h"

#include <memory>
#include <optional>

namespace qm::state {

// The settings document as a notifier: screens read state() and change it through update().
class AppSettingsNotifier : public Notifier {
    Q_OBJECT
public:
    explicit AppSettingsNotifier(persistence::SettingsRepository& repository);
    ~AppSettingsNotifier() override;
    const persistence::AppSettings& state() const { return state_; }
    const persistence::AppSettings& update(const std::function<persistence::AppSettings(const persistence::AppSettings&)>& fn);
    // The reason the last change could not be stored, if it could not.
    const std::optional<std::string>& saveError() const { return repository_.saveError(); }

private:
    void setState(const persistence::AppSettings& next);
    persistence::SettingsRepository& repository_;
    persistence::AppSettings state_;
    int subscription_ = 0;
};

// The undo history as a small record for menus and buttons; `version` counts notifications.
class HistoryViewNotifier : public Notifier {
    Q_OBJECT
public:
    explicit HistoryViewNotifier(std::shared_ptr<history::HistoryManager> manager);
    ~HistoryViewNotifier() override;
    const history::HistoryView& state() const { return view_; }
    void undo() { manager_->undo(); }
    void redo() { manager_->redo(); }
    void markSaved() { manager_->markSaved(); }

private:
    history::HistoryView viewOf(std::int64_t version) const;
    std::shared_ptr<history::HistoryManager> manager_;
    history::HistoryView view_;
    history::HistoryManager::Remover remove_;
};

struct ProjectOpEvent {
    Ptr<protocol::S2C_ProjectOpResult> result;
    std::int64_t serial = 0;
    bool operator==(const ProjectOpEvent& o) const {
        const bool sameResult = result == o.result || (result && o.result && *result == *o.result);
        return sameResult && serial == o.serial;
    }
};

// Platform and outside services (overridden at start-up).
extern const Provider<const platform::PlatformCaps*> platformCapsProvider;
extern const Provider<bool> isAndroidPlatformProvider;
extern const Provider<platform::Environment> platformEnvironmentProvider;
extern const Provider<platform::EngineCapabilities> engineCapabilitiesProvider;
extern const Provider<std::shared_ptr<platform::LocalEngineLock>> localEngineLockProvider;
extern const Provider<std::shared_ptr<persistence::KeyValueStore>> keyValueStoreProvider;
extern const Provider<std::shared_ptr<persistence::SecretStore>> secretStoreProvider;
extern const Provider<std::shared_ptr<persistence::SettingsRepository>> settingsRepositoryProvider;
extern const Provider<std::shared_ptr<AppSettingsNotifier>> appSettingsProvider;
extern const Provider<platform::Scheduler*> schedulerProvider;
extern const Provider<AppStore::ClockFn> clockProvider;
// Must be overridden: reading it otherwise throws
// "engineConnectionProvider must be overridden with an EngineConnection".
extern const Provider<std::shared_ptr<EngineConnection>> engineConnectionProvider;
extern const Provider<std::shared_ptr<RecordingStartGate>> recordingStartGateProvider;

// The store and the history.
extern const Provider<std::shared_ptr<history::HistoryManager>> historyManagerProvider;
extern const Provider<std::shared_ptr<AppStore>> appStoreProvider;
extern const Provider<AppStatePtr> appStateProvider;
extern const Provider<std::shared_ptr<CommandDispatcher>> commandDispatcherProvider;
extern const Provider<std::shared_ptr<history::CommandSink>> commandSinkProvider;
extern const Provider<std::shared_ptr<history::CommandHistory>> commandHistoryProvider;
extern const Provider<std::shared_ptr<HistoryViewNotifier>> historyViewProvider;
// The link that keeps the store in step with the connection. Reading it makes nothing: the
// start-up wiring (wireEngineToStore in state/engine_sync.h) makes the link and sets it here.
extern const Provider<std::shared_ptr<void>> engineSyncProvider;

// Slices of the state: each tells its watchers only when its slice is another value.
extern const Provider<bool> isConnectedProvider;
extern const Provider<Ptr<ConnectionInfoState>> connectionInfoProvider;
extern const Provider<Ptr<EngineState>> engineStateProvider;
extern const Provider<bool> engineRunningProvider;
extern const Provider<std::int64_t> sessionEpochProvider;
extern const Provider<Ptr<DevicesState>> devicesProvider;
extern const Provider<Ptr<TracksState>> tracksProvider;
extern const Provider<List<protocol::TrackInfoDto>> trackListProvider;
extern const Provider<std::int64_t> selectedTrackIndexProvider;
extern const Provider<std::int64_t> armedTrackIndexProvider;
extern const Family<std::optional<protocol::TrackInfoDto>, std::int64_t> trackProvider;
extern const Provider<Ptr<BusesState>> busesProvider;
extern const Provider<Ptr<FxChainState>> fxChainProvider;
extern const Family<Ptr<protocol::S2C_FxChainSnapshot>, std::int64_t> fxChainForTrackProvider;
extern const Provider<Ptr<MasterVoiceState>> masterVoiceProvider;
extern const Family<Ptr<protocol::S2C_MasterVoiceSnapshot>, std::int64_t> masterVoiceForTrackProvider;
extern const Provider<Ptr<PluginCatalogState>> pluginCatalogProvider;
extern const Provider<Ptr<PluginEditorsState>> pluginEditorsProvider;
extern const Provider<Ptr<PresetsState>> presetsProvider;
extern const Provider<Ptr<ChainPresetsState>> chainPresetsProvider;
extern const Provider<Ptr<MetersState>> metersProvider;
extern const Family<bool, std::int64_t> trackFillActiveProvider;
extern const Provider<Ptr<TransportState>> transportProvider;
extern const Provider<Ptr<ProjectState>> projectProvider;
extern const Provider<std::optional<std::string>> currentProjectNameProvider;
extern const Provider<ProjectOpEvent> projectOpEventProvider;
extern const Provider<Ptr<TimelineState>> timelineProvider;
extern const Provider<Ptr<ExportState>> exportProvider;
extern const Provider<Ptr<FoleyState>> foleyProvider;
extern const Provider<Ptr<AmbienceState>> ambienceProvider;
extern const Provider<Ptr<LiveSessionState>> liveSessionProvider;
extern const Provider<Ptr<protocol::S2C_LivestreamSettings>> livestreamSettingsProvider;
extern const Provider<List<ParticipantInfo>> participantsProvider;
extern const Provider<Ptr<protocol::S2C_ParticipantSnapshotResult>> participantSnapshotResultProvider;
extern const Provider<std::optional<List<double>>> recordingPreferencesProvider;
extern const Provider<Ptr<protocol::S2C_NetworkInfo>> networkInfoProvider;

}  // namespace qm::state
