#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QmMenuPopup;

template <typename T>
struct DropdownOption {
  T value;
  QString label{};
};

// The field, caption and list of a dropdown, over entry indices. QmDropdown<T> maps the
// indices to values.
class QmDropdownBase : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    QString label{};
    bool enabled = true;
    bool stacked = false;
    bool bare = false;
    double height = 22;
    double iconSize = 14;
    bool chevron = true;
  };
  explicit QmDropdownBase(QWidget *parent = nullptr);

  const Look &look() const { return _look; }
  int selectedIndex() const { return _selected; }
  QStringList labels() const { return _labels; }
  QRectF fieldRect() const;
  double fieldHeight() const;
  // Opens the list (when enabled); returns it, or nullptr.
  QmMenuPopup *open();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void setContent(Look look, QStringList labels, int selected);
  virtual void picked(int index) = 0;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  Look _look;
  QStringList _labels;
  int _selected = -1;
};

template <typename T>
class QmDropdown : public QmDropdownBase {
 public:
  struct Props {
    QString label{};
    QList<DropdownOption<T>> options{};
    std::optional<T> value{};
    std::function<void(const T &)> onChanged{};
    bool enabled = true;
    bool stacked = false;
    bool bare = false;
    double height = 22;
    double iconSize = 14;
    bool chevron = true;
  };
  explicit QmDropdown(Props props, QWidget *parent = nullptr) : QmDropdownBase(parent) { setProps(std::move(props)); }

  void setProps(Props props) {
    _props = std::move(props);
    QStringList labels;
    int selected = -1;
    for (int i = 0; i < _props.options.size(); ++i) {
      labels << _props.options[i].label;
      // An outdated value that matches no entry shows no selection rather than failing.
      if (selected < 0 && _props.value && _props.options[i].value == *_props.value) selected = i;
    }
    setContent(Look{_props.label, _props.enabled, _props.stacked, _props.bare, _props.height, _props.iconSize,
                    _props.chevron},
               labels, selected);
  }
  const Props &props() const { return _props; }

 protected:
  void picked(int index) override {
    if (!_props.enabled || index < 0 || index >= _props.options.size() || !_props.onChanged) return;
    auto cb = _props.onChanged;
    cb(_props.options[index].value);
  }

 private:
  Props _props;
};
