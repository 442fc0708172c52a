#pragma once
// The compact knob of the track headers: a caption, a round dial and a number box. Vertical drags
// report live values and commit at their end; wheel, arrow keys and typed numbers commit at once.
// It knows nothing of decibels or pan: its owner gives the range, the value and the text format.

#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace qm::tracks {

namespace KnobMath {
double angle(double value, double min, double max);  // radians, -pi/2 straight up
double wheelValue(double value, double deltaY, double min, double max);
double dragValue(double start, double travel, double min, double max);
}  // namespace KnobMath

// Paints the dial: the studio knob face, a 0xFF3A3A42 ring and a 0xFF4C8BC4 pointer line.
class KnobPainter {
public:
    static void paint(QPainter& p, const QRectF& square, double angle);
};

class CompactKnob : public QWidget {
    Q_OBJECT
public:
    struct Props {
        QString label{};
        double min = 0;
        double max = 1;
        double value = 0;
        std::function<QString(double)> format{};
        std::function<void(double)> onChanged{};
        std::function<void(double)> onCommit{};
    };
    explicit CompactKnob(Props props, QWidget* parent = nullptr);
    // A rebuild by the owner: the knob follows a new value unless a drag or typing runs.
    void setProps(Props props);
    void setOwnerValue(double value) {
        auto p = props_;
        p.value = value;
        setProps(std::move(p));
    }

    double value() const { return value_; }
    double step() const { return (props_.max - props_.min) / 100; }
    QWidget* dial() const { return dial_; }
    QLineEdit* box() const { return box_; }
    bool dragging() const { return dragging_; }

    // The dial's gestures (the dial widget forwards its pointer, wheel and keys here).
    void dragStart();
    void dragUpdate(double dy);
    void dragEnd();
    void wheel(double deltaY);
    bool key(int key, Qt::KeyboardModifiers mods);
    void setAndCommit(double v);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void typedCommit();
    QString text(double v) const;
    double clamp(double v) const;

    Props props_;
    double value_ = 0;
    bool dragging_ = false;
    bool moved_ = false;
    double dragStartValue_ = 0;
    double dragTravel_ = 0;
    QWidget* dial_ = nullptr;
    QLineEdit* box_ = nullptr;
};

}  // namespace qm::tracks
