#pragma once

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/menu_layout.h"
#include "ui/kit/qm_focusable.h"

class QmMenuPopup;

// Shows a context menu at p (in the window's coordinates); the future completes once the menu
// has closed and the chosen item's action has run.
QFuture<void> showQmContextMenu(QWidget *context, QPointF p, const QList<QmMenuItem> &items);

// The application menu bar: one button per group, or a single menu button below 600 wide.
class QmMenuBar : public QWidget {
  Q_OBJECT

 public:
  struct Props {
    QList<QmMenuGroup> groups{};
    QWidget *center = nullptr;    // shown in the middle when the bar is at least 800 wide
    QWidget *trailing = nullptr;  // at the end edge
    double height = 40;
    double compactBelow = 600;
  };
  explicit QmMenuBar(Props props, QWidget *parent = nullptr);
  void setProps(Props props);
  const Props &props() const { return _props; }
  bool compact() const;
  // The bar buttons currently shown (one per group, or the single menu button).
  QList<QWidget *> barButtons() const { return _buttons; }
  // Opens the panel of a bar button; returns it.
  QmMenuPopup *openPanel(int buttonIndex);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void rebuildButtons();
  void layoutChildren();
  Props _props;
  QList<QWidget *> _buttons;
  bool _builtCompact = false;
  bool _built = false;
};

// Hook the shell sets so the chrome can make sure the window-controls service exists.
using QmWindowControlsEnsurer = std::function<void()>;
void setQmWindowControlsEnsurer(QmWindowControlsEnsurer ensure);

// The band at the top of the editor window that holds the menu bar (40 high).
class QmWindowChrome : public QWidget {
  Q_OBJECT

 public:
  explicit QmWindowChrome(QmMenuBar *menuBar, double height = 40, QWidget *parent = nullptr);
  QmMenuBar *menuBar() const { return _menuBar; }

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  QmMenuBar *_menuBar;
};

// Shows its child unchanged; dragging over it does not move the window.
class QmWindowDragRegion : public QWidget {
  Q_OBJECT

 public:
  explicit QmWindowDragRegion(QWidget *child, QWidget *parent = nullptr);
};

// A web-style text button.
class WebButton : public QmFocusable {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    std::function<void()> onPressed{};  // none: disabled
    QColor background{};
    QColor border{};
    QColor textColor = Qt::white;
    std::optional<QColor> hoverBackground{};
    std::optional<QColor> hoverBorder{};
    double radius = 4;
    QMarginsF padding{12, 8, 12, 8};
    double fontSize = 14;
    QFont::Weight weight = QFont::Normal;
    std::optional<double> minHeight{};
    std::optional<double> fixedHeight{};
    std::optional<QString> tooltip{};
    bool liftOnHover = false;
  };
  explicit WebButton(Props props, QWidget *parent = nullptr);
  void setProps(Props props);
  const Props &props() const { return _props; }
  bool hovered() const { return _hovered; }
  QColor currentBackground() const;
  QColor currentBorder() const;
  static double lineHeightFactor(double size);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  Props _props;
  bool _hovered = false;
  bool _pressed = false;
};

// The button that leads from a full-page screen back to the editor.
class PageBackButton : public WebButton {
  Q_OBJECT

 public:
  PageBackButton(std::function<void()> onPressed, const QString &label, QColor background, QColor border,
                 QColor hoverBackground, double fontSize, QWidget *parent = nullptr);
};
