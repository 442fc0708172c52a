#include "tracks/compact_knob.h"

#include "tracks/row_parts.h"
#include "ui/theme/qm_surface.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::tracks {

namespace KnobMath {

double angle(double value, double min, double max) {
    const double span = max - min;
    auto pos = [&](double x) { return span == 0 ? 0.0 : (x - min) / span; };
    const double zero = std::min(std::max(min, 0.0), max);
    return (pos(value) - pos(zero)) * 3 * std::numbers::pi / 2 - std::numbers::pi / 2;
}

double wheelValue(double value, double deltaY, double min, double max) {
    const double step = (max - min) / 100;
    double next = value;
    if (deltaY > 0) next -= step;
    else if (deltaY < 0) next += step;
    return std::clamp(next, min, max);
}

double dragValue(double start, double travel, double min, double max) { return std::clamp(start + travel / 200 * (max - min), min, max); }

}  // namespace KnobMath

void KnobPainter::paint(QPainter& p, const QRectF& square, double angle) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = square.center();
    const double r = square.width() / 2 - 2;
    QmSurface::paintKnobFace(p, c, QBrush(QColor::fromRgba(0xFF26262C)), r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0xFF3A3A42), 2));
    p.drawEllipse(c, r, r);
    const double len = square.width() / 2 - 4;
    p.setPen(QPen(QColor::fromRgba(0xFF4C8BC4), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(std::cos(angle) * len, std::sin(angle) * len));
    p.restore();
}

namespace {

class KnobDial : public QWidget {
public:
    explicit KnobDial(CompactKnob* knob) : QWidget(knob), knob_(knob) {
        setObjectName("knob-dial");
        setFixedSize(30, 30);
        setCursor(Qt::SizeVerCursor);
        setFocusPolicy(Qt::ClickFocus);
    }
    double angle = 0;

protected:
    // The dial is painted again only when its angle changes.
    void paintEvent(QPaintEvent*) override {
        const qreal dpr = devicePixelRatioF();
        if (cache_.isNull() || cachedAngle_ != angle || cache_.devicePixelRatio() != dpr) {
            cache_ = QPixmap(size() * dpr);
            cache_.setDevicePixelRatio(dpr);
            cache_.fill(Qt::transparent);
            QPainter cp(&cache_);
            KnobPainter::paint(cp, QRectF(0, 0, width(), height()), angle);
            cachedAngle_ = angle;
        }
        QPainter p(this);
        p.drawPixmap(0, 0, cache_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        setFocus(Qt::MouseFocusReason);
        lastY_ = e->globalPosition().y();
        knob_->dragStart();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const double y = e->globalPosition().y();
        knob_->dragUpdate(y - lastY_);
        lastY_ = y;
    }
    void mouseReleaseEvent(QMouseEvent*) override { knob_->dragEnd(); }
    void wheelEvent(QWheelEvent* e) override {
        // Claimed: an enclosing scroll view does not scroll for it.
        e->accept();
        knob_->wheel(-e->angleDelta().y());
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!knob_->key(e->key(), e->modifiers())) QWidget::keyPressEvent(e);
    }

private:
    CompactKnob* knob_;
    double lastY_ = 0;
    QPixmap cache_;
    double cachedAngle_ = 0;
};

// The number box: Escape restores the shown value, any loss of focus commits what it holds.
class KnobBox : public QLineEdit {
public:
    KnobBox(std::function<void()> onFocusOut, std::function<void()> onEscape)
        : onFocusOut_(std::move(onFocusOut)), onEscape_(std::move(onEscape)) {}

protected:
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        onFocusOut_();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            onEscape_();
            clearFocus();
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            clearFocus();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

private:
    std::function<void()> onFocusOut_, onEscape_;
};

}  // namespace

CompactKnob::CompactKnob(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
    value_ = clamp(props_.value);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* caption = new QLabel(props_.label, this);
    caption->setFixedWidth(12);
    setTextLook(caption, 0xFFB7B7C0, 10, true);
    row->addWidget(caption);
    dial_ = new KnobDial(this);
    row->addWidget(dial_);
    box_ = new KnobBox([this] { typedCommit(); }, [this] { box_->setText(text(value_)); });
    box_->setObjectName("knob-value");
    box_->setFixedSize(42, 22);
    box_->setAlignment(Qt::AlignCenter);
    box_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9eE+\\-.,]*")), box_));
    box_->setFrame(false);
    QPalette pal = box_->palette();
    pal.setColor(QPalette::Base, QColor::fromRgba(0xFF17171A));
    pal.setColor(QPalette::Text, Qt::white);
    box_->setPalette(pal);
    QFont f = box_->font();
    f.setPixelSize(12);
    box_->setFont(f);
    row->addWidget(box_);
    setAccessibleName(props_.label);
    setProps(props_);
}

QString CompactKnob::text(double v) const { return props_.format ? props_.format(v) : QString::number(v); }
double CompactKnob::clamp(double v) const { return std::clamp(v, props_.min, std::max(props_.min, props_.max)); }

void CompactKnob::setProps(Props props) {
    props_ = std::move(props);
    if (!dragging_ && !box_->hasFocus()) {
        const double next = clamp(props_.value);
        if (next != value_ || box_->text().isEmpty()) {
            value_ = next;
            box_->setText(text(value_));
        }
    }
    static_cast<KnobDial*>(dial_)->angle = KnobMath::angle(value_, props_.min, props_.max);
    dial_->update();
    setAccessibleDescription(text(value_));
}

void CompactKnob::paintEvent(QPaintEvent*) {
    // The number box's outline, drawn around it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor::fromRgba(0xFF3A3A42));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(box_->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), 3, 3);
}

void CompactKnob::dragStart() {
    dragging_ = true;
    dragStartValue_ = value_;
    dragTravel_ = 0;
    moved_ = false;
}

void CompactKnob::dragUpdate(double dy) {
    if (!dragging_ || dy == 0) return;
    dragTravel_ -= dy;
    moved_ = true;
    value_ = KnobMath::dragValue(dragStartValue_, dragTravel_, props_.min, props_.max);
    box_->setText(text(value_));
    setProps(props_);
    if (props_.onChanged) props_.onChanged(value_);
}

void CompactKnob::dragEnd() {
    if (!dragging_) return;
    dragging_ = false;
    if (moved_ && props_.onCommit) props_.onCommit(value_);
}

void CompactKnob::setAndCommit(double v) {
    value_ = clamp(v);
    box_->setText(text(value_));
    static_cast<KnobDial*>(dial_)->angle = KnobMath::angle(value_, props_.min, props_.max);
    dial_->update();
    if (props_.onCommit) props_.onCommit(value_);
}

void CompactKnob::wheel(double deltaY) { setAndCommit(KnobMath::wheelValue(value_, deltaY, props_.min, props_.max)); }

bool CompactKnob::key(int key, Qt::KeyboardModifiers mods) {
    const double steps = (mods & Qt::ShiftModifier) ? 10 : 1;
    if (key == Qt::Key_Up || key == Qt::Key_Right) setAndCommit(value_ + steps * step());
    else if (key == Qt::Key_Down || key == Qt::Key_Left) setAndCommit(value_ - steps * step());
    else return false;
    return true;
}

void CompactKnob::typedCommit() {
    QString t = box_->text().trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        box_->setText(text(value_));
        return;
    }
    setAndCommit(v);
}

}  // namespace qm::tracks
