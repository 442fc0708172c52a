#pragma once

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

#include "ui/kit/menu_layout.h"

// Metrics and colours of one kind of pop-up panel (context menu, menu-bar panel, drop-down list).
struct QmPopupStyle {
  QColor background = QColor::fromRgba(0xFF2A2B2E);
  QColor border = QColor::fromRgba(0xFF3A3B3E);
  double radius = 4;
  double padding = 8;            // above and below the entries (and at the sides for bar panels)
  double sidePadding = 0;
  double itemHeight = 32;
  double separatorHeight = 9;    // 0: separators take no space
  double width = 0;              // 0: natural width (112 to 280)
  double itemPadH = 12;
  double itemRadius = 0;
  QColor hover = QColor::fromRgba(0xFF3A3B3E);
  QColor text = QColor::fromRgba(0xFFE6E6E6);
  QColor disabledText = QColor::fromRgba(0xFF777777);
  double textPx = 13;
  QColor shortcut = QColor::fromRgba(0xFF888C96);
  double shortcutPx = 12;
  double shortcutGap = 24;
  double checkColumn = 18;       // width given to the check mark when an item has one
  double checkMark = 14;
  bool arialText = false;

  static QmPopupStyle contextMenu();
  static QmPopupStyle menuBarPanel(double panelWidth);
  static QmPopupStyle dropdownList(double width);
};

// One entry of a pop-up panel: a menu item, or a sub-menu of items.
struct QmPopupEntry {
  QmMenuItem item{};
  QList<QmMenuItem> submenu{};  // non-empty: opens a further panel
};

// A pop-up panel of entries, painted by the kit. Choosing an entry closes the panel (and its
// parents) and then reports the choice; closing without a choice reports nothing.
class QmMenuPopup : public QWidget {
  Q_OBJECT

 public:
  QmMenuPopup(QList<QmPopupEntry> entries, QmPopupStyle style, QWidget *parent = nullptr);
  static QList<QmPopupEntry> entriesOf(const QList<QmMenuItem> &items);

  // Called once when the panel closes: the chosen item, or nullptr.
  std::function<void(const QmMenuItem *chosen)> onClosed{};

  void setMaxHeight(double h);
  // Turns the panel into an ordinary child widget (the gallery shows panels in place).
  void embed(QWidget *parent);
  void popupAt(QPoint globalTopLeft);
  QSize sizeHint() const override;
  QRectF entryRect(int index) const;
  int entryCount() const { return int(_entries.size()); }
  int hoveredIndex() const { return _hover; }
  void choose(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  double entryHeight(const QmPopupEntry &e) const;
  int indexAt(QPointF pos) const;
  double contentHeight() const;
  bool chooseable(int index) const;
  void openSubmenu(int index);
  void finish(const QmMenuItem *chosen);

  QList<QmPopupEntry> _entries;
  QmPopupStyle _style;
  double _maxHeight = 1e9;
  double _scroll = 0;
  int _hover = -1;
  bool _finished = false;
  bool _hasChecks = false;
  QmMenuPopup *_submenu = nullptr;
  QmMenuPopup *_parentPopup = nullptr;
  std::optional<QmMenuItem> _chosen;
};
