#include "projects/find_spoken_dialog.h"

#include "projects/centred_scrim.h"

#include "ui/kit/qm_controls.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace qm::projects {

FindSpokenMemory& findSpokenMemory() {
    static FindSpokenMemory memory;
    return memory;
}

namespace {

QmDialog::Props findSpokenProps(std::function<void()> close) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(body);
    field->setObjectName("find-spoken-query");
    field->setPlaceholderText(QStringLiteral("Search spoken words in clips..."));
    layout->addWidget(field);
    auto* row = new QHBoxLayout;
    auto* exact = new QCheckBox(QStringLiteral("Exact match"), body);
    exact->setObjectName("find-spoken-exact");
    auto* status = new QLabel(body);
    status->setObjectName("find-spoken-status");
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette light = body->palette();
    light.setColor(QPalette::WindowText, QColor(0xFFE6E6E6));
    exact->setPalette(light);
    status->setPalette(light);
    row->addWidget(exact);
    row->addWidget(status, 1);
    layout->addLayout(row);
    QmDialog::Props props;
    props.title = QStringLiteral("Find Spoken Words");
    props.body = body;
    props.onClose = std::move(close);
    for (const char* label : {"Find", "\u25C0 Previous", "Next \u25B6", "Close"}) {
        QmButton::Props b{QString::fromUtf8(label), {}, QString::fromUtf8(label) == QStringLiteral("Find") ? QmButtonKind::primary : QmButtonKind::dialog};
        b.large = true;
        props.actions.append(new QmButton(b));
    }
    props.maxWidth = 440;
    return props;
}

void bind(QmButton* button, std::function<void()> fn) {
    auto props = button->props();
    props.onPressed = std::move(fn);
    button->setProps(props);
}

}  // namespace

FindSpokenDialog::FindSpokenDialog(SpokenSource source, std::function<void(std::int64_t)> select, std::function<void()> close, QWidget* parent)
    : QmDialog(findSpokenProps([this] { close_(); }), parent), close_(std::move(close)) {
    setObjectName("find-spoken-dialog");
    field_ = findChild<QLineEdit*>("find-spoken-query");
    exact_ = findChild<QCheckBox*>("find-spoken-exact");
    status_ = findChild<QLabel*>("find-spoken-status");
    auto& memory = findSpokenMemory();
    exact_->setChecked(memory.exact);
    field_->setText(QString::fromStdString(memory.query));
    field_->selectAll();
    controller_ = std::make_unique<FindSpokenController>(
        [source](const std::string& query, bool exact) {
            return findClipsBySpokenWords(source.clips ? source.clips() : std::vector<protocol::ClipDto>{},
                                          source.transcripts ? source.transcripts() : SpokenTranscripts{}, query, exact);
        },
        std::move(select));
    connect(controller_.get(), &FindSpokenController::changed, this, &FindSpokenDialog::sync);
    controller_->restore(memory);
    const auto text = [this] { return field_->text().toStdString(); };
    bind(button(QStringLiteral("Find")), [this, text] { controller_->find(text(), exact_->isChecked()); });
    bind(button(QStringLiteral("Close")), [this] { close_(); });
    connect(exact_, &QCheckBox::toggled, this, [this, text](bool on) {
        if (!field_->text().trimmed().isEmpty()) controller_->find(text(), on);
    });
    // The memory follows every change, so the search survives the dialog whichever way it goes.
    connect(field_, &QLineEdit::textChanged, this, &FindSpokenDialog::remember);
    connect(exact_, &QCheckBox::toggled, this, &FindSpokenDialog::remember);
    connect(controller_.get(), &FindSpokenController::changed, this, &FindSpokenDialog::remember);
    field_->installEventFilter(this);
    field_->setFocus();
    sync();
}

FindSpokenDialog::~FindSpokenDialog() = default;

void FindSpokenDialog::remember() {
    auto& memory = findSpokenMemory();
    memory.query = field_->text().toStdString();
    memory.exact = exact_->isChecked();
    controller_->saveTo(memory);
}

QmButton* FindSpokenDialog::button(const QString& label) const {
    for (auto* b : findChildren<QmButton*>())
        if (b->props().label == label) return b;
    return nullptr;
}

void FindSpokenDialog::sync() {
    status_->setText(QString::fromStdString(controller_->status()));
    const auto text = [this] { return field_->text().toStdString(); };
    const bool on = controller_->navigable();
    bind(button(QStringLiteral("\u25C0 Previous")), on ? std::function<void()>([this, text] { controller_->previous(text(), exact_->isChecked()); }) : nullptr);
    bind(button(QStringLiteral("Next \u25B6")), on ? std::function<void()>([this, text] { controller_->next(text(), exact_->isChecked()); }) : nullptr);
}

bool FindSpokenDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (key->modifiers() & Qt::ShiftModifier) controller_->previous(field_->text().toStdString(), exact_->isChecked());
        else controller_->next(field_->text().toStdString(), exact_->isChecked());
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        close_();
        return true;
    }
    return false;
}

QmDialogRoute* showFindSpokenDialog(QWidget* context, SpokenSource source, std::function<void(std::int64_t)> select) {
    return openCentredOverScrim(context, QColor::fromRgba(0x99000000), 440, [&](QmDialogRoute& route, QWidget* parent) {
        QPointer<QmDialogRoute> guard(&route);
        return new FindSpokenDialog(std::move(source), std::move(select), [guard] {
            if (guard) guard->close(std::nullopt);
        }, parent);
    });
}

}  // namespace qm::projects
