#pragma once
// The small parts every track list row is made of: the editable name, the compact selector, the
// row button, the effects button, the drag and resize handles, the drop indicator and the row
// frame that paints the row, its selection and its place in a reorder drag.

#include "tracks/reorder_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QStackedLayout;

namespace qm::tracks {

// The name on one line; a double click edits it in place. Enter, a click elsewhere or any other
// loss of focus submits the text.
class EditableName : public QWidget {
    Q_OBJECT
public:
    EditableName(QString name, std::function<void(const QString&)> onSubmitted, QWidget* parent = nullptr);
    void setName(const QString& name);
    bool editing() const { return editing_; }
    QLineEdit* field() const { return field_; }
    QLabel* label() const { return label_; }
    void startEditing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    QString name_;
    std::function<void(const QString&)> onSubmitted_;
    bool editing_ = false;
    QLabel* label_ = nullptr;
    QLineEdit* field_ = nullptr;
    QStackedLayout* stack_ = nullptr;
};

// A caption and a drop-down of keyed options; the caption shows only where it fits.
class MiniSelect : public QWidget {
    Q_OBJECT
public:
    struct Option {
        std::string value;
        QString label;
    };
    struct Props {
        QString label{};
        std::vector<Option> options{};
        std::string value{};
        std::function<void(const std::string&)> onChanged{};
        QString tooltip{};
    };
    explicit MiniSelect(Props props, QWidget* parent = nullptr);
    void setProps(Props props);
    void setOptionsAndValue(std::vector<Option> options, std::string value);
    // The option index shown as selected, or -1.
    int selectedIndex() const;
    bool captionShown() const;
    void choose(int index);
    // Whether the caption fits a cell of that width (negative: unbounded).
    bool captionFits(double width) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    Props props_;
};

class RowButton : public QWidget {
    Q_OBJECT
public:
    RowButton(QString label, std::function<void()> onTap, bool destructive = false, QString tooltip = {}, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    void setOnTap(std::function<void()> onTap);
    // A fill of its own (a lit state such as a muted instrument); none: the row button's.
    void setFill(std::optional<QColor> fill);
    bool enabledButton() const { return bool(onTap_); }
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    QSize sizeHint() const override;

private:
    QString label_;
    std::function<void()> onTap_;
    bool destructive_;
    bool hovered_ = false;
    std::optional<QColor> fill_;
};

// "≡": reports a vertical drag in global coordinates; hidden and inert when disabled.
class RowDragHandle : public QLabel {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(double)> onStart, onUpdate;
        std::function<void()> onEnd, onCancel;
    };
    RowDragHandle(bool enabled, Callbacks callbacks, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool enabled_;
    Callbacks cb_;
    bool dragging_ = false;
};

// The 6 px strip at a row's bottom edge: a vertical drag reports its total travel.
class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onStart;
        std::function<void(double)> onUpdate, onEnd;
    };
    explicit ResizeHandle(Callbacks callbacks, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    Callbacks cb_;
    bool hovered_ = false;
    double travel_ = 0;
    double lastY_ = 0;
};

// The 4 px drop bar in 0xFF6AA8FF with its glow; it ignores the pointer.
class DropIndicatorLine : public QWidget {
    Q_OBJECT
public:
    explicit DropIndicatorLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A row's frame: the colour with its sheen, the content inset 6/6/6/9, the selection outline,
// 40 % opacity while it is the dragged row. It registers with the reorder controller under its
// row key so drags can measure it.
class RowFrame : public QWidget {
    Q_OBJECT
public:
    struct Props {
        std::string rowKey{};
        QColor color{};
        bool selected = false;
        int height = 165;
        std::function<void()> onTap{};
        bool topBorder = false;
        bool resizeHandle = false;
    };
    RowFrame(Props props, RowReorderController* controller, QWidget* content, ResizeHandle::Callbacks resize = {}, QWidget* parent = nullptr);
    void setProps(Props props);
    const Props& props() const { return props_; }
    double shownOpacity() const;
    ResizeHandle* resizeHandle() const { return resize_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void follow();
    Props props_;
    QPointer<RowReorderController> controller_;
    QWidget* content_;
    ResizeHandle* resize_ = nullptr;
    QWidget* outline_ = nullptr;
    QPixmap background_;
    QColor backgroundColor_;
    bool backgroundBorder_ = false;
};

// Colours a text widget through its palette and font (cheaper to paint than a style sheet).
void setTextLook(QWidget* w, quint32 argb, int pixelSize = 0, bool bold = false);

// The row colour palette (ARGB) the rows pick from by position.
QColor rowColour(std::size_t i);

}  // namespace qm::tracks
