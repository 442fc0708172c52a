#include "keymap/keymap.h"

#include "platform/process_instance.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qm::keymap {
namespace {

// Two shortcut texts name the same shortcut: equal specs when both parse (with "mod" read the
// same way on both sides), else equal text ignoring case.
bool sameShortcut(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    try {
        return ShortcutSpec::parse(a, true) == ShortcutSpec::parse(b, true);
    } catch (const ShortcutFormatError&) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }
}

}  // namespace

const std::vector<TimelineKeyAction>& timelineKeyActions() {
    static const std::vector<TimelineKeyAction> actions = {
        {"Timeline/Select tool", "Select tool", "V"},
        {"Timeline/Trim tool", "Trim tool", "T"},
        {"Timeline/Razor (cut) tool", "Razor (cut) tool", "R"},
        {"Timeline/Slip tool", "Slip tool", "Y"},
        {"Timeline/Loop the selection", "Loop the selection", "L"},
    };
    return actions;
}

Keymap& Keymap::instance() { return platform::ProcessInstance<Keymap>::get(); }

std::optional<QString> Keymap::override(const QString& commandId) const {
    for (const auto& [id, text] : overrides_) {
        if (id == commandId) return text;
    }
    return std::nullopt;
}

void Keymap::setOverride(const QString& commandId, const QString& text) {
    for (auto& entry : overrides_) {
        if (entry.first == commandId) {
            entry.second = text;
            return;
        }
    }
    overrides_.emplace_back(commandId, text);
}

void Keymap::attach(persistence::KeyValueStore* store) {
    store_ = store;
    overrides_.clear();
    try {
        const auto text = store_ ? store_->getString(kStoreKey) : std::nullopt;
        if (text) {
            const auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
            if (!doc.is_discarded() && doc.is_object()) {
                for (const auto& [key, value] : doc.items()) {
                    if (value.is_string()) setOverride(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
                }
            }
        }
    } catch (...) {
        overrides_.clear();  // unreadable stored data is ignored
    }
    notify();
}

QString Keymap::current(const QString& commandId, const QString& defaultShortcut) const {
    return override(commandId).value_or(defaultShortcut);
}

void Keymap::set(const QString& commandId, const QString& shortcut, const std::map<QString, QString>& defaults) {
    if (!shortcut.isEmpty()) {
        std::map<QString, QString> effective = defaults;
        for (const auto& [id, text] : overrides_) effective[id] = text;
        for (const auto& [id, text] : effective) {
            if (id != commandId && sameShortcut(text, shortcut)) setOverride(id, QString());
        }
    }
    setOverride(commandId, shortcut);
    save();
    notify();
}

void Keymap::reset(const QString& commandId) {
    const auto it = std::find_if(overrides_.begin(), overrides_.end(), [&](const auto& e) { return e.first == commandId; });
    if (it == overrides_.end()) return;
    overrides_.erase(it);
    save();
    notify();
}

void Keymap::resetAll() {
    overrides_.clear();
    save();
    notify();
}

std::optional<ShortcutSpec> Keymap::parse(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    try {
        return ShortcutSpec::parse(text);
    } catch (const ShortcutFormatError&) {
        return std::nullopt;
    }
}

bool Keymap::matches(const QString& commandId, const QString& defaultShortcut, const KeyEventState& event) const {
    const auto spec = parse(current(commandId, defaultShortcut));
    if (!spec) return false;
    return spec->key.id == event.key.id && spec->ctrl == event.ctrl && spec->meta == event.meta && spec->shift == event.shift &&
           spec->alt == event.alt;
}

QString Keymap::specTextFor(const QmLogicalKey& key, bool alt, bool ctrl, bool meta, bool shift) {
    using namespace QmKeys;
    QString name;
    switch (key.id) {
        case space: name = "Space"; break;
        case enter: name = "Enter"; break;
        case escape: name = "Escape"; break;
        case del: name = "Delete"; break;
        case backspace: name = "Backspace"; break;
        case tab: name = "Tab"; break;
        case arrowLeft: name = "Left"; break;
        case arrowRight: name = "Right"; break;
        case arrowUp: name = "Up"; break;
        case arrowDown: name = "Down"; break;
        default: name = key.label.toUpper();
    }
    QStringList parts;
    if (ctrl) parts << "Mod";
    if (meta) parts << "Meta";
    if (alt) parts << "Alt";
    if (shift) parts << "Shift";
    parts << name;
    return parts.join('+');
}

std::optional<QString> Keymap::remapTimelineKey(const QString& pressed) const {
    const QString key = pressed.toUpper();
    for (const auto& action : timelineKeyActions()) {
        const auto o = override(action.id);
        if (o && !o->isEmpty() && o->toUpper() == key) return action.defaultKey;
    }
    for (const auto& action : timelineKeyActions()) {
        if (override(action.id) && action.defaultKey.toUpper() == key) return std::nullopt;
    }
    return pressed;
}

QString Keymap::commandId(const QString& section, const QString& label) {
    QString item = label;
    if (section == "Edit") {
        if (label == "Undo" || label.startsWith("Undo ")) item = "Undo";
        if (label == "Redo" || label.startsWith("Redo ")) item = "Redo";
    }
    return section + "/" + item;
}

QList<QmMenuGroup> Keymap::applyKeymap(const QList<QmMenuGroup>& groups) const {
    if (overrides_.empty()) return groups;
    QList<QmMenuGroup> out;
    for (const auto& group : groups) {
        if (group.label == "Locators") {
            out << group;
            continue;
        }
        QmMenuGroup copy = group;
        for (auto& item : copy.items) {
            if (item.separator) continue;
            if (const auto o = override(commandId(group.label, item.label))) item.shortcut = parse(*o);
        }
        out << copy;
    }
    return out;
}

void Keymap::save() {
    if (!store_) return;
    try {
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        for (const auto& [id, text] : overrides_) doc[id.toStdString()] = text.toStdString();
        store_->setString(kStoreKey, doc.dump());
    } catch (...) {
        // A failed save keeps the overrides in memory.
    }
}

std::function<void()> Keymap::onChange(std::function<void()> listener) {
    const int id = ++nextListener_;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }), listeners_.end());
    };
}

void Keymap::notify() {
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
}

}  // namespace qm::keymap
