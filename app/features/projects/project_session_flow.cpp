#include "projects/project_session_flow.h"

#include "projects/project_browser_controller.h"

#include <QPointer>
#include <QTimer>

namespace qm::projects {

const state::Provider<std::shared_ptr<history::SessionProjectStore>> sessionProjectStoreProvider{
    "sessionProjectStoreProvider", [](state::Ref& r) {
        auto store = r.watch(state::keyValueStoreProvider);
        auto session = history::createSessionProjectStore(store.get(), true);
        // The session store refers to the key-value store: keep both alive together.
        return std::shared_ptr<history::SessionProjectStore>(session.get(), [session, store](auto*) {});
    }};

ProjectPromptDecision ProjectPromptTracker::update(bool hasProject, const std::optional<std::string>& persistedName, bool browserIsStartPage,
                                                   bool transportRunning) {
    ProjectPromptDecision decision;
    const bool quiet = !transportRunning || hasProject || browserIsStartPage || (wasRunning && !hadProject);
    if (!quiet) {
        if (!restoreTried && persistedName && !persistedName->empty()) {
            restoreTried = true;
            decision = {ProjectPromptDecision::Kind::restoreProject, *persistedName};
        } else {
            decision.kind = ProjectPromptDecision::Kind::openProjectBrowser;
        }
    }
    wasRunning = transportRunning;
    hadProject = hasProject;
    return decision;
}

ProjectSessionFlow::ProjectSessionFlow(state::ProviderContainer& container, QObject* parent) : QObject(parent), container_(container) {
    connected_ = container_.read(state::isConnectedProvider);
    tracker_.wasRunning = transportRunning();
    tracker_.hadProject = container_.read(state::currentProjectNameProvider).has_value();
    const auto again = [this](const auto&) { evaluate(); };
    container_.listen(state::engineRunningProvider, this, again);
    container_.listen(state::transportProvider, this, again);
    container_.listen(state::currentProjectNameProvider, this, again);
    container_.listen(state::sessionEpochProvider, this, again);
    container_.listen(state::projectProvider, this, again);
    container_.listen(state::isConnectedProvider, this, [this](bool connected) {
        // Every new connection may reopen the last project once.
        if (connected && !connected_) tracker_.restoreTried = false;
        connected_ = connected;
    });
}

bool ProjectSessionFlow::transportRunning() const { return container_.read(state::transportProvider)->running; }

void ProjectSessionFlow::evaluate() {
    const bool running = transportRunning();
    const auto current = container_.read(state::currentProjectNameProvider);
    const auto lastResult = container_.read(state::projectProvider)->lastOpResult;
    auto names = container_.read(sessionProjectStoreProvider);
    const auto persisted = names->getPersistedProjectName();
    const auto& browser = container_.read(projectBrowserControllerProvider)->state();

    QPointer<ProjectSessionFlow> self(this);
    const auto openBrowserNextTurn = [this, self] {
        QTimer::singleShot(0, this, [self] {
            if (self) self->container_.read(projectBrowserControllerProvider)->open(ProjectBrowserMode::open, true);
        });
    };
    if (restoreLoadPending_ && lastResult && lastResult != lastSeenOpResult_ && lastResult->op == 0) {
        lastSeenOpResult_ = lastResult;
        restoreLoadPending_ = false;
        // A refused reopen may have left the audio running; asking to start it then would leave
        // the studio waiting on an answer that never comes, so only a load that went through
        // restarts it.
        const bool restarting = lastResult->ok && container_.read(setupControllerProvider)->startEngineWithSavedDevices();
        // A failed reopen whose audio is not restarted makes no further step into running, so
        // the browser opens now: the studio never stays on an empty page without a project.
        if (!lastResult->ok && !restarting && !current) openBrowserNextTurn();
    }

    const auto decision = tracker_.update(current.has_value(), persisted, browser.isOpen && browser.page, running);
    if (decision.kind == ProjectPromptDecision::Kind::restoreProject) {
        lastSeenOpResult_ = lastResult;
        QTimer::singleShot(0, this, [self, name = decision.name] {
            if (self) self->restoreLoadPending_ = self->container_.read(state::commandDispatcherProvider)->loadProject(name, false);
        });
    } else if (decision.kind == ProjectPromptDecision::Kind::openProjectBrowser) {
        openBrowserNextTurn();
    }

    if (current) {
        if (persisted != history::escapeProjectName(*current)) names->setPersistedProjectName(*current);
    } else if (lastResult && lastResult->ok && lastResult->op == 2 && persisted) {
        names->setPersistedProjectName(std::nullopt);
    }
}

}  // namespace qm::projects
