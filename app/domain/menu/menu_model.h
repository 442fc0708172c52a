#pragma once
// The menu model the menu bar, the context menus and the keymap share: entries and groups.

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "menu/shortcut_spec.h"

// One entry of a menu. Chooseable only when enabled and an action is present.
struct QmMenuItem {
    bool separator = false;
    QString label{};
    std::function<void()> action{};
    std::optional<ShortcutSpec> shortcut{};  // shown only; menus bind no keys
    bool enabled = true;
    std::optional<bool> checked{};  // none: no check column

    bool chooseable() const { return !separator && enabled && bool(action); }
    static QmMenuItem separatorItem() { return QmMenuItem{true, QString(), {}, std::nullopt, false, std::nullopt}; }
};

struct QmMenuGroup {
    QString label{};
    QList<QmMenuItem> items{};
};
