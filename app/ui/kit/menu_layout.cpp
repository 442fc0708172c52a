#include "ui/kit/menu_layout.h"

#include <QtGlobal>
#include <algorithm>

double qmPopupWidth(double w) {
    if (w < 600) return qBound(180.0, w - 24, 250.0);
    if (w < 1024) return 340;
    return 210;
}

double qmContextMenuEstimate(const QList<QmMenuItem>& items) {
    double h = 16;
    for (const QmMenuItem& item : items) h += item.separator ? 9 : 32;
    return h;
}

QmContextMenuPlacement qmPlaceContextMenu(const QRectF& overlay, std::optional<QRectF> caller, QPointF p, const QList<QmMenuItem>& items) {
    QRectF bounds = overlay;
    if (caller) {
        const QRectF inter = caller->intersected(overlay);
        if (inter.width() > 0 && inter.height() >= 96) bounds = inter;
    }
    QmContextMenuPlacement out;
    out.estimatedHeight = qmContextMenuEstimate(items);
    out.maxHeight = std::max(bounds.height() - 8, 64.0);
    const double h = std::min(out.estimatedHeight, out.maxHeight);
    const double top = std::clamp(p.y(), bounds.top(), std::max(bounds.top(), bounds.bottom() - h));
    out.topLeft = QPointF(p.x(), top);
    return out;
}

QmMenuBarLayout qmMenuBarLayout(double b, double height, double compactBelow) {
    QmMenuBarLayout l;
    l.compact = b < compactBelow;
    l.showCenter = !l.compact && b >= 800;
    if (l.showCenter) {
        const double c = std::clamp(0.28 * b, 0.0, 420.0);
        l.centerBand = QRectF((b - c) / 2, 0, c, height);
    }
    return l;
}
