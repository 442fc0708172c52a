#pragma once
// The keys that work wherever the keyboard focus is: Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z
// redo (both left to a text field that has the focus), and Ctrl+Shift+F turns the voice
// effects off even while typing. An application event filter; a key event that reaches it more
// than once on its way up the widget tree is acted on once.

#include "history/command_history.h"

#include <QObject>

#include <functional>

class QKeyEvent;

namespace qm::shell {

// True when the focused widget is an editable text field or lies inside one.
bool focusIsInTextInput();
history::HistoryShortcut historyShortcutForKeyEvent(const QKeyEvent& event, bool mod, bool shift);

// Remembers the last key event it answered, so the same event seen again (on its way to a
// parent, or through a second filter) gets the same answer without running anything again.
class KeyOnceGuard {
public:
    bool handle(const QKeyEvent& event, const std::function<bool()>& run);
    void forget() { last_ = nullptr; }

private:
    const QKeyEvent* last_ = nullptr;
    int type_ = 0;
    quint64 timestamp_ = 0;
    int key_ = 0;
    int modifiers_ = 0;
    bool answer_ = false;
};

class GlobalHistoryShortcuts : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void()> voiceFxKill;
    };
    // Installs itself on the application while it lives.
    explicit GlobalHistoryShortcuts(Actions actions, QObject* parent = nullptr);
    ~GlobalHistoryShortcuts() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle(const QKeyEvent& event);
    Actions actions_;
    KeyOnceGuard once_;
};

}  // namespace qm::shell
