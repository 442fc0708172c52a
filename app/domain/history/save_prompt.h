#pragma once
// The save-changes question before an action would discard unsaved changes, the remembered
// session project, project-name rules and the app's string key-value persistence interface.

#include "history/command_history.h"
#include "history/history_manager.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm::history {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> getString(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<std::string> getString(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

bool isValidProjectNameClient(const std::string& name);
std::string escapeProjectName(const std::string& name);

class SessionProjectStore {
public:
    static constexpr const char* kKey = "daw-tab-session-project";
    explicit SessionProjectStore(KeyValueStore& store) : store_(store) {}
    void setPersistedProjectName(const std::optional<std::string>& name);
    std::optional<std::string> getPersistedProjectName();

private:
    KeyValueStore& store_;
};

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

    SaveChangesPrompt(HistoryManager& history, Scheduler& scheduler, Hooks hooks)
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
    Scheduler& scheduler_;
    Hooks hooks_;
    bool asking_ = false;
    bool saving_ = false;
    Action pending_;
    std::shared_ptr<ScheduledTask> timeout_;
};

}  // namespace qm::history
