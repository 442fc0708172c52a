#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;
class QVariantAnimation;

// The draggable bar between two panes. The owner keeps the pane size: it gets the total
// displacement since the drag started, nudges from the keyboard and a double tap to reset.
class SplitterHandle : public QWidget {
  Q_OBJECT

 public:
  struct Props {
    Qt::Orientation axis = Qt::Horizontal;  // horizontal: moves left and right
    std::function<void()> onStart{};
    std::function<void(double)> onDrag{};
    std::function<void()> onEnd{};
    std::function<void(double)> onNudge{};
    std::function<void()> onDoubleTap{};
    double thickness = 6;
    QString semanticLabel{};
    QString semanticValue{};
  };
  explicit SplitterHandle(Props props, QWidget *parent = nullptr);
  void setProps(Props props);

  bool hovered() const { return _hovered; }
  bool dragging() const { return _dragging; }
  bool focused() const { return hasFocus(); }
  QColor currentColor() const { return _color; }
  // Ends a drag without a release (the pointer was lost): onEnd once, if a drag runs.
  void cancelDrag();
  // The accessibility increase and decrease actions.
  void increase();
  void decrease();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  bool event(QEvent *event) override;

 private:
  void refreshColor();
  void endDrag();
  Props _props;
  bool _hovered = false;
  bool _dragging = false;
  bool _pressed = false;
  QPointF _pressPos;
  double _accumulated = 0;
  double _lastAlong = 0;
  QColor _color;
  QVariantAnimation *_anim;
};

// Keeps the app laid out at no less than 640 x 400 and scrolls when the window is smaller,
// with both scroll bars laid over the content and always shown while it scrolls.
class MinWindowViewport : public QWidget {
  Q_OBJECT

 public:
  explicit MinWindowViewport(QWidget *child, QWidget *parent = nullptr);
  QWidget *child() const { return _child; }
  QScrollBar *horizontalBar() const { return _h; }
  QScrollBar *verticalBar() const { return _v; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  void relayout();
  QWidget *_child;
  QScrollBar *_h;
  QScrollBar *_v;
};

// A scroll position that views attach to (through their scroll bars).
class QmScrollController {
 public:
  void attach(QScrollBar *bar);
  void detach(QScrollBar *bar);
  // The one attached scroll bar, or nullptr when none or several are attached.
  QScrollBar *single() const;
  QList<QPointer<QScrollBar>> positions() const { return _bars; }

 private:
  friend class LinkedScrollPair;
  QList<QPointer<QScrollBar>> _bars;
  std::function<void()> _listener{};
  QList<QMetaObject::Connection> _connections;
};

// Two scroll positions kept in step: moving one jumps the other to the same offset.
class LinkedScrollPair {
 public:
  LinkedScrollPair();
  ~LinkedScrollPair();
  // The controllers' listeners point into the pair, so it stays where it was made.
  LinkedScrollPair(const LinkedScrollPair &) = delete;
  LinkedScrollPair &operator=(const LinkedScrollPair &) = delete;
  QmScrollController &a() { return _a; }
  QmScrollController &b() { return _b; }
  bool syncing() const { return _syncing; }
  void dispose();

 private:
  void mirror(QmScrollController &source, QmScrollController &target);
  QmScrollController _a, _b;
  bool _syncing = false;
};
