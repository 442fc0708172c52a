#pragma once
// The studio's project session: when the engine's transport starts with no project open, reopen
// the project of the last session once per connection, else show the project browser as the
// start page; and remember the open project's name for the next start.

#include "history/save_prompt.h"
#include "state/app_providers.h"
#include "state/provider.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace qm::projects {

struct ProjectPromptDecision {
    enum class Kind { none, restoreProject, openProjectBrowser };
    Kind kind = Kind::none;
    std::string name;  // the project to reopen
};

struct ProjectPromptTracker {
    bool wasRunning = false;
    bool hadProject = false;
    bool restoreTried = false;

    // Prompts only on the step into running without a project.
    ProjectPromptDecision update(bool hasProject, const std::optional<std::string>& persistedName, bool browserIsStartPage,
                                 bool transportRunning);
};

// The name of the last session's project, in the app's key-value store.
extern const state::Provider<std::shared_ptr<history::SessionProjectStore>> sessionProjectStoreProvider;

class ProjectSessionFlow : public QObject {
    Q_OBJECT
public:
    explicit ProjectSessionFlow(state::ProviderContainer& container, QObject* parent = nullptr);
    const ProjectPromptTracker& tracker() const { return tracker_; }
    bool restoreLoadPending() const { return restoreLoadPending_; }

private:
    void evaluate();
    bool transportRunning() const;

    state::ProviderContainer& container_;
    ProjectPromptTracker tracker_;
    bool connected_ = false;
    bool restoreLoadPending_ = false;
    state::Ptr<protocol::S2C_ProjectOpResult> lastSeenOpResult_;
};

}  // namespace qm::projects
