#include "shell/window_close_guard.h"

#include "shell/shutdown_fade.h"

#include <QMessageBox>
#include <QPushButton>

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
    if (!deps_.savePrompt) {
        shutdownAndClose();
        return;
    }
    const auto outcome = deps_.savePrompt->request([this] { shutdownAndClose(); });
    if (outcome == history::SavePromptOutcome::showDialog) showQuestion();
}

QMessageBox* askToSaveChanges(history::SaveChangesPrompt& prompt, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Quillmere Vuduvu"), QString::fromStdString(prompt.message()),
                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box->setObjectName("save-changes-question");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [&prompt, box] {
        const auto role = box->buttonRole(box->clickedButton());
        if (role == QMessageBox::AcceptRole)
            prompt.save();
        else if (role == QMessageBox::DestructiveRole)
            prompt.discard();
        else
            prompt.cancel();
    });
    box->open();
    return box;
}

void promptToSaveChanges(history::SaveChangesPrompt& prompt, QWidget* parent, std::function<void()> then) {
    if (prompt.request(std::move(then)) == history::SavePromptOutcome::showDialog) askToSaveChanges(prompt, parent);
}

void WindowCloseGuard::showQuestion() { question_ = askToSaveChanges(*deps_.savePrompt, deps_.dialogParent); }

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
