#pragma once
// The save-changes question before an action would discard unsaved changes, the remembered
// session project and project-name rules.

#include "history/command_history.h"
#include "history/history_manager.h"
#include "persistence/key_value_store.h"
#include "platform/scheduler.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::history {

bool isValidProjectNameClient(const std::string& name);
std::string escapeProjectName(const std::string& name);

class SessionProjectStore {
public:
    static constexpr const char* kKey = "daw-tab-session-project";
    explicit SessionProjectStore(persistence::KeyValueStore& store) : store_(store) {}
    void setPersistedProjectName(const std::optional<std::string>& name);
    std::optional<std::string> getPersistedProjectName();

private:
    persistence::KeyValueStore& store_;
};

// Over the given store when persist is set and a store is given; else over a private memory
// store, so nothing of the session's project outlives the process.
std::shared_ptr<SessionProjectStore> createSessionProjectStore(persistence::KeyValueStore* store, bool persist);

enum class SavePromptOutcome { continued, showDialog, forcedContinue };
enum class SaveResult { pending, failedToSend };

class SaveChangesPrompt {
public:
    struct Hooks {
        std::function<std::optional<std::string>()> currentProjectName;
        // Throws when the save could not be sent (for example "not connected").
        std::function<void(const std::string& name, bool overwrite)> saveProject;
        std::function<void(const std::string& command)> nativeWindowCommand;
        std::function<void()> onClosed;
        std::function<void(bool enabled)> setEnabled;
    };
    static constexpr std::chrono::milliseconds kSaveTimeout{3000};
    static constexpr int kSaveOperation = 1;

    SaveChangesPrompt(HistoryManager& history, platform::Scheduler& scheduler, Hooks hooks)
        : history_(history), scheduler_(scheduler), hooks_(std::move(hooks)) {}
    ~SaveChangesPrompt();
    SaveChangesPrompt(const SaveChangesPrompt&) = delete;
    SaveChangesPrompt& operator=(const SaveChangesPrompt&) = delete;

    SavePromptOutcome request(Action action);
    bool hasUnsavedChanges() const;
    std::string message() const;
    SaveResult save();
    void onProjectOpResult(bool success, int operation);
    void discard();
    void cancel();

    bool asking() const { return asking_; }
    bool saving() const { return saving_; }

private:
    bool projectOpen() const;
    void reenable();
    void finish();

    HistoryManager& history_;
    platform::Scheduler& scheduler_;
    Hooks hooks_;
    bool asking_ = false;
    bool saving_ = false;
    Action pending_;
    std::shared_ptr<platform::ScheduledTask> timeout_;
};

}  // namespace qm::history
