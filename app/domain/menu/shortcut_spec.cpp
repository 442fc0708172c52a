#include "menu/shortcut_spec.h"

#include <QHash>
#include <QList>

namespace QmKeys {

QmLogicalKey named(quint64 id) {
    static const QHash<quint64, QString> labels{{space, " "},
                                                {enter, "Enter"},
                                                {escape, "Escape"},
                                                {del, "Delete"},
                                                {backspace, "Backspace"},
                                                {tab, "Tab"},
                                                {arrowDown, "Arrow Down"},
                                                {arrowLeft, "Arrow Left"},
                                                {arrowRight, "Arrow Right"},
                                                {arrowUp, "Arrow Up"},
                                                {end, "End"},
                                                {home, "Home"},
                                                {pageDown, "Page Down"},
                                                {pageUp, "Page Up"}};
    if (id >= f1 && id < f1 + 12) return {id, "F" + QString::number(id - f1 + 1)};
    return {id, labels.value(id)};
}

QmLogicalKey character(QChar c) {
    const QChar lower = c.toLower();
    return {quint64(lower.unicode()), QString(lower)};
}

}  // namespace QmKeys

namespace {

QmLogicalKey keyFor(const QString& piece) {
    using namespace QmKeys;
    static const QHash<QString, quint64> names{
        {"space", space},    {"enter", enter},         {"return", enter}, {"escape", escape},  {"esc", escape},       {"delete", del},
        {"del", del},        {"backspace", backspace}, {"tab", tab},      {"left", arrowLeft}, {"right", arrowRight}, {"up", arrowUp},
        {"down", arrowDown}, {"home", home},           {"end", end},      {"pageup", pageUp},  {"pagedown", pageDown}};
    static const QString charKeys = QStringLiteral("+=-,./[]");
    const QString lower = piece.toLower();
    if (auto it = names.constFind(lower); it != names.constEnd()) return named(*it);
    if (lower.size() == 1 && charKeys.contains(lower)) return character(lower.at(0));
    if (piece.size() == 1) return character(piece.at(0));
    if ((lower.size() == 2 || lower.size() == 3) && lower.at(0) == 'f') {
        bool ok = false;
        const QString digits = lower.mid(1);
        const int n = digits.toInt(&ok);
        if (ok && digits.at(0).isDigit() && digits.back().isDigit() && n >= 1 && n <= 12) return named(f1 + quint64(n - 1));
    }
    throw ShortcutFormatError(QStringLiteral("Unknown key"), piece);
}

}  // namespace

ShortcutSpec ShortcutSpec::parse(const QString& text, bool apple) {
    // Split at each "+" with something after it, so a final "+" stays a key of its own.
    QList<QString> pieces;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '+' && i + 1 < text.size()) {
            pieces << current;
            current.clear();
        } else {
            current += text.at(i);
        }
    }
    pieces << current;

    ShortcutSpec spec;
    bool haveKey = false;
    for (QString piece : pieces) {
        piece = piece.trimmed();
        if (piece.isEmpty()) continue;
        const QString word = piece.toLower();
        if (word == "mod") {
            (apple ? spec.meta : spec.ctrl) = true;
        } else if (word == "ctrl" || word == "control") {
            spec.ctrl = true;
        } else if (word == "cmd" || word == "meta" || word == "super" || word == "win") {
            spec.meta = true;
        } else if (word == "shift") {
            spec.shift = true;
        } else if (word == "alt" || word == "option" || word == "opt") {
            spec.alt = true;
        } else {
            spec.key = keyFor(piece);  // with several key pieces the last wins
            haveKey = true;
        }
    }
    if (!haveKey) throw ShortcutFormatError(QStringLiteral("No key in shortcut"), text);
    return spec;
}

QString ShortcutSpec::label(bool apple) const {
    using namespace QmKeys;
    QString keyText;
    switch (key.id) {
        case arrowLeft: keyText = "Left"; break;
        case arrowRight: keyText = "Right"; break;
        case arrowUp: keyText = "Up"; break;
        case arrowDown: keyText = "Down"; break;
        case space: keyText = "Space"; break;
        case del: keyText = "Delete"; break;
        case escape: keyText = "Esc"; break;
        case enter: keyText = "Enter"; break;
        case backspace: keyText = "Backspace"; break;
        default: keyText = key.label.isEmpty() ? QStringLiteral("?") : key.label.toUpper();
    }
    if (apple) {
        QString out;
        if (ctrl) out += QChar(0x2303);
        if (alt) out += QChar(0x2325);
        if (shift) out += QChar(0x21E7);
        if (meta) out += QChar(0x2318);
        return out + keyText;
    }
    QStringList parts;
    if (ctrl) parts << "Ctrl";
    if (alt) parts << "Alt";
    if (shift) parts << "Shift";
    if (meta) parts << "Win";
    parts << keyText;
    return parts.join('+');
}

QKeyCombination ShortcutSpec::toQt() const {
    using namespace QmKeys;
    static const QHash<quint64, Qt::Key> qtKeys{{space, Qt::Key_Space},    {enter, Qt::Key_Return},        {escape, Qt::Key_Escape},
                                                {del, Qt::Key_Delete},     {backspace, Qt::Key_Backspace}, {tab, Qt::Key_Tab},
                                                {arrowLeft, Qt::Key_Left}, {arrowRight, Qt::Key_Right},    {arrowUp, Qt::Key_Up},
                                                {arrowDown, Qt::Key_Down}, {home, Qt::Key_Home},           {end, Qt::Key_End},
                                                {pageUp, Qt::Key_PageUp},  {pageDown, Qt::Key_PageDown}};
    Qt::Key k = Qt::Key_unknown;
    if (auto it = qtKeys.constFind(key.id); it != qtKeys.constEnd())
        k = *it;
    else if (key.id >= f1 && key.id < f1 + 12)
        k = Qt::Key(Qt::Key_F1 + int(key.id - f1));
    else if (key.id < 0x10000)
        k = Qt::Key(QChar(char16_t(key.id)).toUpper().unicode());
    Qt::KeyboardModifiers mods;
    if (ctrl) mods |= Qt::ControlModifier;
    if (meta) mods |= Qt::MetaModifier;
    if (shift) mods |= Qt::ShiftModifier;
    if (alt) mods |= Qt::AltModifier;
    return QKeyCombination(mods, k);
}

size_t qHash(const ShortcutSpec& s, size_t seed) { return qHashMulti(seed, s.key.id, s.ctrl, s.meta, s.shift, s.alt); }
