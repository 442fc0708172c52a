#pragma once
// Where menus open and how the menu bar lays out, by window and bar width.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "menu/menu_model.h"

// Width of the menu bar's drop-down panels for a window width.
double qmPopupWidth(double windowWidth);

struct QmContextMenuPlacement {
    QPointF topLeft{};
    double estimatedHeight = 0;
    double maxHeight = 0;  // the panel scrolls beyond this
};

// Where a context menu opens: at p, moved up so that it fits the bounds. The caller's own
// rectangle (in overlay coordinates) narrows the bounds when it is laid out and big enough.
QmContextMenuPlacement qmPlaceContextMenu(const QRectF& overlay, std::optional<QRectF> caller, QPointF p, const QList<QmMenuItem>& items);
double qmContextMenuEstimate(const QList<QmMenuItem>& items);

// Menu bar layout decisions for a bar width b.
struct QmMenuBarLayout {
    bool compact = false;
    bool showCenter = false;
    QRectF centerBand{};
};
QmMenuBarLayout qmMenuBarLayout(double barWidth, double height = 40, double compactBelow = 600);
