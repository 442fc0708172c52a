#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/shortcut_spec.h"

// One entry of a menu. Chooseable only when enabled and an action is present.
struct QmMenuItem {
  bool separator = false;
  QString label{};
  std::function<void()> action{};
  std::optional<ShortcutSpec> shortcut{};  // shown only; menus bind no keys
  bool enabled = true;
  std::optional<bool> checked{};  // none: no check column

  bool chooseable() const { return !separator && enabled && bool(action); }
  static QmMenuItem separatorItem() { return QmMenuItem{true, QString(), {}, std::nullopt, false, std::nullopt}; }
};

struct QmMenuGroup {
  QString label{};
  QList<QmMenuItem> items{};
};

// Width of the menu bar's drop-down panels for a window width.
double qmPopupWidth(double windowWidth);

struct QmContextMenuPlacement {
  QPointF topLeft{};
  double estimatedHeight = 0;
  double maxHeight = 0;  // the panel scrolls beyond this
};

// Where a context menu opens: at p, moved up so that it fits the bounds. The caller's own
// rectangle (in overlay coordinates) narrows the bounds when it is laid out and big enough.
QmContextMenuPlacement qmPlaceContextMenu(const QRectF &overlay, std::optional<QRectF> caller, QPointF p,
                                          const QList<QmMenuItem> &items);
double qmContextMenuEstimate(const QList<QmMenuItem> &items);

// Menu bar layout decisions for a bar width b.
struct QmMenuBarLayout {
  bool compact = false;
  bool showCenter = false;
  QRectF centerBand{};
};
QmMenuBarLayout qmMenuBarLayout(double barWidth, double height = 40, double compactBelow = 600);
