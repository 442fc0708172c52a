#pragma once

#include <QColor>
#include <QFuture>
#include <QList>
#include <QMarginsF>
#include <QPromise>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/qm_dialogs.h"
#include "ui/kit/qm_focusable.h"
#include "ui/kit/slider_model.h"

// The flat web-page look that feature modules build their panels from.
struct WebFonts {
  static inline const QString button = QStringLiteral("Arial");
  static constexpr double buttonLineHeight = 1.117;
  // Line height of a 14.4-pixel font with an ascent of 2210 and a descent of 514 per 2048.
  static double normalHeight();
};

// A vector glyph drawn from SVG path data on a 24 x 24 grid.
class WebGlyph : public QWidget {
  Q_OBJECT

 public:
  WebGlyph(QString pathData, double size, QColor color, QWidget *parent = nullptr);
  void setGlyph(QString pathData, QColor color);
  static void paintGlyph(QPainter &p, const QString &pathData, const QRectF &square, const QColor &color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _data;
  double _size;
  QColor _color;
};

// The four stroke glyphs of the effect-chain buttons.
enum class StrokeGlyph { power, pencil, trash, plus };
void paintStrokeGlyph(QPainter &p, StrokeGlyph glyph, const QRectF &square, const QColor &color);

struct WebInputDecoration {
  QColor fill = QColor::fromRgba(0x14808080);
  QColor outline = QColor::fromRgba(0x66808080);
  QColor focusedOutline = QColor::fromRgba(0xB790CAF9);
  QColor hint = QColor::fromRgba(0xFF9E9E9E);
  double radius = 4;
  QMarginsF contentPadding{9.8, 8.2, 9.8, 8.2};
  bool dense = true;
  // A style sheet for Qt's line edits with this decoration.
  QString styleSheet() const;
};
WebInputDecoration webInputDecoration(std::optional<QMarginsF> contentPadding = std::nullopt);

// Label, field and optional help text, stacked.
class WebLabel : public QWidget {
  Q_OBJECT

 public:
  WebLabel(QWidget *label, QWidget *field, std::optional<QString> help = std::nullopt, double bottomSpacing = 0,
           QWidget *parent = nullptr);
  static QWidget *text(const QString &text);
  QWidget *field() const { return _field; }

 private:
  QWidget *_field;
};

// The drop-down field of WebSelect, over entry indices.
class WebSelectField : public QWidget {
  Q_OBJECT

 public:
  WebSelectField(QStringList labels, int selected, std::function<void(int)> onPicked, QWidget *parent = nullptr);
  bool isOpenable() const { return bool(_onPicked); }
  class QmMenuPopup *open();
  int selected() const { return _selected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  QStringList _labels;
  int _selected;
  std::function<void(int)> _onPicked{};
};

template <typename T>
class WebSelect : public WebLabel {
 public:
  struct Props {
    QString label{};
    T value;
    QList<std::pair<T, QString>> options{};  // in menu order
    std::function<void(const T &)> onChanged{};  // none: disabled
    std::optional<QString> help{};
    double bottomSpacing = 0;
    QString fieldKey{};
  };
  explicit WebSelect(Props props, QWidget *parent = nullptr)
      : WebLabel(WebLabel::text(props.label), makeField(props), props.help, props.bottomSpacing, parent) {}

 private:
  static QWidget *makeField(const Props &props) {
    QStringList labels;
    int selected = -1;
    for (int i = 0; i < props.options.size(); ++i) {
      labels << props.options[i].second;
      if (selected < 0 && props.options[i].first == props.value) selected = i;
    }
    std::function<void(int)> picked{};
    if (props.onChanged) {
      auto options = props.options;
      auto cb = props.onChanged;
      picked = [options, cb](int i) {
        if (i >= 0 && i < options.size()) cb(options[i].first);
      };
    }
    auto *field = new WebSelectField(labels, selected, picked);
    field->setObjectName(props.fieldKey);
    return field;
  }
};

// A labelled range slider with the value text after the label.
class SettingsRange : public QWidget {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    double value = 0;
    double min = 0;
    double max = 1;
    QString valueText{};
    std::optional<double> step{};
    std::function<void(double)> onChanged{};
    std::function<void(double)> onChangeEnd{};
    double bottomSpacing = 0;
  };
  explicit SettingsRange(Props props, QWidget *parent = nullptr);
  const QmSliderModel &model() const { return _model; }
  int divisions() const;
  double shownValue() const { return _model.value(); }
  QRectF trackRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  double valueAt(double x) const;
  Props _props;
  QmSliderModel _model;
};

class WebCheckbox : public QWidget {
  Q_OBJECT

 public:
  WebCheckbox(bool checked, bool enabled, QWidget *parent = nullptr);
  QSize sizeHint() const override { return QSize(13, 13); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  bool _checked;
  bool _enabled;
};

class SettingsCheckRow : public QmFocusable {
  Q_OBJECT

 public:
  SettingsCheckRow(bool checked, std::function<void(bool)> onChanged, QWidget *child, bool alignTop = false,
                   QWidget *parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  bool _checked;
  std::function<void(bool)> _onChanged{};
};

// The kit's button shell: dark blue or translucent red, 4-pixel corners, hover highlight.
class WebShellButton : public QmFocusable {
  Q_OBJECT

 public:
  WebShellButton(std::function<void()> onPressed, bool danger, QWidget *parent = nullptr);
  bool hovered() const { return _hovered; }
  QColor fill() const;

 protected:
  void paintShell(QPainter &p);
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  std::function<void()> _onPressed{};
  bool _danger;
  bool _hovered = false;
};

class SettingsBtn : public WebShellButton {
  Q_OBJECT

 public:
  SettingsBtn(QString label, std::function<void()> onPressed, std::optional<QString> semanticLabel = std::nullopt,
              bool danger = false, QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _label;
};

class IconBtn : public WebShellButton {
  Q_OBJECT

 public:
  IconBtn(QString glyph, QString label, std::function<void()> onPressed, bool danger, QString tooltip,
          QString semanticLabel, QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _glyph;
  QString _label;
};

// The web-style modal panel (centred, scrolling, dark with a soft shadow).
class WebModal : public QWidget {
  Q_OBJECT

 public:
  WebModal(QWidget *child, double maxWidth, QWidget *parent = nullptr);
  double maxWidth() const { return _maxWidth; }
  static double widthIn(double windowWidth, double maxWidth);
  static double paddingIn(double windowWidth);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  double _maxWidth;
};

// Opens a web-style modal over a blurred, veiled window.
QmDialogRoute *openWebModalRoute(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                 double maxWidth, bool barrierDismissible = true);

template <typename T>
QFuture<std::optional<T>> showWebModal(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                       double maxWidth, bool barrierDismissible = true) {
  auto promise = std::make_shared<QPromise<std::optional<T>>>();
  promise->start();
  QFuture<std::optional<T>> future = promise->future();
  QmDialogRoute *route = openWebModalRoute(context, builder, maxWidth, barrierDismissible);
  route->onClosed = [promise](std::optional<QVariant> v) {
    promise->addResult(v && v->isValid() ? std::optional<T>(v->value<T>()) : std::nullopt);
    promise->finish();
  };
  return future;
}
