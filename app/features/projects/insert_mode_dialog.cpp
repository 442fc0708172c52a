#include "projects/insert_mode_dialog.h"

#include "projects/centred_scrim.h"

#include "ui/kit/qm_controls.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace qm::projects {

const std::vector<InsertModeOption>& insertModeOptions() {
    static const std::vector<InsertModeOption> options{
        {InsertMode::inPlace, QStringLiteral("In Place"),
         QStringLiteral("Insert the clip at the drop position without affecting other tracks or shifting anything downstream.")},
        {InsertMode::cutAndFill, QStringLiteral("Cut and Fill"),
         QStringLiteral("Split every track at the drop point, push everything downstream forward, and auto-record a live take to fill the gap.")},
    };
    return options;
}

namespace {

void disc(QPainter& p, QPointF centre, double radius, QColor colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
}

// The dialog's indicator; repaints only when its selected flag changes.
class WebRadio : public QWidget {
public:
    explicit WebRadio(QWidget* parent) : QWidget(parent) {
        setFixedSize(13, 13);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintWebRadio(p, QRectF(rect()), selected_);
    }

private:
    bool selected_ = false;
};

}  // namespace

void paintWebRadio(QPainter& p, const QRectF& box, bool selected) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = box.width() / 2;
    const QPointF c = box.center();
    if (selected) {
        disc(p, c, r, QColor::fromRgba(0xFF0075FF));
        disc(p, c, r - 1.8, Qt::white);
        disc(p, c, r - 3.3, QColor::fromRgba(0xFF0075FF));
    } else {
        disc(p, c, r, QColor::fromRgba(0xFF767676));
        disc(p, c, r - 1, Qt::white);
    }
    p.restore();
}

void paintWebRadioDot(QPainter& p, const QRectF& box, bool selected) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    if (selected) {
        const QColor blue = QColor::fromRgba(0xFF69A7FF);
        p.setPen(QPen(blue, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 6.0, 6.0);
        disc(p, c, 4.6, blue);
    } else {
        disc(p, c, 6.5, Qt::white);
    }
    p.restore();
}

InsertModeRow::InsertModeRow(const InsertModeOption& option, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(option.label), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);
    radio_ = new WebRadio(this);
    layout->addWidget(radio_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new QLabel(option.label, this);
    QFont bold = label->font();
    bold.setWeight(QFont::DemiBold);
    label->setFont(bold);
    auto* description = new QLabel(option.description, this);
    description->setWordWrap(true);
    QPalette muted = description->palette();
    muted.setColor(QPalette::WindowText, QColor(0xFFA0A0A0));
    description->setPalette(muted);
    QPalette light = label->palette();
    light.setColor(QPalette::WindowText, QColor(0xFFE6E6E6));
    label->setPalette(light);
    // Labels that take no clicks of their own let the row select on a tap anywhere.
    label->installEventFilter(this);
    description->installEventFilter(this);
    description_ = description;
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    texts->addWidget(label);
    texts->addWidget(description);
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    setAccessibleName(option.label);
    setSelected(false);
}

void InsertModeRow::setSelected(bool selected) {
    selected_ = selected;
    static_cast<WebRadio*>(radio_)->setSelected(selected);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QStringLiteral("not selected"));
}

void InsertModeRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
}

bool InsertModeRow::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && onTap_) {
        onTap_();
        return true;
    }
    return false;
}

namespace {

QmDialog::Props insertModeProps() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const auto button = [](const char* label, const char* name, QmButtonKind kind) {
        QmButton::Props props{QString::fromUtf8(label), {}, kind};
        props.large = true;
        auto* b = new QmButton(props);
        b->setObjectName(name);
        return b;
    };
    QmDialog::Props props;
    props.title = QStringLiteral("INSERT SOUND");
    props.body = body;
    props.actions = {button("Cancel", "insert-mode-cancel", QmButtonKind::dialog), button("Insert", "insert-mode-insert", QmButtonKind::primary)};
    props.minWidth = 360;
    props.maxWidth = 480;
    return props;
}

}  // namespace

InsertModeDialog::InsertModeDialog(InsertMode initial, QWidget* parent) : QmDialog(insertModeProps(), parent), selected_(initial) {
    setObjectName("insert-mode-dialog");
    auto* body = props().body;
    for (const auto& option : insertModeOptions()) {
        const auto mode = option.mode;
        auto* row = new InsertModeRow(option, [this, mode] { select(mode); }, body);
        row->setObjectName(mode == InsertMode::inPlace ? "insert-mode-in-place" : "insert-mode-cut-and-fill");
        row->setSelected(mode == selected_);
        body->layout()->addWidget(row);
    }
    insert_ = findChild<QmButton*>("insert-mode-insert");
    cancel_ = findChild<QmButton*>("insert-mode-cancel");
    auto bind = [](QmButton* button, std::function<void()> fn) {
        auto props = button->props();
        props.onPressed = std::move(fn);
        button->setProps(props);
    };
    bind(insert_, [this] {
        if (onDone) onDone(selected_);
    });
    bind(cancel_, [this] {
        if (onDone) onDone(std::nullopt);
    });
}

InsertModeRow* InsertModeDialog::row(InsertMode mode) const {
    return findChild<InsertModeRow*>(mode == InsertMode::inPlace ? "insert-mode-in-place" : "insert-mode-cut-and-fill");
}

void InsertModeDialog::select(InsertMode mode) {
    selected_ = mode;
    for (const auto& option : insertModeOptions())
        if (auto* r = row(option.mode)) r->setSelected(option.mode == mode);
}

QmDialogRoute* showInsertModeDialog(QWidget* context, std::function<void(std::optional<InsertMode>)> done) {
    auto result = std::make_shared<std::optional<InsertMode>>();
    QmDialogRoute* route = openCentredOverScrim(context, QColor::fromRgba(0x80000000), 440, [result](QmDialogRoute& route, QWidget* parent) {
        auto* dialog = new InsertModeDialog(InsertMode::inPlace, parent);
        QPointer<QmDialogRoute> guard(&route);
        dialog->onDone = [guard, result](std::optional<InsertMode> mode) {
            *result = mode;
            if (guard) guard->close(mode ? std::optional<QVariant>(static_cast<int>(*mode)) : std::nullopt);
        };
        return dialog;
    });
    route->onClosed = [result, done = std::move(done)](std::optional<QVariant>) {
        if (done) done(*result);
    };
    return route;
}

}  // namespace qm::projects
