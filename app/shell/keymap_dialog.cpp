#include "shell/keymap_dialog.h"

#include "shell/menu_dialogs.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/theme/qm_fonts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qm::shell {

namespace {

}  // namespace

QmLogicalKey logicalKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    switch (key) {
        case Qt::Key_Space: return QmKeys::named(QmKeys::space);
        case Qt::Key_Return:
        case Qt::Key_Enter: return QmKeys::named(QmKeys::enter);
        case Qt::Key_Escape: return QmKeys::named(QmKeys::escape);
        case Qt::Key_Delete: return QmKeys::named(QmKeys::del);
        case Qt::Key_Backspace: return QmKeys::named(QmKeys::backspace);
        case Qt::Key_Tab: return QmKeys::named(QmKeys::tab);
        case Qt::Key_Left: return QmKeys::named(QmKeys::arrowLeft);
        case Qt::Key_Right: return QmKeys::named(QmKeys::arrowRight);
        case Qt::Key_Up: return QmKeys::named(QmKeys::arrowUp);
        case Qt::Key_Down: return QmKeys::named(QmKeys::arrowDown);
        default: break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QmKeys::character(QChar('a' + (key - Qt::Key_A)));
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QmKeys::character(QChar(key).toLower());
    return QmKeys::character(event.text().isEmpty() ? QChar() : event.text().at(0).toLower());
}

namespace {

bool modifierOnly(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt || key == Qt::Key_Super_L ||
           key == Qt::Key_Super_R || key == Qt::Key_AltGr;
}

QLabel* label(const QString& text, double px, QWidget* parent, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(QmFonts::theme(px, bold ? QFont::Bold : QFont::Normal));
    return l;
}

}  // namespace

QString keymapTextFor(const QKeyEvent& event) {
    const auto mods = event.modifiers();
    return keymap::Keymap::specTextFor(logicalKeyOf(event), mods & Qt::AltModifier, mods & Qt::ControlModifier, mods & Qt::MetaModifier,
                                       mods & Qt::ShiftModifier);
}

KeymapDialog::KeymapDialog(std::vector<ShortcutRow> rows, keymap::Keymap& keymap, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), defaults_(shortcutDefaults(rows_)), keymap_(keymap) {
    setObjectName("keymap-capture");
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* about = label(QStringLiteral("Press Change, then the keys you want. A shortcut another command already has moves to this one. "
                                       "Reset brings the default back."),
                        13, this);
    about->setWordWrap(true);
    column->addWidget(about);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("keymap-filter");
    filter_->setPlaceholderText(QStringLiteral("Search commands or keys"));
    column->addWidget(filter_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    list_->setObjectName("keymap-list");
    lines_ = new QVBoxLayout(list_);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(0);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);
    auto* resetAll = new QmButton({QStringLiteral("Reset all"), [this] { keymap_.resetAll(); }});
    resetAll->setObjectName("keymap-reset-all");
    resetAll_ = resetAll;
    column->addWidget(resetAll, 0, Qt::AlignLeft);
    connect(filter_, &QLineEdit::textChanged, this, &KeymapDialog::rebuild);
    QPointer<KeymapDialog> self(this);
    removeListener_ = keymap_.onChange([self] {
        if (self) self->rebuild();
    });
    rebuild();
}

KeymapDialog::~KeymapDialog() {
    if (removeListener_) removeListener_();
    qApp->removeEventFilter(this);
}

void KeymapDialog::rebuild() {
    clearRows(lines_);
    const QStringList pieces = queryPieces(filter_->text());
    const auto& overrides = keymap_.overrides();
    const auto hasOverride = [&](const QString& id) {
        return std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == id; });
    };
    for (const auto& row : rows_) {
        const QString shown = shownShortcut(row, keymap_);
        if (!matchesAllPieces((row.section + ' ' + row.label + ' ' + shown).toLower(), pieces)) continue;
        auto* line = new QWidget(list_);
        line->setObjectName("keymap-row-" + row.id);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(8, 2, 8, 2);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        names->addWidget(label(row.label, 13, line));
        names->addWidget(label(row.section, 11, line));
        h->addLayout(names, 1);
        const bool overridden = !row.readOnly && hasOverride(row.id);
        const QString text = capturing_ == row.id ? QStringLiteral("Press keys...") : shown.isEmpty() ? QStringLiteral("-") : shown;
        auto* keys = label(text, 13, line, overridden);
        keys->setObjectName("keymap-shown");
        keys->setFixedWidth(120);
        keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(keys);
        if (!row.readOnly) {
            const QString id = row.id;
            auto* change = new QmButton({QStringLiteral("Change"), [this, id] {
                                             setCapturing(capturing_ == id ? std::nullopt : std::optional<QString>(id));
                                         }});
            change->setObjectName("keymap-change-" + row.id);
            h->addWidget(change);
            QmButton::Props reset{QStringLiteral("Reset"), {}};
            if (overridden) reset.onPressed = [this, id] { keymap_.reset(id); };
            auto* resetButton = new QmButton(reset);
            resetButton->setObjectName("keymap-reset-" + row.id);
            h->addWidget(resetButton);
        }
        lines_->addWidget(line);
    }
    lines_->addStretch(1);
    auto* resetAll = static_cast<QmButton*>(resetAll_);
    auto props = resetAll->props();
    props.onPressed = overrides.empty() ? std::function<void()>() : std::function<void()>([this] { keymap_.resetAll(); });
    resetAll->setProps(props);
}

void KeymapDialog::setCapturing(std::optional<QString> id) {
    capturing_ = std::move(id);
    // While capturing, this dialog hears every key first, before the app-wide keys and the
    // menu's shortcuts, so a combination they use can be captured too.
    qApp->removeEventFilter(this);
    if (capturing_) qApp->installEventFilter(this);
    setFocus(Qt::OtherFocusReason);
    rebuild();
}

bool KeymapDialog::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && capturing_) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress || !capturing_) return false;
    return onKey(static_cast<const QKeyEvent&>(*event));
}

bool KeymapDialog::onKey(const QKeyEvent& event) {
    if (!capturing_ || event.isAutoRepeat()) return false;
    if (event.key() == Qt::Key_Escape) {
        setCapturing(std::nullopt);
        return true;
    }
    if (modifierOnly(event.key())) return true;
    const QString text = keymapTextFor(event);
    const QString id = *capturing_;
    if (isTimelineKeyAction(id) && text.contains('+')) {
        setCapturing(std::nullopt);
        say(QStringLiteral("Timeline keys are single keys (a letter or a digit)."));
        return true;
    }
    QString name = id;
    for (const auto& r : rows_)
        if (r.id == id) name = r.label;
    capturing_.reset();
    qApp->removeEventFilter(this);
    keymap_.set(id, text, defaults_);
    rebuild();
    say(name + QStringLiteral(": ") + text);
    return true;
}

void KeymapDialog::say(const QString& text) { showToast(this, text, 2000); }

QmDialogRoute* showKeymapDialog(QWidget* context, const QList<QmMenuGroup>& builtGroups, keymap::Keymap& keymap) {
    auto rows = shortcutRows(builtGroups);
    return openQmDialogRoute(
        context,
        [rows, &keymap](QmDialogRoute& route) {
            auto* frame = menuDialogFrame(route, QStringLiteral("Keyboard shortcuts"), new KeymapDialog(rows, keymap), 640);
            frame->setObjectName("keymap-dialog");
            frame->setMaximumHeight(640);
            return frame;
        },
        {});
}

}  // namespace qm::shell
