#include "projects/project_browser_controller.h"

#include "history/save_prompt.h"

namespace qm::projects {

namespace {

// A project load stops the engine's audio (a load refused before the reset leaves it running, and
// the engine then answers that it already runs); this starts it again on the devices the engine
// last used, keeping its block and rate.
class RestartOnLastDevices : public SetupController {
public:
    explicit RestartOnLastDevices(state::ProviderContainer& container) : container_(container) {}
    void restartEngine() override { startEngineWithSavedDevices(); }
    bool startEngineWithSavedDevices() override {
        const auto devices = container_.read(state::devicesProvider);
        const auto dispatcher = container_.read(state::commandDispatcherProvider);
        if (!devices || !dispatcher) return false;
        return dispatcher->startEngine(0, devices->lastUsedInputDeviceName, static_cast<int>(devices->lastUsedOutputChannel),
                                       devices->lastUsedOutputDeviceName, 0);
    }

private:
    state::ProviderContainer& container_;
};

}  // namespace

const state::Provider<std::shared_ptr<SetupController>> setupControllerProvider{
    "setupControllerProvider",
    [](state::Ref& r) -> std::shared_ptr<SetupController> { return std::make_shared<RestartOnLastDevices>(r.container()); }};

const state::Provider<EntryList> projectEntriesProvider{"projectEntriesProvider", [](state::Ref& r) -> EntryList {
    const auto& project = r.watch(state::projectProvider);
    static const std::vector<protocol::ProjectSummary> none;
    const auto& summaries = project->summaries ? **project->summaries : none;
    return std::make_shared<const std::vector<ProjectEntry>>(buildEntries(*project->names, summaries));
}};

const state::Provider<std::shared_ptr<ProjectBrowserController>> projectBrowserControllerProvider{
    "projectBrowserControllerProvider",
    [](state::Ref& r) { return std::make_shared<ProjectBrowserController>(r.container()); }};

ProjectBrowserController::ProjectBrowserController(state::ProviderContainer& container) : container_(container) {
    container_.listen(state::projectProvider, this, [this](const auto&) { onProjectChange(); });
    container_.listen(state::sessionEpochProvider, this, [this](const auto&) { onProjectChange(); });
}

EntryList ProjectBrowserController::entries() const { return container_.read(projectEntriesProvider); }

void ProjectBrowserController::set(ProjectBrowserState next) {
    if (next == state_) return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void ProjectBrowserController::setStatus(std::string text, bool error) {
    auto next = state_;
    next.statusText = std::move(text);
    next.statusIsError = error;
    set(std::move(next));
}

void ProjectBrowserController::clearLastResult() {
    auto store = container_.read(state::appStoreProvider);
    store->update([](const state::AppStatePtr& s) {
        if (!s->project->lastOpResult) return s;
        return state::copyWith(s, [&](state::AppState& n) {
            n.project = state::copyWith(s->project, [](state::ProjectState& p) { p.storeOpResult(nullptr); });
        });
    });
}

void ProjectBrowserController::open(ProjectBrowserMode mode, bool page) {
    clearLastResult();
    lastSeenOpResult_.reset();
    ProjectBrowserState next;
    next.isOpen = true;
    next.mode = mode;
    next.page = page;
    set(std::move(next));
    container_.read(state::commandDispatcherProvider)->requestProjectList();
}

void ProjectBrowserController::close() { set(ProjectBrowserState{}); }

void ProjectBrowserController::loadProject(const std::string& name, std::optional<bool> recovery) {
    if (state_.loading) return;
    if (!recovery) {
        // A project never saved explicitly opens from its auto-save.
        const auto& project = container_.read(state::projectProvider);
        bool fromAutosave = false;
        const auto& names = *project->names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != name) continue;
            fromAutosave = project->summaries && i < (*project->summaries)->size() && !(**project->summaries)[i].hasSaved;
            break;
        }
        recovery = fromAutosave;
    }
    auto next = state_;
    next.loading = true;
    set(std::move(next));
    if (!container_.read(state::commandDispatcherProvider)->loadProject(name, *recovery)) {
        // Nothing left, so no answer will come: the load is over.
        auto failed = state_;
        failed.loading = false;
        failed.statusText = kNotSentStatus;
        failed.statusIsError = true;
        set(std::move(failed));
    }
}

