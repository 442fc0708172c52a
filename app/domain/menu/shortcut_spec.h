#pragma once
// Keyboard keys and shortcut texts: parsing, labels and the Qt key combination for binding.

#include <QKeyCombination>
#include <QString>
#include <stdexcept>

// A logical keyboard key. Printable keys use the code of their lower-case character as id;
// named keys use ids above the character range.
struct QmLogicalKey {
    quint64 id = 0;
    QString label{};  // the key's own label; empty when it has none
    bool operator==(const QmLogicalKey& o) const { return id == o.id; }
};

namespace QmKeys {
constexpr quint64 kNamed = 0x100000000ull;
constexpr quint64 space = 0x20;
constexpr quint64 enter = kNamed + 0x0d;
constexpr quint64 escape = kNamed + 0x1b;
constexpr quint64 del = kNamed + 0x7f;
constexpr quint64 backspace = kNamed + 0x08;
constexpr quint64 tab = kNamed + 0x09;
constexpr quint64 arrowDown = kNamed + 0x301;
constexpr quint64 arrowLeft = kNamed + 0x302;
constexpr quint64 arrowRight = kNamed + 0x303;
constexpr quint64 arrowUp = kNamed + 0x304;
constexpr quint64 end = kNamed + 0x305;
constexpr quint64 home = kNamed + 0x306;
constexpr quint64 pageDown = kNamed + 0x307;
constexpr quint64 pageUp = kNamed + 0x308;
constexpr quint64 f1 = kNamed + 0x801;  // F1..F12 follow
QmLogicalKey named(quint64 id);
QmLogicalKey character(QChar c);
}  // namespace QmKeys

// A shortcut text that does not describe a shortcut, with the text that caused it.
class ShortcutFormatError : public std::runtime_error {
public:
    ShortcutFormatError(const QString& message, const QString& source)
        : std::runtime_error(message.toStdString()), message(message), source(source) {}
    QString message;
    QString source;
};

struct ShortcutSpec {
    QmLogicalKey key{};
    bool ctrl = false;
    bool meta = false;
    bool shift = false;
    bool alt = false;

    // "Mod" is Ctrl, or Cmd with Apple conventions; throws ShortcutFormatError.
    static ShortcutSpec parse(const QString& text, bool apple = false);
    QString label(bool apple = false) const;
    QString toString() const { return "ShortcutSpec(" + label() + ")"; }
    // The Qt key combination, for binding; Qt::Key_unknown when the key has no Qt twin.
    QKeyCombination toQt() const;

    bool operator==(const ShortcutSpec& o) const {
        return key.id == o.key.id && ctrl == o.ctrl && meta == o.meta && shift == o.shift && alt == o.alt;
    }
};

size_t qHash(const ShortcutSpec& s, size_t seed = 0);
