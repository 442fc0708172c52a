#pragma once
// The "Save changes?" question between the user and an action that would drop unsaved edits
// (closing the window, stopping the engine): the coordinator that owns the question's logic and
// says when its dialog shows and whether its buttons take input, and the dialog itself.

#include "history/save_prompt.h"

#include "ui/kit/qm_dialogs.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QmButton;

namespace qm::projects {

class SaveChangesCoordinator : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::optional<std::string>()> currentProjectName;
        // Whether the save command left; a save that did not leave fails with "not connected".
        std::function<bool(const std::string& name, bool overwrite)> saveProject;
        std::function<void(const std::string& command)> nativeWindowCommand;
    };
    SaveChangesCoordinator(history::HistoryManager& history, platform::Scheduler& scheduler, Hooks hooks, QObject* parent = nullptr);

    history::SavePromptOutcome request(history::Action action);
    history::SaveChangesPrompt& prompt() { return *prompt_; }
    bool dialogVisible() const { return dialogVisible_; }
    bool buttonsEnabled() const { return buttonsEnabled_; }

Q_SIGNALS:
    void dialogVisibleChanged(bool visible);
    void buttonsEnabledChanged(bool enabled);

private:
    void setDialogVisible(bool visible);
    void setButtonsEnabled(bool enabled);

    std::unique_ptr<history::SaveChangesPrompt> prompt_;
    bool dialogVisible_ = false;
    bool buttonsEnabled_ = true;
};

// The dialog's card: the message and "Save", "Discard Changes" and "Cancel"; Escape cancels.
class SaveChangesDialog : public QmDialog {
    Q_OBJECT
public:
    explicit SaveChangesDialog(SaveChangesCoordinator& coordinator, QWidget* parent = nullptr);
    ~SaveChangesDialog() override;
    QmButton* saveButton() const { return save_; }
    QmButton* discardButton() const { return discard_; }
    QmButton* cancelButton() const { return cancel_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButtons(bool enabled);
    SaveChangesCoordinator& coordinator_;
    QmButton* save_ = nullptr;
    QmButton* discard_ = nullptr;
    QmButton* cancel_ = nullptr;
};

// Asks when there are unsaved changes, over context's window behind a 60 % black layer that a
// click does not dismiss; the action runs from the question once the user has chosen (at once
// when nothing is unsaved). Returns the dialog's route when one was shown.
QmDialogRoute* promptToSaveChanges(QWidget* context, SaveChangesCoordinator& coordinator, history::Action action);

}  // namespace qm::projects
