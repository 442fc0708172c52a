#include "transport/transport_button.h"

#include "ui/theme/qm_surface.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

namespace qm::transport {

namespace {

QColor blend(QColor a, QColor b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

QColor argb(quint32 v) { return QColor::fromRgba(v); }

}  // namespace

TransportButton::TransportButton(Props props, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setProps(std::move(props));
}

void TransportButton::setProps(Props props) {
    props_ = std::move(props);
    setToolTip(props_.tooltip);
    setAccessibleName(props_.semanticLabel.value_or(props_.label.value_or(QString())));
    setCursor(props_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

TransportButton::Colors TransportButton::colorsFor(const Props& p, bool hovered) {
    const bool hover = hovered && p.enabled;
    Colors c;
    if (p.active.value_or(false)) {
        c = {Qt::white, argb(0xFFEF7388), argb(0xFFA32E42)};
    } else {
        switch (p.kind) {
            case TransportButtonKind::normal:
                c = {argb(0xFFE6E9EF), argb(hover ? 0xFF8995A8 : 0xFF525762), argb(hover ? 0xFF484E59 : 0xFF34373E)};
                break;
            case TransportButtonKind::goodTake: c = {argb(0xFFBCF3D6), argb(0xFF427E64), argb(0xFF244A3C)}; break;
            case TransportButtonKind::redoTake:
                c = {argb(0xFFF3DCBC), argb(hover ? 0xFFA8875A : 0xFF7E6442), argb(hover ? 0xFF5C4830 : 0xFF4A3A24)};
                break;
        }
    }
    if (p.flash > 0) {
        const double t = std::min(1.0, p.flash);
        c.fill = blend(c.fill, argb(0xFFE5686F), t);
        c.border = blend(c.border, argb(0xFFE5686F), t);
    }
    return c;
}

double TransportButton::shownOpacity() const {
    if (props_.enabled) return 1.0;
    return iconOnly() ? 0.35 : 0.45;
}

QFont TransportButton::captionFont() const {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    return f;
}

QSize TransportButton::sizeHint() const {
    if (iconOnly()) return {36, 36};
    int w = 0;
    if (props_.icon) {
        w = 20;
    } else {
        const QFontMetrics fm(captionFont());
        w = fm.horizontalAdvance(props_.label.value_or(QString()));
        if (props_.leading) w += fm.horizontalAdvance(*props_.leading) + 4;
    }
    return {w + 24, 36};
}

void TransportButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(shownOpacity());
    const Colors c = colors();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QmSurface::paintDecoration(p, box, QmSurface::control(c.fill, c.border, 8, pressed_));
    if (props_.icon) {
        QFont f = font();
        f.setPixelSize(*props_.icon == QStringLiteral("\u25CF") ? 16 : 20);
        p.setFont(f);
        p.setPen(props_.iconColor.value_or(c.text));
        p.drawText(rect(), Qt::AlignCenter, *props_.icon);
        return;
    }
    p.setFont(captionFont());
    p.setPen(c.text);
    QString text = props_.label.value_or(QString());
    if (props_.leading) text = *props_.leading + QStringLiteral(" ") + text;
    p.drawText(rect(), Qt::AlignCenter, text);
}

void TransportButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void TransportButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void TransportButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (props_.onHoldStart || props_.onHoldEnd) {
        if (props_.enabled && props_.onHoldStart) props_.onHoldStart();
        holding_ = true;
        return;
    }
    pressed_ = props_.enabled;
    update();
}

void TransportButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (props_.onHoldStart || props_.onHoldEnd) {
        // The release is reported whether or not the button is still enabled.
        if (holding_ && props_.onHoldEnd) props_.onHoldEnd();
        holding_ = false;
        return;
    }
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    update();
    if (tap && props_.enabled && props_.onTap) props_.onTap();
}

}  // namespace qm::transport
