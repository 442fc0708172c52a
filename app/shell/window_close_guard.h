#pragma once
// The app's answer to the runner's "nativeclose": ask to save changes (a cancel keeps the
// window), fade to black, run the app's exit steps and answer "forceClose". A second close while
// the save question is open brings the question to the front; the exit road runs once.

#include "history/save_prompt.h"
#include "platform/window_controls.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class QMessageBox;
class QWidget;

namespace qm::shell {

// The save-changes question over parent for an unsaved project: Save, Discard or Cancel,
// answered through the prompt.
QMessageBox* askToSaveChanges(history::SaveChangesPrompt& prompt, QWidget* parent);
// Runs then at once when nothing is unsaved, else after the user answered the question.
void promptToSaveChanges(history::SaveChangesPrompt& prompt, QWidget* parent, std::function<void()> then);

class WindowCloseGuard : public QObject {
    Q_OBJECT
public:
    struct Deps {
        platform::WindowControls* controls = nullptr;
        // The save question's model; none means nothing is ever unsaved.
        history::SaveChangesPrompt* savePrompt = nullptr;
        // The app's exit steps; calls done when the engine has stopped.
        std::function<void(std::function<void()> done)> shutdown;
        QWidget* dialogParent = nullptr;
    };

    explicit WindowCloseGuard(Deps deps, QObject* parent = nullptr);
    ~WindowCloseGuard() override;

    void onCloseRequested();
    bool exiting() const { return exiting_; }
    QMessageBox* question() const { return question_; }

private:
    void shutdownAndClose();
    void showQuestion();

    Deps deps_;
    bool exiting_ = false;
    QPointer<QMessageBox> question_;
};

}  // namespace qm::shell
