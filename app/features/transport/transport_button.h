#pragma once
// The transport and toolbar button: a caption or a glyph on the studio control surface, coloured
// by its kind, red while active, blended toward the alert colour by `flash`. With hold callbacks
// it reacts to the raw pointer instead of taps.

#include <QWidget>

#include <functional>
#include <optional>

namespace qm::transport {

enum class TransportButtonKind { normal, goodTake, redoTake };

class TransportButton : public QWidget {
    Q_OBJECT
public:
    struct Props {
        std::optional<QString> label{};
        std::optional<QString> icon{};  // a glyph text; shown instead of the caption
        std::optional<QColor> iconColor{};
        std::function<void()> onTap{};
        std::function<void()> onHoldStart{};
        std::function<void()> onHoldEnd{};
        TransportButtonKind kind = TransportButtonKind::normal;
        std::optional<bool> active{};
        bool enabled = true;
        QString tooltip{};
        std::optional<QString> semanticLabel{};
        double flash = 0;
        std::optional<QString> leading{};
    };
    struct Colors {
        QColor text, border, fill;
    };

    explicit TransportButton(Props props, QWidget* parent = nullptr);
    void setProps(Props props);
    const Props& props() const { return props_; }
    bool iconOnly() const { return props_.icon && !props_.label; }
    double shownOpacity() const;
    Colors colors() const { return colorsFor(props_, hovered_); }
    static Colors colorsFor(const Props& props, bool hovered);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QFont captionFont() const;
    Props props_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool holding_ = false;
};

}  // namespace qm::transport
