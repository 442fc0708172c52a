#include "shell/view_mode.h"

#include "platform/log.h"
#include "state/app_providers.h"
#include "ui/kit/breakpoints.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace qm::shell {

ViewMode readPersistedViewMode(persistence::KeyValueStore* store) {
    if (!store) return ViewMode::editing;
    try {
        return parseViewMode(store->getString(kViewModeKey));
    } catch (const std::exception& e) {
        platform::logSwallowed("view mode", "read the stored view mode", e.what());
        return ViewMode::editing;
    }
}

ViewModeNotifier::ViewModeNotifier(std::shared_ptr<persistence::KeyValueStore> store)
    : store_(std::move(store)), mode_(readPersistedViewMode(store_.get())) {}

void ViewModeNotifier::set(ViewMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    Q_EMIT changed();
    if (!store_) return;
    try {
        store_->setString(kViewModeKey, viewModeName(mode));
    } catch (const std::exception& e) {
        platform::logSwallowed("view mode", "store the view mode", e.what());
    }
}

const state::Provider<std::shared_ptr<ViewModeNotifier>> viewModeProvider{
    "viewModeProvider", [](state::Ref& ref) { return std::make_shared<ViewModeNotifier>(ref.read(state::keyValueStoreProvider)); }};

namespace {

class ViewModeButton : public QWidget {
public:
    ViewModeButton(const QString& label, std::function<void()> onTap, QWidget* parent) : QWidget(parent), label_(label), onTap_(std::move(onTap)) {
        setObjectName("view-mode-" + label.toLower());
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }
    bool selected() const { return selected_; }
    QSize sizeHint() const override {
        const bool phone = qmIsPhone(this);
        const QSizeF pad = phone ? QSizeF(8, 9.5) : QSizeF(10, 4);
        const QFontMetrics fm(font());
        return QSize(fm.horizontalAdvance(label_) + int(2 * pad.width()), fm.height() + int(2 * pad.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor background = selected_ ? QColor(0xFF2F668F) : hovered_ ? QColor(0x22FFFFFF) : QColor(Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(background);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        p.setPen(selected_ ? QColor(Qt::white) : QColor(0xFFB8BCC4));
        p.drawText(rect(), Qt::AlignCenter, label_);
    }
    void enterEvent(QEnterEvent*) override {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
    }

private:
    QString label_;
    std::function<void()> onTap_;
    bool selected_ = false;
    bool hovered_ = false;
};

}  // namespace

ViewModeToggle::ViewModeToggle(ViewMode mode, std::function<void(ViewMode)> onSelect, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), mode_(mode) {
    setObjectName("view-mode-toggle");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(2);
    for (ViewMode m : allViewModes()) {
        auto* b = new ViewModeButton(viewModeLabel(m), [this, m] {
            if (onSelect_) onSelect_(m);
        }, this);
        b->setProperty("viewMode", int(m));
        row->addWidget(b);
    }
    setMode(mode);
}

void ViewModeToggle::setMode(ViewMode mode) {
    mode_ = mode;
    for (auto* b : findChildren<ViewModeButton*>()) {
        b->setSelected(b->property("viewMode").toInt() == int(mode));
        b->setAccessibleDescription(b->selected() ? QStringLiteral("selected") : QString());
    }
}

}  // namespace qm::shell
