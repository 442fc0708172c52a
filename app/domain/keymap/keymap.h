#pragma once
// The user's keyboard shortcut overrides. Defaults live with the commands themselves; the keymap
// holds only what the user changed (an empty text unbinds a command), persists it under
// "keymap-overrides", and answers what each key handler asks.

#include "persistence/key_value_store.h"
#include "menu/menu_model.h"
#include "menu/shortcut_spec.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::keymap {

struct TimelineKeyAction {
    QString id;
    QString label;
    QString defaultKey;
};

// The five timeline tool keys, in order.
const std::vector<TimelineKeyAction>& timelineKeyActions();

struct KeyEventState {
    QmLogicalKey key;
    bool ctrl = false;
    bool meta = false;
    bool shift = false;
    bool alt = false;
};

class Keymap {
public:
    static constexpr const char* kStoreKey = "keymap-overrides";
    static Keymap& instance();

    void attach(persistence::KeyValueStore* store);
    QString current(const QString& commandId, const QString& defaultShortcut) const;
    void set(const QString& commandId, const QString& shortcut, const std::map<QString, QString>& defaults);
    void reset(const QString& commandId);
    void resetAll();
    static std::optional<ShortcutSpec> parse(const QString& text);
    bool matches(const QString& commandId, const QString& defaultShortcut, const KeyEventState& event) const;
    static QString specTextFor(const QmLogicalKey& key, bool alt, bool ctrl, bool meta, bool shift);
    // The default key whose action the pressed key now performs, the pressed key itself, or none
    // when an override took the pressed key away from its action.
    std::optional<QString> remapTimelineKey(const QString& pressed) const;
    static QString commandId(const QString& section, const QString& label);
    QList<QmMenuGroup> applyKeymap(const QList<QmMenuGroup>& groups) const;

    const std::vector<std::pair<QString, QString>>& overrides() const { return overrides_; }
    std::function<void()> onChange(std::function<void()> listener);

private:
    std::optional<QString> override(const QString& commandId) const;
    void setOverride(const QString& commandId, const QString& text);
    void save();
    void notify();

    persistence::KeyValueStore* store_ = nullptr;
    std::vector<std::pair<QString, QString>> overrides_;  // insertion order
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 0;
};

}  // namespace qm::keymap
