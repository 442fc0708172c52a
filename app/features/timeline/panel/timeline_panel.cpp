#include "timeline_panel/timeline_panel.h"

#include "timeline_panel/audio_probe.h"
#include "timeline_panel/clip_overlay.h"
#include "timeline_panel/clip_transcript.h"
#include "timeline_panel/timeline_keys.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"

#include <QFile>
#include <QPointer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include <stdexcept>

namespace qm::timeline_panel {

using timeline::ToolMode;

ImportFile importFileForPath(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    ImportFile file;
    file.name = slash == std::string::npos ? path : path.substr(slash + 1);
    file.read = [path] {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray data = f.readAll();
        return protocol::Bytes(data.begin(), data.end());
    };
    return file;
}

std::vector<ClipMenuItem> buildClipMenuItems(TimelinePanelController& c, const std::optional<timeline::TimelineClip>& clip,
                                             std::function<void(const timeline::TimelineClip&)> openTranscript) {
    const auto& st = c.editState();
    const bool selection = st.hasTimeSelection && st.timeSelectionEnd > st.timeSelectionStart;
    std::vector<ClipMenuItem> items{
        {"Delete Time Selection", selection, [&c] { c.deleteTimeSelection(false); }},
        {"Delete Time Selection (Ripple)", selection, [&c] { c.deleteTimeSelection(true); }},
        {"Insert Gap at Selection (All Tracks)", selection, [&c] { c.insertSelectionGap(); }},
        {"Zoom to Selection", true, [&c] { c.zoomSelection(); }},
    };
    const bool transcript = clip && clipHasTranscript(*clip);
    items.push_back({"Transcript...", transcript, [clip, transcript, openTranscript] {
                         if (transcript && openTranscript) openTranscript(*clip);
                     }});
    return items;
}

TimelinePanel::TimelinePanel(std::shared_ptr<TimelinePanelController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName("timeline-panel");
    auto& c = *controller_;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(6, 4, 6, 4);
    bar->setSpacing(4);
    const struct {
        const char* label;
        ToolMode mode;
    } tools[] = {{"Select", ToolMode::move}, {"Range", ToolMode::timeSelection}, {"Razor", ToolMode::razor}, {"Slip", ToolMode::slip}};
    std::vector<std::pair<QmButton*, ToolMode>> toolButtons;
    for (const auto& t : tools) {
        auto* b = new QmButton({QString::fromLatin1(t.label), [this, mode = t.mode] { controller_->setToolMode(mode); }}, this);
        b->setObjectName(QStringLiteral("timeline-tool-") + QString::fromLatin1(t.label).toLower());
        toolButtons.emplace_back(b, t.mode);
        bar->addWidget(b);
    }
    bar->addSpacing(12);
    auto* zoomOut = new QmButton({QStringLiteral("−"), [this] { controller_->zoomOut(); }, QmButtonKind::normal, false, QStringLiteral("Zoom out")}, this);
    auto* zoomIn = new QmButton({QStringLiteral("+"), [this] { controller_->zoomIn(); }, QmButtonKind::normal, false, QStringLiteral("Zoom in")}, this);
    auto* fit = new QmButton({QStringLiteral("Fit"), [this] { controller_->zoomFit(); }}, this);
    bar->addWidget(zoomOut);
    bar->addWidget(zoomIn);
    bar->addWidget(fit);
    bar->addStretch(1);
    auto* import = new QmButton({QStringLiteral("Import Audio..."), [this] { pickAndImportAudio(); }}, this);
    import->setObjectName("timeline-import");
    bar->addWidget(import);
    column->addLayout(bar);

    auto& input = c.input();
    auto* ruler = new timeline_canvas::TimelineRuler(input, c.viewModel, this);
    ruler->onScrub = [this](std::int64_t sample) { controller_->input().seek(sample); };
    column->addWidget(ruler);

    auto* middle = new QHBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    canvas_ = new timeline_canvas::TimelineCanvas(input, c.viewModel, this);
    canvas_->selectedTrack = [this] {
        const auto s = controller_->appState();
        return s && s->tracks ? s->tracks->selectedIndex : std::int64_t{0};
    };
    canvas_->onFilesDropped = [this](const std::vector<std::string>& paths, std::int64_t track, double seconds) {
        std::vector<ImportFile> files;
        for (const auto& p : paths) files.push_back(importFileForPath(p));
        importDropped(std::move(files), track, seconds);
    };
    canvas_->onContextMenu = [this](double x, double y, const QPoint& global) {
        const auto clip = controller_->clipAtCanvasPoint(x, y);
        QMenu menu(this);
        for (const auto& item : buildClipMenuItems(*controller_, clip, [this](const timeline::TimelineClip& c) {
                 showClipTranscriptDialog(this, *controller_, c);
             })) {
            auto* action = menu.addAction(QString::fromStdString(item.label));
            action->setEnabled(item.enabled);
            QObject::connect(action, &QAction::triggered, this, item.action);
        }
        menu.exec(global);
    };
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    connect(scrollBar_, &QScrollBar::valueChanged, canvas_, [this](int v) { canvas_->setVerticalOffset(v); });
    connect(canvas_, &timeline_canvas::TimelineCanvas::verticalOffsetChanged, scrollBar_, [this](double y) {
        const QSignalBlocker block(scrollBar_);
        scrollBar_->setValue(static_cast<int>(y));
    });
    middle->addWidget(canvas_, 1);
    middle->addWidget(scrollBar_);
    column->addLayout(middle, 1);
    column->addWidget(new timeline_canvas::TimelineOverview(input, c.viewModel, this));

    c.onNotice = [this](const std::string& text, bool error) {
        showToast(this, QString::fromStdString(text), kToastDefaultMs, error ? ToastKind::error : ToastKind::info);
    };
    c.onSessionReset = [this] { canvas_->setVerticalOffset(0); };
    c.onRevealRow = [this](double top, double height) {
        const double y = canvas_->verticalOffset();
        if (top < y) canvas_->setVerticalOffset(top);
        else if (top + height > y + canvas_->height()) canvas_->setVerticalOffset(top + height - canvas_->height());
    };
    auto updateTools = [this, toolButtons] {
        for (auto [button, mode] : toolButtons) {
            auto props = button->props();
            if (props.selected == (controller_->toolMode() == mode)) continue;
            props.selected = controller_->toolMode() == mode;
            button->setProps(props);
        }
        syncScrollBar();
    };
    connect(controller_.get(), &state::Notifier::changed, this, updateTools);
    updateTools();
    new GlobalTimelineKeys(c, this);
    new ClipHoverOverlay(c, *canvas_);
}

TimelinePanel::~TimelinePanel() {
    // The views and the key handler listen to the controller: they go before it may.
    for (auto* child : findChildren<QObject*>(Qt::FindDirectChildrenOnly))
        if (child->isWidgetType() || qobject_cast<GlobalTimelineKeys*>(child)) delete child;
    auto& c = *controller_;
    c.onNotice = nullptr;
    c.onSessionReset = nullptr;
    c.onRevealRow = nullptr;
}

void TimelinePanel::syncScrollBar() {
    const int most = std::max(0, static_cast<int>(canvas_->contentHeight() - canvas_->height()));
    scrollBar_->setRange(0, most);
    scrollBar_->setPageStep(std::max(1, canvas_->height()));
    scrollBar_->setVisible(most > 0);
}

void TimelinePanel::importDropped(std::vector<ImportFile> files, std::int64_t track, double seconds) {
    if (files.empty()) return;
    if (files.size() == 1 && isWavOrMp3Name(files.front().name) && chooseInsertMode) {
        auto alive = QPointer<TimelinePanel>(this);
        chooseInsertMode([alive, files = std::move(files), track, seconds](std::optional<DropInsertMode> mode) mutable {
            if (!alive || !mode) return;
            if (*mode == DropInsertMode::cutAndFill) {
                alive->controller_->runCutAndFill(std::move(files.front()), track, seconds);
                return;
            }
            alive->controller_->importFiles(std::move(files), track, seconds);
        });
        return;
    }
    controller_->importFiles(std::move(files), track, seconds);
}

void TimelinePanel::pickAndImportAudio() {
    std::vector<ImportFile> files;
    if (pickFiles) {
        files = pickFiles();
    } else {
        const auto paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Import Audio"), QString(), QStringLiteral("Audio (*.wav *.mp3)"));
        for (const auto& p : paths) files.push_back(importFileForPath(p.toStdString()));
    }
    if (files.empty()) return;
    const auto s = controller_->appState();
    std::int64_t track = 0;
    if (s && s->tracks && !s->tracks->tracks->empty())
        track = std::clamp<std::int64_t>(s->tracks->selectedIndex, 0, static_cast<std::int64_t>(s->tracks->tracks->size()) - 1);
    const double seconds = s && s->transport ? s->transport->timelinePlayheadSeconds : 0.0;
    importDropped(std::move(files), track, seconds);
}

}  // namespace qm::timeline_panel
