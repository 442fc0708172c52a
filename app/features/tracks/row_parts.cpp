#include "tracks/row_parts.h"

#include "ui/theme/qm_surface.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>

#include "ui/kit/qm_menu_popup.h"

namespace qm::tracks {

void setTextLook(QWidget* w, quint32 argb, int pixelSize, bool bold) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(argb));
    pal.setColor(QPalette::Text, QColor::fromRgba(argb));
    w->setPalette(pal);
    QFont f = w->font();
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    f.setBold(bold);
    w->setFont(f);
}

QColor rowColour(std::size_t i) {
    static const quint32 palette[] = {0xFF2C3440, 0xFF2E3A33, 0xFF3A3328, 0xFF352E3E, 0xFF3E2E30, 0xFF2A3A3C};
    return QColor::fromRgba(palette[i % std::size(palette)]);
}

// ---- EditableName ----


EditableName::EditableName(QString name, std::function<void(const QString&)> onSubmitted, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), onSubmitted_(std::move(onSubmitted)) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName("track-name");
    label_->setCursor(Qt::PointingHandCursor);
    setTextLook(label_, 0xFFFFFFFF, 0, true);
    label_->installEventFilter(this);
    field_ = new QLineEdit(this);
    field_->setObjectName("track-name-field");
    field_->setFixedHeight(22);
    field_->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: 1px solid #80FFFFFF; border-radius: 3px; }"
                                         "QLineEdit:focus { border-color: white; }"));
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
        QString clean = t;
        clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
        if (clean != t) {
            const int at = field_->cursorPosition();
            field_->setText(clean);
            field_->setCursorPosition(at);
        }
    });
    stack_->addWidget(label_);
    stack_->addWidget(field_);
    setName(name_);
}

void EditableName::setName(const QString& name) {
    name_ = name;
    label_->setText(QFontMetrics(label_->font()).elidedText(name, Qt::ElideRight, std::max(20, width())));
    label_->setToolTip(name);
}

void EditableName::startEditing() {
    editing_ = true;
    field_->setText(name_);
    field_->selectAll();
    stack_->setCurrentWidget(field_);
    field_->setFocus(Qt::OtherFocusReason);
}

void EditableName::finish() {
    if (!editing_) return;
    editing_ = false;
    const QString text = field_->text();
    stack_->setCurrentWidget(label_);
    if (onSubmitted_) onSubmitted_(text);
}

bool EditableName::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonDblClick) {
        startEditing();
        return true;
    }
    if (watched == field_) {
        if (event->type() == QEvent::FocusOut) finish();
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                finish();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- MiniSelect ----

namespace {
QFont px(int size) {
    QFont f;
    f.setPixelSize(size);
    return f;
}
}  // namespace

MiniSelect::MiniSelect(Props props, QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(22);
    setProps(std::move(props));
}

void MiniSelect::setProps(Props props) {
    props_ = std::move(props);
    setToolTip(props_.tooltip);
    update();
}

void MiniSelect::setOptionsAndValue(std::vector<Option> options, std::string value) {
    props_.options = std::move(options);
    props_.value = std::move(value);
    update();
}

int MiniSelect::selectedIndex() const {
    for (int i = 0; i < int(props_.options.size()); ++i)
        if (props_.options[std::size_t(i)].value == props_.value) return i;
    return -1;
}

bool MiniSelect::captionFits(double width) const {
    if (width < 0) return true;
    int selected = -1;
    for (int i = 0; i < int(props_.options.size()); ++i)
        if (props_.options[std::size_t(i)].value == props_.value) selected = i;  // the last one with that value
    if (selected < 0) return true;
    const QFontMetricsF fm(px(12));
    const double caption = fm.horizontalAdvance(props_.label + QStringLiteral(":"));
    return caption + 5 + 34 + fm.horizontalAdvance(props_.options[std::size_t(selected)].label) <= width;
}

bool MiniSelect::captionShown() const { return captionFits(width()); }

void MiniSelect::choose(int index) {
    if (index < 0 || index >= int(props_.options.size())) return;
    const auto& value = props_.options[std::size_t(index)].value;
    if (value == props_.value || !props_.onChanged) return;
    props_.onChanged(value);
}

void MiniSelect::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(px(11));
    double x = 0;
    if (captionShown()) {
        const QString caption = props_.label + QStringLiteral(":");
        const double w = std::min<double>(QFontMetricsF(p.font()).horizontalAdvance(caption) + 1, width() / 2.0);
        p.setPen(QColor::fromRgba(0xFFB7B7C0));
        p.drawText(QRectF(0, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(caption, Qt::ElideRight, int(w)));
        x = w + 5;
    }
    const QRectF field(x + 0.5, 0.5, width() - x - 1, height() - 1);
    p.setPen(QColor::fromRgba(0xFF3A3A42));
    p.setBrush(QColor::fromRgba(0xFF17171A));
    p.drawRoundedRect(field, 3, 3);
    p.setPen(Qt::white);
    const int i = selectedIndex();
    const QString shown = i >= 0 ? props_.options[std::size_t(i)].label : QString();
    p.drawText(field.adjusted(6, 0, -18, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(shown, Qt::ElideRight, int(field.width() - 24)));
    p.drawText(QRectF(field.right() - 16, 0, 14, height()), Qt::AlignCenter, QStringLiteral("\u25BE"));
}

void MiniSelect::mousePressEvent(QMouseEvent*) {
    QList<QmMenuItem> items;
    for (int i = 0; i < int(props_.options.size()); ++i) {
        QmMenuItem item;
        item.label = props_.options[std::size_t(i)].label;
        item.action = [this, i] { choose(i); };
        item.checked = i == selectedIndex();
        items << item;
    }
    auto* popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), QmPopupStyle::dropdownList(std::max(120, width())), window());
    popup->onClosed = [](const QmMenuItem* chosen) {
        if (chosen && chosen->action) chosen->action();
    };
    popup->popupAt(mapToGlobal(QPoint(0, height())));
}

