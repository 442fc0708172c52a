#include "shell/window_close_guard.h"

#include "shell/shutdown_fade.h"

#include "ui/kit/qm_dialogs.h"

namespace qm::shell {

WindowCloseGuard::WindowCloseGuard(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.controls) return;
    deps_.controls->setOnCloseRequested([this] { onCloseRequested(); });
    deps_.controls->attachCloseListener(true);
}

WindowCloseGuard::~WindowCloseGuard() {
    if (deps_.controls) deps_.controls->setOnCloseRequested({});
}

void WindowCloseGuard::onCloseRequested() {
    if (exiting_) return;  // already on the way out; the runner's window waits for "forceClose"
    if (question_) {
        question_->raise();
        question_->activateWindow();
        return;
    }
    if (!deps_.saveChanges || !deps_.dialogParent) {
        shutdownAndClose();
        return;
    }
    question_ = projects::promptToSaveChanges(deps_.dialogParent, *deps_.saveChanges, [this] { shutdownAndClose(); });
}

void WindowCloseGuard::shutdownAndClose() {
    if (exiting_) return;
    exiting_ = true;
    fadeToBlackForShutdown(
        [this] {
            auto close = [controls = deps_.controls] {
                if (controls) controls->forceClose();
            };
            if (deps_.shutdown)
                deps_.shutdown(close);
            else
                close();
        },
        this);
}

}  // namespace qm::shell