bool ProjectBrowserController::sendSaveAs(const std::string& name, bool overwrite) {
    clearLastResult();
    lastSeenOpResult_.reset();
    const bool sent = container_.read(state::commandDispatcherProvider)->saveProjectAs(name, overwrite, state_.mode == ProjectBrowserMode::rename);
    if (!sent) setStatus(kNotSentStatus, true);
    return sent;
}

SubmitOutcome ProjectBrowserController::submitName(const std::string& typed, const std::vector<ProjectEntry>& entries, bool confirmedOverwrite) {
    const NameCheck check = checkSubmittedName(typed, state_.mode, entries);
    const std::string trimmed = trimmedText(typed);
    switch (check.kind) {
        case NameCheckKind::send: sendSaveAs(trimmed, false); return SubmitOutcome::sent;
        case NameCheckKind::confirmOverwrite:
            if (!confirmedOverwrite) return SubmitOutcome::needsOverwriteConfirm;
            sendSaveAs(trimmed, check.overwrite);
            return SubmitOutcome::sent;
        case NameCheckKind::exists: setStatus(check.message.value_or(""), true); return SubmitOutcome::exists;
        case NameCheckKind::invalid: setStatus(check.message.value_or(""), true); return SubmitOutcome::invalid;
    }
    return SubmitOutcome::invalid;
}

std::optional<std::string> ProjectBrowserController::submitCopy(const std::string&, const std::string& newName,
                                                                const std::vector<ProjectEntry>& entries) {
    const std::string trimmed = trimmedText(newName);
    if (!history::isValidProjectNameClient(trimmed)) {
        setStatus(kInvalidProjectName, true);
        return std::string(kInvalidProjectName);
    }
    if (copyNameExists(trimmed, entries)) return existsMessage(trimmed, "Choose a new name.");
    auto next = state_;
    next.mode = ProjectBrowserMode::copy;
    set(std::move(next));
    if (!sendSaveAs(trimmed, false)) return std::string(kNotSentStatus);
    return std::nullopt;
}

void ProjectBrowserController::deleteProject(const std::string& name) {
    container_.read(state::commandDispatcherProvider)->sendCommand("C2S_DeleteProject", {{"name", name}});
}

void ProjectBrowserController::sortBy(ProjectSortKey key) {
    auto next = state_;
    next.ascending = key == state_.sortBy ? !state_.ascending : true;
    next.sortBy = key;
    set(std::move(next));
}

void ProjectBrowserController::setQuery(const std::string& text) {
    auto next = state_;
    next.query = text;
    set(std::move(next));
}

void ProjectBrowserController::setDirectory(const std::string& path) {
    auto next = state_;
    next.directory = path;
    next.query.clear();
    set(std::move(next));
}

void ProjectBrowserController::setSaveName(const std::string& text) {
    auto next = state_;
    next.saveName = text;
    set(std::move(next));
}

void ProjectBrowserController::clickEntry(const ProjectEntry& entry) {
    if (entry.isDirectory()) return setDirectory(entry.name);
    if (state_.mode == ProjectBrowserMode::open) return loadProject(entry.name);
    auto next = state_;
    next.directory = entry.parentDirectory();
    next.saveName = entry.displayName;
    set(std::move(next));
}

void ProjectBrowserController::onProjectChange() {
    const auto result = container_.read(state::projectProvider)->lastOpResult;
    if (!state_.isOpen || !result || result == lastSeenOpResult_) return;
    lastSeenOpResult_ = result;
    auto next = state_;
    if (next.loading && result->op == 0) {
        next.loading = false;
        container_.read(setupControllerProvider)->restartEngine();
    }
    next.statusText = !result->error.empty() ? result->error : result->ok ? "Done." : "Failed.";
    next.statusIsError = !result->ok;
    set(next);
    if (!result->ok) return;
    if (state_.mode == ProjectBrowserMode::copy) {
        auto back = state_;
        back.mode = ProjectBrowserMode::open;
        set(std::move(back));
        loadProject(history::escapeProjectName(result->name));
    } else if (result->op != 3) {
        close();
    }
}

}  // namespace qm::projects