// ---- RowButton ----

RowButton::RowButton(QString label, std::function<void()> onTap, bool destructive, QString tooltip, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), onTap_(std::move(onTap)), destructive_(destructive) {
    setAttribute(Qt::WA_Hover);
    if (!tooltip.isEmpty()) setToolTip(tooltip);
    setAccessibleName(label_);
    setFixedHeight(18);
    setOnTap(onTap_);
}

void RowButton::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void RowButton::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void RowButton::setFill(std::optional<QColor> fill) {
    fill_ = fill;
    update();
}

QColor RowButton::borderColor() const {
    if (onTap_ && hovered_) return QColor::fromRgba(0xFF5AA9E6);
    return QColor::fromRgba(destructive_ ? 0xFF6B2F34 : 0xFF46464F);
}

QSize RowButton::sizeHint() const { return {int(QFontMetrics(px(11)).horizontalAdvance(label_)) + 12, 18}; }

void RowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(onTap_ ? 1.0 : 0.45);
    p.setPen(borderColor());
    p.setBrush(fill_ ? *fill_ : QColor::fromRgba(onTap_ && hovered_ ? 0xFF2F668F : 0xFF202024));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(px(11));
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter, QFontMetrics(p.font()).elidedText(label_, Qt::ElideRight, width() - 8));
}

void RowButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void RowButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void RowButton::mouseReleaseEvent(QMouseEvent* e) {
    if (onTap_ && rect().contains(e->position().toPoint())) onTap_();
}

// ---- RowDragHandle ----

RowDragHandle::RowDragHandle(bool enabled, Callbacks callbacks, QWidget* parent)
    : QLabel(QStringLiteral("\u2261"), parent), enabled_(enabled), cb_(std::move(callbacks)) {
    setObjectName("drag-handle");
    setFixedWidth(14);
    setTextLook(this, 0xFFFFFFFF, 12);
    if (enabled_) {
        setCursor(Qt::OpenHandCursor);
        setToolTip(QStringLiteral("Drag to reorder"));
    } else {
        setText(QString());
    }
}

void RowDragHandle::mousePressEvent(QMouseEvent* e) {
    if (!enabled_ || e->button() != Qt::LeftButton) return;
    dragging_ = true;
    if (cb_.onStart) cb_.onStart(e->globalPosition().y());
}

void RowDragHandle::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ && cb_.onUpdate) cb_.onUpdate(e->globalPosition().y());
}

void RowDragHandle::mouseReleaseEvent(QMouseEvent*) {
    if (!dragging_) return;
    dragging_ = false;
    if (cb_.onEnd) cb_.onEnd();
}

