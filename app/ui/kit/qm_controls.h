#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/qm_focusable.h"
#include "ui/kit/slider_model.h"

enum class QmButtonKind { normal, primary, danger, dialog };

struct QmControlColors {
  QColor fill{};
  QColor border{};
};

class QmButton : public QmFocusable {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    std::function<void()> onPressed{};  // none: disabled
    QmButtonKind kind = QmButtonKind::normal;
    bool selected = false;
    std::optional<QString> tooltip{};
    std::optional<double> height{};  // minimum height; none: 36 large, 22 otherwise
    bool large = false;
    std::optional<QString> icon{};
  };

  explicit QmButton(Props props, QWidget *parent = nullptr);
  void setProps(Props props);
  const Props &props() const { return _props; }
  bool hovered() const { return _hovered; }

  // The rules of the look, also used by tests.
  static QmControlColors colors(QmButtonKind kind, bool selected, bool hovered, bool enabled);
  bool largeMetrics() const { return _props.kind == QmButtonKind::dialog || _props.large; }
  double minimumControlHeight() const;
  QFont captionFont() const;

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

class QmToggle : public QmFocusable {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    bool value = false;
    std::function<void(bool)> onChanged{};
    bool enabled = true;
    double minWidth = 0;
    std::optional<QString> tooltip{};
  };
  explicit QmToggle(Props props, QWidget *parent = nullptr);
  // A rebuild by the owner: the shown state follows only a changed value.
  void setProps(Props props);
  bool checked() const { return _checked; }
  bool hovered() const { return _hovered; }
  static QmControlColors colors(bool checked, bool hovered, bool enabled);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void tap();
  Props _props;
  bool _checked;
  bool _hovered = false;
  bool _pressed = false;
};

class QmSlider : public QmFocusable {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    double min = 0;
    double max = 1;
    double value = 0;
    double step = 0;
    std::function<void(double)> onChanged{};
    std::function<void(double)> onChangeEnd{};
    std::function<QString(double)> format{};
    double labelWidth = 96;
    double valueWidth = 40;
  };
  explicit QmSlider(Props props, QWidget *parent = nullptr);
  void setProps(Props props);
  const QmSliderModel &model() const { return _model; }
  double value() const { return _model.value(); }
  QRectF trackRect() const;
  double valueAtX(double x) const;
  QString readoutText() const { return readout(); }
  // Changes from assistive technology: a change without a gesture, so it commits at once.
  void setValueFromAssistive(double v);
  void stepBy(int steps);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  QString readout() const;
  Props _props;
  QmSliderModel _model;
};

// Enlarges a touch target to 32 high in the phone layout, keeping the child's width at the
// start edge, vertically centred.
class QmPhoneTouch : public QWidget {
  Q_OBJECT

 public:
  explicit QmPhoneTouch(QWidget *child, QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *_child;
  QWidget *_watched = nullptr;
};
