#pragma once
// The keyboard shortcuts dialog: every command that has or can have a shortcut, a filter,
// capturing a new key combination for a row, resetting one row or all, and read-only rows for
// the shortcuts that cannot change.

#include "shell/menu_rules.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QVBoxLayout;
class QmDialogRoute;

namespace qm::shell {

class KeymapDialog : public QWidget {
    Q_OBJECT
public:
    KeymapDialog(std::vector<ShortcutRow> rows, keymap::Keymap& keymap, QWidget* parent = nullptr);
    ~KeymapDialog() override;
    const std::optional<QString>& capturing() const { return capturing_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void setCapturing(std::optional<QString> id);
    bool onKey(const QKeyEvent& event);
    void say(const QString& text);

    std::vector<ShortcutRow> rows_;
    std::map<QString, QString> defaults_;
    keymap::Keymap& keymap_;
    std::function<void()> removeListener_;
    std::optional<QString> capturing_;
    QLineEdit* filter_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* lines_ = nullptr;
    QWidget* resetAll_ = nullptr;
};

QmDialogRoute* showKeymapDialog(QWidget* context, const QList<QmMenuGroup>& builtGroups, keymap::Keymap& keymap);

// The logical key of a Qt key event.
QmLogicalKey logicalKeyOf(const QKeyEvent& event);
// The keymap's text of a pressed key with the held modifiers ("Mod+Shift+K", "Space", "B").
QString keymapTextFor(const QKeyEvent& event);

}  // namespace qm::shell
