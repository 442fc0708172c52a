#include "shell/menu_dialogs.h"

#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/theme/qm_fonts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <QVBoxLayout>

namespace qm::shell {

void clearRows(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            // Out of the tree at once (a row may be running its own tap), gone later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

namespace {

QLabel* greyText(const QString& text, double px, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(QmFonts::theme(px));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0xFFB8BCC4));
    label->setPalette(pal);
    return label;
}

}  // namespace

DenseRow::DenseRow(const QString& title, const QString& subtitle, const QString& trailing, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), title_(title), subtitle_(subtitle), trailing_(trailing), onTap_(std::move(onTap)) {
    setEnabled(bool(onTap_));
    setAccessibleName(title);
    if (onTap_) setCursor(Qt::PointingHandCursor);
}

void DenseRow::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void DenseRow::tap() {
    if (isEnabled() && onTap_) onTap_();
}

QSize DenseRow::sizeHint() const { return QSize(320, subtitle_.isEmpty() ? 28 : 40); }

void DenseRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (selected_) p.fillRect(rect(), QColor(0xFF2F668F));
    const QRect r = rect().adjusted(8, 3, -8, -3);
    p.setFont(QmFonts::theme(13));
    p.setPen(isEnabled() || selected_ ? QColor(0xFFE6E6E6) : QColor(0xFF9AA0A8));
    const int trailingWidth = trailing_.isEmpty() ? 0 : QFontMetrics(QmFonts::theme(12)).horizontalAdvance(trailing_) + 12;
    const QRect text = r.adjusted(0, 0, -trailingWidth, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop, QFontMetrics(p.font()).elidedText(title_, Qt::ElideRight, text.width()));
    if (!subtitle_.isEmpty()) {
        p.setFont(QmFonts::theme(11));
        p.setPen(QColor(0xFF9AA0A8));
        p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, subtitle_);
    }
    if (!trailing_.isEmpty()) {
        p.setFont(QmFonts::theme(12));
        p.setPen(QColor(0xFFE6E6E6));
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, trailing_);
    }
}

void DenseRow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

QWidget* menuDialogFrame(QmDialogRoute& route, const QString& title, QWidget* body, double maxWidth) {
    QmDialog::Props d;
    d.title = title;
    d.titleFont = QmFonts::theme(16, QFont::Bold);
    d.body = body;
    auto* close = new QmButton({QStringLiteral("Close"), [&route] { route.close(std::nullopt); }});
    close->setObjectName("dialog-close");
    d.actions = {close};
    d.maxWidth = maxWidth;
    d.padding = QMarginsF(16, 16, 16, 16);
    return new QmDialog(d);
}

// ---- command search ----------------------------------------------------------------------------

CommandSearchDialog::CommandSearchDialog(std::vector<CommandEntry> entries, QmDialogRoute& route, QWidget* parent)
    : QWidget(parent), entries_(std::move(entries)), filtered_(entries_), route_(route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(this);
    field_->setObjectName("command-search-field");
    field_->setPlaceholderText(QStringLiteral("What do you want to do? (for example: save, undo, ambient)"));
    column->addWidget(field_);
    list_ = new QWidget(this);
    list_->setObjectName("command-search-list");
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 4, 0, 0);
    rows_->setSpacing(0);
    column->addWidget(list_);
    empty_ = greyText(QStringLiteral("No command matches."), 13, this);
    empty_->setObjectName("command-search-empty");
    column->addWidget(empty_);
    connect(field_, &QLineEdit::textChanged, this, &CommandSearchDialog::refilter);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        for (const auto& e : filtered_) {
            if (e.action) {
                run(e);
                return;
            }
        }
    });
    refilter();
    field_->setFocus();
}

