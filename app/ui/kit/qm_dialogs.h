#pragma once

#include <QColor>
#include <QFont>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPromise>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/kit/dialog_rules.h"

class QLabel;
class QScrollArea;

// The kit's dialog frame: title row with optional close button, scrolling body, status
// line and a wrapping row of footer buttons.
class QmDialog : public QWidget {
  Q_OBJECT

 public:
  struct Props {
    std::optional<QString> title{};
    QWidget *body = nullptr;
    QList<QWidget *> actions{};
    double maxWidth = 480;
    double minWidth = 0;
    std::function<void()> onClose{};  // set: the title row gets a close button
    std::optional<QString> status{};
    StatusKind statusKind = StatusKind::none;
    std::optional<QFont> titleFont{};  // none: 14 px semibold theme font
    std::optional<QColor> titleColor{};
    bool actionsAtStart = false;
    bool statusBelowActions = false;
    std::optional<QMarginsF> padding{};
    QmDialogLook look = QmDialogLook::card;
    std::optional<double> titleGap{};
    std::optional<double> actionsGap{};
    double actionSpacing = 8;
  };
  explicit QmDialog(Props props, QWidget *parent = nullptr);
  const Props &props() const { return _props; }

  // The width the dialog takes in a window of W x H.
  double widthIn(double windowWidth, double windowHeight) const;
  double heightFor(double width, double windowHeight) const;
  QColor background() const;
  QColor borderColor() const;
  double borderWidth() const;
  double radius() const;
  bool hasTitleRow() const { return _titleRow != nullptr; }
  QLabel *statusLabel() const { return _status; }
  QWidget *closeButton() const { return _close; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Props _props;
  QWidget *_titleRow = nullptr;
  QWidget *_close = nullptr;
  QLabel *_status = nullptr;
  QScrollArea *_scroll = nullptr;
};

// A modal route over the whole window: a barrier of a colour and the content above it.
class QmDialogRoute : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QColor barrierColor = QColor::fromRgba(0x80000000);
    bool barrierDismissible = true;
    double blur = 0;  // Gaussian blur of the window behind the barrier
    // Where the content goes in the window; none: the dialog placement.
    std::function<QRect(const QSize &window, QWidget *content)> place{};
  };
  QmDialogRoute(QWidget *window, QWidget *content, Options options);
  ~QmDialogRoute() override;

  // Closes with a result (none: dismissed). Only the first close counts.
  void close(std::optional<QVariant> result);
  std::function<void(std::optional<QVariant>)> onClosed{};
  QWidget *content() const { return _content; }
  void setContent(QWidget *content);
  QRect contentGeometry() const;
  static QmDialogRoute *topmost();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void layoutContent();
  QWidget *_window;
  QWidget *_content;
  Options _options;
  QImage _backdrop;
  bool _closed = false;
};

// Opens a modal dialog route; the future completes with the value the dialog closes with, or
// none. The builder gets the route so its buttons can close it.
QImage qmGaussianBlur(const QImage &source, double sigma);

QmDialogRoute *openQmDialogRoute(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                 QmDialogRoute::Options options);

template <typename T>
QFuture<std::optional<T>> showQmDialog(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                       QColor barrierColor = QColor::fromRgba(0x80000000),
                                       bool barrierDismissible = true) {
  auto promise = std::make_shared<QPromise<std::optional<T>>>();
  promise->start();
  QFuture<std::optional<T>> future = promise->future();
  QmDialogRoute *route = openQmDialogRoute(context, builder, {barrierColor, barrierDismissible});
  route->onClosed = [promise](std::optional<QVariant> v) {
    promise->addResult(v && v->isValid() ? std::optional<T>(v->value<T>()) : std::nullopt);
    promise->finish();
  };
  return future;
}

template <typename T>
struct QmChoice {
  QString label{};
  T value;
  bool isPrimary = false;
};

// The confirmation prompt's choices: "Cancel" (false), then the action (true, primary).
inline QList<QmChoice<bool>> qmConfirmChoices(const QString &actionLabel) {
  return {{QStringLiteral("Cancel"), false, false}, {actionLabel, true, true}};
}

// Builds the choice dialog's content: message, and one button per choice closing with its value.
QWidget *buildQmChoiceDialog(QmDialogRoute &route, const QString &title, const QString &message,
                             const QList<std::pair<QString, bool>> &buttons,
                             const std::function<QVariant(int)> &valueOf);

// A dialog of choices that ignores the barrier and Escape: only a choice closes it.
template <typename T>
QFuture<std::optional<T>> showQmChoiceDialog(QWidget *context, const QList<QmChoice<T>> &choices,
                                             const QString &message, const QString &title) {
  QList<std::pair<QString, bool>> buttons;
  for (const QmChoice<T> &c : choices) buttons.append({c.label, c.isPrimary});
  auto values = std::make_shared<QList<QmChoice<T>>>(choices);
  return showQmDialog<T>(
      context,
      [=](QmDialogRoute &route) {
        return buildQmChoiceDialog(route, title, message, buttons,
                                   [values](int i) { return QVariant::fromValue(values->at(i).value); });
      },
      QColor::fromRgba(0x80000000), false);
}

// A backdrop for custom modal panels: dims (and blurs) all but the top 40 pixels.
class QmModalScrim : public QWidget {
  Q_OBJECT

 public:
  QmModalScrim(QColor color, double blur, QWidget *child, QWidget *parent = nullptr);
  // Captures and blurs what lies behind (done after showing and resizing).
  void refreshBackdrop();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  QColor _color;
  double _blur;
  QWidget *_child;
  QImage _backdrop;
  bool _grabbing = false;
};

// A transient notice at the bottom centre of the window, above what is open now. Returns a
// function that removes it early; calls after it left do nothing.
std::function<void()> showToast(QWidget *context, const QString &message, int durationMs = kToastDefaultMs,
                                ToastKind kind = ToastKind::info);

class QmToastView : public QWidget {
  Q_OBJECT

 public:
  QmToastView(QWidget *window, QString message, ToastKind kind, int durationMs);
  double opacity() const;
  QString message() const { return _message; }
  ToastKind kind() const { return _kind; }
  void place();

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QString _message;
  ToastKind _kind;
  int _duration;
  qint64 _startMs;
  class QTimer *_fade;
};
