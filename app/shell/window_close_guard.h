#pragma once
// The app's answer to the runner's "nativeclose": ask to save changes (a cancel keeps the
// window), fade to black, run the app's exit steps and answer "forceClose". A second close while
// the save question is open brings the question to the front; the exit road runs once.

#include "platform/window_controls.h"
#include "projects/save_changes.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QmDialogRoute;

namespace qm::shell {

class WindowCloseGuard : public QObject {
    Q_OBJECT
public:
    struct Deps {
        platform::WindowControls* controls = nullptr;
        // The save question; none means nothing is ever unsaved.
        projects::SaveChangesCoordinator* saveChanges = nullptr;
        // The app's exit steps; calls done when the engine has stopped.
        std::function<void(std::function<void()> done)> shutdown;
        QWidget* dialogParent = nullptr;
    };

    explicit WindowCloseGuard(Deps deps, QObject* parent = nullptr);
    ~WindowCloseGuard() override;

    void onCloseRequested();
    bool exiting() const { return exiting_; }
    QmDialogRoute* question() const { return question_; }

private:
    void shutdownAndClose();

    Deps deps_;
    bool exiting_ = false;
    QPointer<QmDialogRoute> question_;
};

}  // namespace qm::shell
