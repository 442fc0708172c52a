#pragma once

#include <QWidget>
#include <functional>

class QPainter;

// Keyboard focus, keyboard activation (Enter, Return, Space) and the 2-pixel focus ring that
// every kit control shares. The ring shows only for keyboard focus, never after a click.
// A control that is not enabled cannot take focus and ignores the pointer (Qt's own rule).
class QmFocusable : public QWidget {
  Q_OBJECT

 public:
  explicit QmFocusable(QWidget *parent = nullptr);

  void setOnActivate(std::function<void()> onActivate) { _onActivate = std::move(onActivate); }
  void setRingRadius(double radius) { _ringRadius = radius; update(); }
  double ringRadius() const { return _ringRadius; }
  bool focusHighlight() const { return _focusHighlight; }
  // The accessibility tap action: the same as a keyboard activation.
  void accessiblePress() { activate(); }
  // Enabled: focusable, activatable, click pointer; otherwise none of these.
  void setControlEnabled(bool enabled);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  // Draws the ring over what the subclass painted; call last in paintEvent.
  void paintFocusRing(QPainter &p) const;
  // The window's width changed: touch sizes may differ now.
  virtual void windowWidthChanged() { updateGeometry(); update(); }
  void activate();

 private:
  std::function<void()> _onActivate{};
  double _ringRadius = 3;
  bool _focusHighlight = false;
  QWidget *_watchedWindow = nullptr;
};

// A tap target around arbitrary content.
enum class QmHitBehavior { opaque, translucent, deferToChildren };

class QmTap : public QmFocusable {
  Q_OBJECT

 public:
  struct Props {
    std::function<void()> onTap{};  // none disables the target
    std::function<void()> onTapDown{};
    std::function<void()> onTapUp{};
    std::function<void()> onTapCancel{};
    QmHitBehavior behavior = QmHitBehavior::opaque;
    double radius = 3;
  };
  QmTap(Props props, QWidget *child, QWidget *parent = nullptr);
  void setProps(Props props);
  QWidget *child() const { return _child; }

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  Props _props;
  QWidget *_child;
  QWidget *_ring;
  bool _pressed = false;
};