void CommandSearchDialog::refilter() {
    filtered_ = filterCommands(entries_, field_->text());
    clearRows(rows_);
    for (size_t i = 0; i < filtered_.size(); ++i) {
        const CommandEntry entry = filtered_[i];
        std::function<void()> tap;
        if (entry.action) tap = [this, entry] { run(entry); };
        auto* row = new DenseRow(entry.label, entry.category, entry.shortcut, tap, list_);
        row->setObjectName(QStringLiteral("command-%1").arg(i));
        rows_->addWidget(row);
    }
    list_->setVisible(!filtered_.empty());
    empty_->setVisible(filtered_.empty());
}

void CommandSearchDialog::run(const CommandEntry& entry) {
    if (!entry.action) return;
    const auto action = entry.action;
    route_.close(std::nullopt);
    action();
}

QmDialogRoute* showCommandSearchDialog(QWidget* context, const QList<QmMenuGroup>& groups, const keymap::Keymap& keymap) {
    auto entries = commandEntriesFor(groups, keymap);
    auto* route = openQmDialogRoute(
        context,
        [entries](QmDialogRoute& route) {
            auto* frame = menuDialogFrame(route, QStringLiteral("Command Search"), new CommandSearchDialog(entries, route), 520);
            frame->setObjectName("command-search-dialog");
            frame->setMaximumHeight(560);
            return frame;
        },
        {});
    if (auto* field = route->findChild<QLineEdit*>("command-search-field")) field->setFocus(Qt::OtherFocusReason);
    return route;
}

// ---- undo history ------------------------------------------------------------------------------

UndoHistoryDialog::UndoHistoryDialog(std::shared_ptr<history::HistoryManager> history, QWidget* parent)
    : QWidget(parent), history_(std::move(history)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(greyText(QStringLiteral("Click a step to go back (or forward) to the project as it was right after it."), 13, this));
    list_ = new QWidget(this);
    list_->setObjectName("undo-history-list");
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 4, 0, 0);
    rows_->setSpacing(0);
    column->addWidget(list_);
    empty_ = greyText(QStringLiteral("Nothing to undo yet."), 13, this);
    empty_->setObjectName("undo-history-empty");
    column->addWidget(empty_);
    QPointer<UndoHistoryDialog> self(this);
    remove_ = history_->onChange([self](history::HistoryManager&) {
        if (self) self->rebuild();
    });
    rebuild();
}

UndoHistoryDialog::~UndoHistoryDialog() {
    if (remove_) remove_();
}

void UndoHistoryDialog::rebuild() {
    clearRows(rows_);
    auto undo = history_->undoLabels();
    std::reverse(undo.begin(), undo.end());
    const auto redo = history_->redoLabels();
    list_->setVisible(!undo.empty() || !redo.empty());
    empty_->setVisible(undo.empty() && redo.empty());
    const auto history = history_;
    for (size_t i = redo.size(); i-- > 0;) {
        auto* row = new DenseRow(QString::fromUtf8("\u21B7  ") + QString::fromStdString(redo[i]), {}, {}, [history, i] {
            for (size_t n = 0; n <= i; ++n) history->redo();
        }, list_);
        row->setObjectName(QStringLiteral("redo-%1").arg(i));
        rows_->addWidget(row);
    }
    for (size_t i = 0; i < undo.size(); ++i) {
        const QString icon = i == 0 ? QString::fromUtf8("\u2192  ") : QString::fromUtf8("\u21B6  ");
        auto* row = new DenseRow(icon + QString::fromStdString(undo[i]), {}, {}, [history, i] {
            for (size_t n = 0; n < i; ++n) history->undo();
        }, list_);
        row->setObjectName(QStringLiteral("undo-%1").arg(i));
        row->setSelected(i == 0);
        rows_->addWidget(row);
    }
}

QmDialogRoute* showUndoHistoryDialog(QWidget* context, std::shared_ptr<history::HistoryManager> history) {
    return openQmDialogRoute(
        context,
        [history](QmDialogRoute& route) {
            auto* frame = menuDialogFrame(route, QStringLiteral("Undo History"), new UndoHistoryDialog(history), 460);
            frame->setObjectName("undo-history-dialog");
            frame->setMaximumHeight(560);
            return frame;
        },
        {});
}

}  // namespace qm::shell