// ---- ResizeHandle ----

ResizeHandle::ResizeHandle(Callbacks callbacks, QWidget* parent) : QWidget(parent), cb_(std::move(callbacks)) {
    setObjectName("resize-handle");
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::SizeVerCursor);
    setToolTip(QStringLiteral("Drag to resize this track"));
    setFixedHeight(6);
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    if (!hovered_) return;
    QPainter p(this);
    p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(0xFF5AA9FF));
}

void ResizeHandle::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void ResizeHandle::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void ResizeHandle::mousePressEvent(QMouseEvent* e) {
    travel_ = 0;
    lastY_ = e->globalPosition().y();
    if (cb_.onStart) cb_.onStart();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* e) {
    const double y = e->globalPosition().y();
    travel_ += y - lastY_;
    lastY_ = y;
    if (cb_.onUpdate) cb_.onUpdate(travel_);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    if (cb_.onEnd) cb_.onEnd(travel_);
}

// ---- DropIndicatorLine ----

DropIndicatorLine::DropIndicatorLine(QWidget* parent) : QWidget(parent) {
    setObjectName("drop-indicator");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(4);
}

void DropIndicatorLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor glow = QColor::fromRgba(0xFF6AA8FF);
    glow.setAlpha(90);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRoundedRect(QRectF(rect()), 2, 2);
    p.setBrush(QColor::fromRgba(0xFF6AA8FF));
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0.5, 0, -0.5), 2, 2);
}

// ---- RowFrame ----

namespace {
class SelectionOutline : public QWidget {
public:
    explicit SelectionOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(Qt::white, 2));
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};
}  // namespace

RowFrame::RowFrame(Props props, RowReorderController* controller, QWidget* content, ResizeHandle::Callbacks resize, QWidget* parent)
    : QWidget(parent), controller_(controller), content_(content) {
    content_->setParent(this);
    if (props.resizeHandle) resize_ = new ResizeHandle(std::move(resize), this);
    outline_ = new SelectionOutline(this);
    if (controller_) connect(controller_, &state::Notifier::changed, this, &RowFrame::follow);
    setProps(std::move(props));
}

void RowFrame::setProps(Props props) {
    props_ = std::move(props);
    setObjectName(QString::fromStdString(props_.rowKey));
    setFixedHeight(props_.height);
    if (controller_) controller_->attach(props_.rowKey, this);
    outline_->setVisible(props_.selected);
    follow();
    update();
}

double RowFrame::shownOpacity() const {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void RowFrame::follow() {
    const bool dragged = controller_ && controller_->draggingKey() == props_.rowKey;
    if (dragged && !graphicsEffect()) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.4);
        setGraphicsEffect(effect);
    } else if (!dragged && graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
}

void RowFrame::paintEvent(QPaintEvent*) {
    // The colour with its sheen is the same until the colour or the size changes: kept as a pixmap.
    const QSize size = this->size();
    if (background_.size() != size || backgroundColor_ != props_.color || backgroundBorder_ != props_.topBorder) {
        background_ = QPixmap(size);
        QPainter bp(&background_);
        const QRectF r(QPointF(0, 0), QSizeF(size));
        if (QmSurface::enabled) {
            QLinearGradient lg(r.topLeft(), r.bottomLeft());
            lg.setColorAt(0, QmSurface::shift(props_.color, 0.04));
            lg.setColorAt(1, QmSurface::shift(props_.color, -0.04));
            bp.fillRect(r, lg);
        } else {
            bp.fillRect(r, props_.color);
        }
        if (props_.topBorder) bp.fillRect(QRectF(0, 0, size.width(), 1), QColor::fromRgba(0xFF4A4B52));
        backgroundColor_ = props_.color;
        backgroundBorder_ = props_.topBorder;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
}

void RowFrame::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && props_.onTap) props_.onTap();
}

void RowFrame::resizeEvent(QResizeEvent*) {
    content_->setGeometry(6, 6, std::max(0, width() - 12), std::max(0, height() - 15));
    if (resize_) {
        resize_->setGeometry(6, height() - 7, std::max(0, width() - 12), 6);
        resize_->raise();
    }
    outline_->setGeometry(rect());
    outline_->raise();
}

}  // namespace qm::tracks
