#include "timeline_panel/timeline_panel_providers.h"

#include "state/app_providers.h"

namespace qm::timeline_panel {

using state::Ref;

const state::Provider<std::shared_ptr<ScriptStateRepository>> scriptRepositoryProvider{
    "scriptRepositoryProvider", [](Ref&) { return std::shared_ptr<ScriptStateRepository>(); }};

const state::Provider<std::shared_ptr<ScriptStateRepository>> timelineScriptRepositoryProvider{
    "timelineScriptRepositoryProvider", [](Ref& r) { return r.watch(scriptRepositoryProvider); }};

const state::Provider<std::shared_ptr<PanLaneNotifier>> panLaneExpandedProvider{
    "panLaneExpandedProvider", [](Ref&) { return std::make_shared<PanLaneNotifier>(); }};

const state::Provider<std::shared_ptr<TimelinePanelController>> timelinePanelControllerProvider{
    "timelinePanelControllerProvider", [](Ref& r) {
        auto store = r.read(state::appStoreProvider);
        auto dispatcher = r.watch(state::commandDispatcherProvider);
        auto history = r.watch(state::commandHistoryProvider);
        auto script = r.watch(timelineScriptRepositoryProvider);
        auto lanes = r.read(panLaneExpandedProvider);
        TimelinePanelController::Inputs in;
        in.history = history;
        in.messages = &store->messages();
        in.readState = [store] { return store->state(); };
        in.scriptRepository = script;
        std::weak_ptr<state::CommandDispatcher> weakDispatcher = dispatcher;
        in.upload = [weakDispatcher](const std::string& name, const protocol::Bytes& bytes, UploadDone done) {
            auto d = weakDispatcher.lock();
            if (!d) {
                protocol::S2C_UploadAudioResult failed;
                failed.error = "not connected";
                done(failed);
                return;
            }
            d->uploadAudioFile(name, bytes, std::move(done));
        };
        in.scheduler = r.read(state::schedulerProvider);
        auto controller = std::make_shared<TimelinePanelController>(std::move(in));
        auto* c = controller.get();
        controller->onExpandedAutomationChanged = [lanes](const std::set<std::int64_t>& set) { lanes->replace(set); };
        QObject::connect(store.get(), &state::Notifier::changed, c, [c, store] { c->onAppState(store->state()); });
        QObject::connect(lanes.get(), &state::Notifier::changed, c, [c, lanes] { c->syncExpandedAutomation(lanes->state()); });
        controller->onAppState(store->state());
        r.onDispose([controller] { controller->dispose(); });
        return controller;
    }};

}  // namespace qm::timeline_panel
