#pragma once
// The project browser's state holder: opens, creates, saves as, renames, copies and deletes the
// engine's projects through the app's one command sink, and acts once on each project result
// the engine sends back. The views draw from its state and call its operations.

#include "projects/project_model.h"
#include "projects/setup_controller.h"
#include "state/app_providers.h"
#include "state/provider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::projects {

struct ProjectBrowserState {
    bool isOpen = false;
    bool page = false;
    ProjectBrowserMode mode = ProjectBrowserMode::open;
    std::string directory;
    std::string query;
    ProjectSortKey sortBy = ProjectSortKey::name;
    bool ascending = true;
    std::string saveName;
    bool loading = false;
    std::string statusText;
    bool statusIsError = false;
    bool operator==(const ProjectBrowserState&) const = default;
};

enum class SubmitOutcome { sent, exists, invalid, needsOverwriteConfirm };

using EntryList = std::shared_ptr<const std::vector<ProjectEntry>>;

// Shown when a load or save could not leave because the engine is not connected.
inline constexpr const char* kNotSentStatus = "The audio engine is not connected.";

class ProjectBrowserController : public state::Notifier {
    Q_OBJECT
public:
    explicit ProjectBrowserController(state::ProviderContainer& container);
    const ProjectBrowserState& state() const { return state_; }
    EntryList entries() const;

    void open(ProjectBrowserMode mode, bool page = false);
    void close();
    void loadProject(const std::string& name, std::optional<bool> recovery = std::nullopt);
    SubmitOutcome submitName(const std::string& typed, const std::vector<ProjectEntry>& entries, bool confirmedOverwrite = false);
    std::optional<std::string> submitCopy(const std::string& sourceName, const std::string& newName, const std::vector<ProjectEntry>& entries);
    void deleteProject(const std::string& name);
    void sortBy(ProjectSortKey key);
    void setQuery(const std::string& text);
    void setDirectory(const std::string& path);
    void setSaveName(const std::string& text);
    void clickEntry(const ProjectEntry& entry);

private:
    void set(ProjectBrowserState next);
    void setStatus(std::string text, bool error);
    void clearLastResult();
    bool sendSaveAs(const std::string& name, bool overwrite);
    void onProjectChange();

    state::ProviderContainer& container_;
    ProjectBrowserState state_;
    state::Ptr<protocol::S2C_ProjectOpResult> lastSeenOpResult_;
};

extern const state::Provider<std::shared_ptr<ProjectBrowserController>> projectBrowserControllerProvider;
// The rows of the engine's last project list.
extern const state::Provider<EntryList> projectEntriesProvider;

}  // namespace qm::projects
