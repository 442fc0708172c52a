#include "shell/editor_workspace.h"

#include "shell/menu_rules.h"
#include "ui/kit/layout_widgets.h"
#include "ui/kit/qm_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace qm::shell {

namespace {

QWidget* namedPanel(QWidget* given, const char* name, QWidget* parent) {
    QWidget* w = given ? given : new QWidget;
    if (w->objectName().isEmpty()) w->setObjectName(QString::fromLatin1(name));
    w->setParent(parent);
    return w;
}

// The mixer strip: a top border line over a scrolling column of the transport and the mixer.
class MixerStrip : public QWidget {
public:
    MixerStrip(QWidget* transport, QWidget* mixer, QWidget* parent) : QWidget(parent) {
        setObjectName("editor-mixer-strip");
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0xFF1E1F22));
        setPalette(pal);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(6, 6, 6, 6);
        transport->setMinimumHeight(36);
        layout->addWidget(transport);
        layout->addWidget(mixer, 1);
        scroll->setWidget(column);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 1, 0, 0);
        outer->addWidget(scroll);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), QColor(0xFF505359));
    }
};

}  // namespace

EditorWorkspace::EditorWorkspace(persistence::SplitterStore& store, Panels panels, QWidget* parent)
    : QWidget(parent), store_(store), panels_(panels), mixerHeight_(MixerBounds::initial(store.read(MixerBounds::kStoreKey))) {
    setObjectName("editor-workspace");
    panels_.timelineHeader = namedPanel(panels_.timelineHeader, "timeline-header", this);
    panels_.tracks = namedPanel(panels_.tracks, "tracks-panel", this);
    panels_.timeline = namedPanel(panels_.timeline, "timeline-panel", this);
    panels_.transport = namedPanel(panels_.transport, "transport-bar", nullptr);
    panels_.mixer = namedPanel(panels_.mixer, "mixer-panel", nullptr);
    strip_ = new MixerStrip(panels_.transport, panels_.mixer, this);

    SplitterHandle::Props sp;
    sp.axis = Qt::Vertical;
    sp.semanticLabel = QStringLiteral("Resize mixer");
    sp.onStart = [this] { dragStartHeight_ = shownMixerHeight(); };
    sp.onDrag = [this](double d) { setMixer(dragStartHeight_ - d, height()); };
    sp.onEnd = [this] { setMixer(mixerHeight_, height(), true); };
    sp.onNudge = [this](double step) { setMixer(shownMixerHeight() - step, height(), true); };
    sp.onDoubleTap = [this] { setMixer(MixerBounds::kDefault, height(), true); };
    splitterProps_ = sp;
    splitter_ = new SplitterHandle(sp, this);
    splitter_->setObjectName("editor-mixer-splitter");

    switchRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(switchRow_);
    row->setContentsMargins(6, 6, 6, 6);
    tracksButton_ = new QmButton({QStringLiteral("Tracks"), [this] {
                                      showTimeline_ = false;
                                      relayout();
                                  }});
    timelineButton_ = new QmButton({QStringLiteral("Timeline"), [this] {
                                        showTimeline_ = true;
                                        relayout();
                                    }});
    tracksButton_->setObjectName("editor-show-tracks");
    timelineButton_->setObjectName("editor-show-timeline");
    row->addWidget(tracksButton_, 1);
    row->addWidget(timelineButton_, 1);
    updateSplitterValue();
}

double EditorWorkspace::shownMixerHeight() const { return MixerBounds::shown(mixerHeight_, height()); }

void EditorWorkspace::setMixer(double height, double availableHeight, bool persist) {
    const double next = MixerBounds::shown(height, availableHeight);
    if (next != mixerHeight_) {
        mixerHeight_ = next;
        relayout();
    }
    if (persist) store_.write(MixerBounds::kStoreKey, mixerHeight_);
}

void EditorWorkspace::updateSplitterValue() {
    const QString value = QStringLiteral("%1 px").arg(std::lround(shownMixerHeight()));
    if (splitterProps_.semanticValue == value) return;
    splitterProps_.semanticValue = value;
    splitter_->setProps(splitterProps_);
}

void EditorWorkspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void EditorWorkspace::relayout() {
    const int w = width();
    const int h = height();
    wide_ = w >= MixerBounds::kWideFrom;
    panels_.timelineHeader->setVisible(wide_);
    splitter_->setVisible(wide_);
    strip_->setVisible(wide_);
    switchRow_->setVisible(!wide_);
    if (wide_) {
        const int mixer = int(std::lround(shownMixerHeight()));
        const int splitter = splitter_->sizeHint().height();
        panels_.timelineHeader->setGeometry(0, 0, w, kHeaderHeight);
        strip_->setGeometry(0, h - mixer, w, mixer);
        splitter_->setGeometry(0, h - mixer - splitter, w, splitter);
        const int middle = std::max(0, h - mixer - splitter - kHeaderHeight);
        panels_.tracks->setGeometry(0, kHeaderHeight, kTrackColumn, middle);
        panels_.timeline->setGeometry(kTrackColumn, kHeaderHeight, std::max(0, w - kTrackColumn), middle);
        panels_.tracks->show();
        panels_.timeline->show();
    } else {
        const int buttons = switchRow_->sizeHint().height();
        const QRect content(0, 0, w, std::max(0, h - buttons));
        panels_.tracks->setGeometry(content);
        panels_.timeline->setGeometry(content);
        panels_.tracks->setVisible(!showTimeline_);
        panels_.timeline->setVisible(showTimeline_);
        switchRow_->setGeometry(0, h - buttons, w, buttons);
        auto tb = tracksButton_->props();
        tb.selected = !showTimeline_;
        tracksButton_->setProps(tb);
        auto lb = timelineButton_->props();
        lb.selected = showTimeline_;
        timelineButton_->setProps(lb);
    }
    updateSplitterValue();
}

}  // namespace qm::shell
