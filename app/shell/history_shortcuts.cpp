#include "shell/history_shortcuts.h"

#include "transport/text_focus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace qm::shell {

bool focusIsInTextInput() { return transport::isTextInputFocused(); }

namespace {

std::string keyLabel(const QKeyEvent& event) {
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
    return event.text().toLower().toStdString();
}

}  // namespace

history::HistoryShortcut historyShortcutForKeyEvent(const QKeyEvent& event, bool mod, bool shift) {
    if (event.type() != QEvent::KeyPress) return history::HistoryShortcut::none;  // presses and their repeats
    return history::historyShortcutFor(mod, keyLabel(event), shift, focusIsInTextInput());
}

bool KeyOnceGuard::handle(const QKeyEvent& event, const std::function<bool()>& run) {
    if (last_ == &event && type_ == event.type() && timestamp_ == event.timestamp() && key_ == event.key() &&
        modifiers_ == int(event.modifiers()))
        return answer_;
    last_ = &event;
    type_ = event.type();
    timestamp_ = event.timestamp();
    key_ = event.key();
    modifiers_ = int(event.modifiers());
    answer_ = run();
    return answer_;
}

GlobalHistoryShortcuts::GlobalHistoryShortcuts(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {
    setObjectName("global-history-shortcuts");
    qApp->installEventFilter(this);
}

GlobalHistoryShortcuts::~GlobalHistoryShortcuts() {
    if (qApp) qApp->removeEventFilter(this);
}

bool GlobalHistoryShortcuts::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        // A new press may reuse the memory of the last one; a release always lies between.
        once_.forget();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    return once_.handle(key, [&] { return handle(key); });
}

bool GlobalHistoryShortcuts::handle(const QKeyEvent& event) {
    const auto mods = event.modifiers();
    const bool mod = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    if (!event.isAutoRepeat() && mod && shift && event.key() == Qt::Key_F) {
        if (actions_.voiceFxKill) actions_.voiceFxKill();
        return true;
    }
    switch (historyShortcutForKeyEvent(event, mod, shift)) {
        case history::HistoryShortcut::undo:
            if (actions_.undo) actions_.undo();
            return true;
        case history::HistoryShortcut::redo:
            if (actions_.redo) actions_.redo();
            return true;
        case history::HistoryShortcut::none: return false;
    }
    return false;
}

}  // namespace qm::shell
