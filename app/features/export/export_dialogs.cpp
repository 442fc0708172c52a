#include "export/export_dialogs.h"

#include "export/export_folder_opener.h"
#include "export/export_logic.h"
#include "state/app_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qm::exporting {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QmButton* button(const QString& label, const QString& name, std::function<void()> onPressed, QmButtonKind kind = QmButtonKind::dialog) {
    auto* b = new QmButton({label, std::move(onPressed), kind});
    b->setObjectName(name);
    return b;
}

void setPressed(QmButton* b, std::function<void()> fn) {
    auto props = b->props();
    props.onPressed = std::move(fn);
    b->setProps(props);
}

StatusKind kitKind(ExportStatusKind kind) {
    switch (kind) {
        case ExportStatusKind::loading: return StatusKind::loading;
        case ExportStatusKind::ok: return StatusKind::ok;
        case ExportStatusKind::error: return StatusKind::error;
        case ExportStatusKind::none: break;
    }
    return StatusKind::none;
}

void setStatus(QmDialog* dialog, const std::string& text, StatusKind kind) {
    QLabel* label = dialog->statusLabel();
    if (!label) return;
    label->setText(q(text));
    label->setVisible(!text.empty());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, statusKindColor(kind));
    label->setPalette(p);
    label->setProperty("statusKind", int(kind));
}

// Lays the route's content out again after its body changed size, once the new rows are shown.
void relayout(QmDialogRoute* route) {
    if (!route) return;
    QTimer::singleShot(0, route, [route] {
        if (!route->parentWidget()) return;
        QResizeEvent event(route->parentWidget()->size(), route->parentWidget()->size());
        QCoreApplication::sendEvent(route->parentWidget(), &event);
    });
}

// The dialogs' bodies draw light text on the card.
QWidget* body() {
    auto* w = new QWidget;
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(0xFFE6E6E6));
    w->setPalette(p);
    return w;
}

// Empties a layout; its widgets go on the next turn, as a press that led here may still run.
void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (auto* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

std::vector<protocol::ExportJobInfo> sortedJobs(const state::ExportState& s) {
    std::vector<protocol::ExportJobInfo> jobs;
    for (const auto& [id, job] : *s.jobs) jobs.push_back(job);
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.jobId < b.jobId; });
    return jobs;
}

std::optional<std::string> remoteHost(state::ProviderContainer& c) {
    const auto& s = c.read(state::appSettingsProvider)->state();
    return remoteExportHost(s.connectionMode == persistence::ConnectionMode::remote, s.remoteHost);
}

bool timelineHasAudio(state::ProviderContainer& c) {
    for (const auto& [track, clips] : *c.read(state::timelineProvider)->clipsByTrack)
        if (clips && !clips->empty()) return true;
    return false;
}

std::vector<std::string> lastWritten(state::ProviderContainer& c) {
    const auto& last = c.read(state::exportProvider)->lastResult;
    return last ? last->filesWritten : std::vector<std::string>();
}

// Closes the route the dialog is shown in.
void closeRouteOf(QWidget* dialog) {
    if (auto* route = qobject_cast<QmDialogRoute*>(dialog->parentWidget())) route->close(std::nullopt);
}

QmDialogRoute* openRoute(QWidget* context, QmDialog* dialog) {
    return openQmDialogRoute(context, [dialog](QmDialogRoute&) { return dialog; }, {});
}

QWidget* jobsList(const std::vector<protocol::ExportJobInfo>& jobs, state::ProviderContainer& c) {
    auto* list = new QWidget;
    list->setObjectName("export-jobs-list");
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(0, 0, 0, 0);
    for (const auto& job : jobs) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        auto* label = new QLabel(q(exportJobLabel(job)));
        label->setObjectName(QStringLiteral("export-job-label-%1").arg(job.jobId));
        auto* bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setValue(int(exportJobFraction(job) * 1000));
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        texts->addWidget(label);
        texts->addWidget(bar);
        h->addLayout(texts, 1);
        const auto id = static_cast<std::int64_t>(job.jobId);
        h->addWidget(button(QStringLiteral("Cancel"), QStringLiteral("export-job-cancel-%1").arg(job.jobId),
                            [&c, id] { c.read(state::commandDispatcherProvider)->cancelExport(id); }, QmButtonKind::danger));
        v->addWidget(row);
    }
    return list;
}

QWidget* dragList(const std::vector<std::string>& paths) {
    auto* list = new QWidget;
    list->setObjectName("export-drag-list");
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new QLabel(QStringLiteral("Drag a file into another app")));
    for (const auto& p : paths) v->addWidget(new ExportFileDragTile(q(p)));
    return list;
}

// ---- "EXPORT AUDIO" ------------------------------------------------------------------------------

class ExportAudioDialog : public QmDialog {
public:
    static QmDialog::Props props(QWidget* body) {
        QmDialog::Props p;
        p.title = QStringLiteral("EXPORT AUDIO");
        p.body = body;
        p.actions = {button(QStringLiteral("Export"), "export-start", {}, QmButtonKind::primary),
                     button(QStringLiteral("Copy path"), "export-copy-path", {}), button(QStringLiteral("Close"), "export-close", {})};
        p.status = QStringLiteral(" ");  // makes the status line; its text follows the state
        return p;
    }

    ExportAudioDialog(state::ProviderContainer& c, QWidget* body) : QmDialog(props(body)), c_(c) {
        setObjectName("export-audio-dialog");
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        for (auto [label, flag] : {std::pair{"WAV", &ExportFormats::wav}, std::pair{"Opus", &ExportFormats::opus}, std::pair{"AAC", &ExportFormats::aac}}) {
            auto* box = new QCheckBox(QString::fromLatin1(label));
            box->setObjectName(QStringLiteral("export-format-%1").arg(QString::fromLatin1(label).toLower()));
            box->setChecked(formats_.*flag);
            connect(box, &QCheckBox::toggled, this, [this, flag](bool on) {
                formats_.*flag = on;
                refresh();
            });
            v->addWidget(box);
        }
        dynamic_ = new QVBoxLayout;
        v->addLayout(dynamic_);
        c_.listen(state::exportProvider, this, [this](const auto&) { refresh(); });
        c_.listen(state::timelineProvider, this, [this](const auto&) { refresh(); });
        connect(c_.read(state::appSettingsProvider).get(), &state::Notifier::changed, this, [this] { refresh(); });
        c_.listen(state::sessionEpochProvider, this, [this](const auto&) {
            closeRouteOf(this);
        });
        setPressed(findChild<QmButton*>("export-close"), [this] { closeRoute(); });
        refresh();
    }

    void refresh() {
        const auto& s = *c_.read(state::exportProvider);
        const auto host = remoteHost(c_);
        const bool audio = timelineHasAudio(c_);
        clearLayout(dynamic_);
        const auto selected = c_.read(selectedTimelineClipsProvider)();
        if (!selected.empty())
            dynamic_->addWidget(button(QStringLiteral("Export selected clip..."), "export-selected-clip", [this] {
                auto clips = c_.read(selectedTimelineClipsProvider)();
                QWidget* window = this->window();
                auto& container = c_;
                closeRoute();
                showClipExportDialog(window, container, std::move(clips));
            }));
        const auto written = s.lastResult ? s.lastResult->filesWritten : std::vector<std::string>();
        if (!host && !s.exporting && !written.empty()) dynamic_->addWidget(dragList(written));
        if (!s.jobs->empty()) dynamic_->addWidget(jobsList(sortedJobs(s), c_));

        setPressed(findChild<QmButton*>("export-start"), canStartExport(formats_, audio) ? std::function<void()>([this] { start(); }) : nullptr);
        const auto folder = exportFolder(written);
        auto* copy = findChild<QmButton*>("export-copy-path");
        copy->setVisible(host && !s.exporting && !folder.empty());
        setPressed(copy, [folder] { QGuiApplication::clipboard()->setText(q(folder)); });

        auto line = exportStatusLine(s.exporting, host, s.lastResult.get());
        if (!notSent_.empty()) line = {notSent_, ExportStatusKind::error};
        if (!audio && line.text.empty()) line = {kNoAudioYet, ExportStatusKind::error};
        setStatus(this, line.text, kitKind(line.kind));
        relayout(qobject_cast<QmDialogRoute*>(parentWidget()));
    }

private:
    void start() {
        if (!canStartExport(formats_, timelineHasAudio(c_))) return;
        if (c_.read(state::commandDispatcherProvider)->exportAudio(formats_.aac, formats_.opus, formats_.wav)) {
            closeRoute();
            return;
        }
        // Nothing left: the dialog stays with the reason, so the choice is not lost silently.
        notSent_ = "The audio engine is not connected.";
        refresh();
    }
    void closeRoute() {
        closeRouteOf(this);
    }

    state::ProviderContainer& c_;
    QVBoxLayout* dynamic_ = nullptr;
    ExportFormats formats_;
    std::string notSent_;
};

// ---- "EXPORTS" -----------------------------------------------------------------------------------

class BackgroundExportsDialog : public QmDialog {
public:
    static QmDialog::Props props(QWidget* body) {
        QmDialog::Props p;
        p.title = QStringLiteral("EXPORTS");
        p.body = body;
        p.actions = {button(QStringLiteral("Cancel all"), "exports-cancel-all", {}), button(QStringLiteral("Show folder"), "exports-show-folder", {}),
                     button(QStringLiteral("Copy path"), "exports-copy-path", {}), button(QStringLiteral("Close"), "exports-close", {})};
        p.maxWidth = 560;
        return p;
    }

    BackgroundExportsDialog(state::ProviderContainer& c, QWidget* body) : QmDialog(props(body)), c_(c) {
        setObjectName("background-exports-dialog");
        layout_ = new QVBoxLayout(body);
        layout_->setContentsMargins(0, 0, 0, 0);
        c_.listen(state::exportProvider, this, [this](const auto&) { refresh(); });
        connect(c_.read(state::appSettingsProvider).get(), &state::Notifier::changed, this, [this] { refresh(); });
        setPressed(findChild<QmButton*>("exports-close"), [this] {
            closeRouteOf(this);
        });
        refresh();
    }

    void refresh() {
        const auto& s = *c_.read(state::exportProvider);
        const auto jobs = sortedJobs(s);
        const auto host = remoteHost(c_);
        const auto root = exportsRootFolder(lastWritten(c_));
        clearLayout(layout_);
        if (host) {
            auto* line = new QLabel(q(root.empty() ? "Exports are saved on " + *host + ", the engine computer."
                                                   : "Exports are saved on " + *host + " in " + root));
            line->setObjectName("exports-remote-folder");
            line->setWordWrap(true);
            layout_->addWidget(line);
        }
        if (jobs.empty()) {
            auto* empty = new QLabel(QStringLiteral("No exports are currently running."));
            empty->setObjectName("exports-empty");
            layout_->addWidget(empty);
        } else {
            auto* header = new QHBoxLayout;
            header->addWidget(new QLabel(QStringLiteral("Project")), 3);
            header->addWidget(new QLabel(QStringLiteral("Complete")), 1);
            header->addWidget(new QLabel(QStringLiteral("Action")), 2);
            layout_->addLayout(header);
            for (const auto& job : jobs) {
                auto* row = new QHBoxLayout;
                auto* project = new QLabel(q(job.project));
                project->setObjectName(QStringLiteral("exports-project-%1").arg(job.jobId));
                row->addWidget(project, 3);
                auto* percent = new QLabel(QStringLiteral("%1%").arg(exportJobPercent(job)));
                percent->setObjectName(QStringLiteral("exports-percent-%1").arg(job.jobId));
                row->addWidget(percent, 1);
                const auto id = static_cast<std::int64_t>(job.jobId);
                const bool cancelling = cancelled_.contains(id);
                std::function<void()> press;
                if (!cancelling)
                    press = [this, id] {
                        c_.read(state::commandDispatcherProvider)->cancelExport(id);
                        cancelled_.insert(id);
                        QTimer::singleShot(0, this, [this] { refresh(); });
                    };
                row->addWidget(button(cancelling ? QStringLiteral("Cancelling...") : QStringLiteral("Cancel"),
                                      QStringLiteral("exports-cancel-%1").arg(job.jobId), press, QmButtonKind::danger),
                               2);
                layout_->addLayout(row);
            }
        }
        auto* cancelAll = findChild<QmButton*>("exports-cancel-all");
        setPressed(cancelAll, jobs.empty() ? std::function<void()>() : [this, jobs] {
            for (const auto& job : jobs)
                c_.read(state::commandDispatcherProvider)->sendCommand("C2S_CancelExport", {{"jobId", static_cast<std::int64_t>(job.jobId)}});
        });
        auto* show = findChild<QmButton*>("exports-show-folder");
        show->setVisible(!host);
        setPressed(show, [this, root] {
            const std::string folder = !root.empty() ? root : c_.read(engineDataDirProvider)() + "/projects";
            c_.read(exportFolderOpenerProvider)->open(folder);
        });
        auto* copy = findChild<QmButton*>("exports-copy-path");
        copy->setVisible(host && !root.empty());
        setPressed(copy, [root] { QGuiApplication::clipboard()->setText(q(root)); });
        relayout(qobject_cast<QmDialogRoute*>(parentWidget()));
    }

private:
    state::ProviderContainer& c_;
    QVBoxLayout* layout_ = nullptr;
    QSet<std::int64_t> cancelled_;
};

// ---- "EXPORT CLIP" -------------------------------------------------------------------------------

const char* statusWord(ClipExportStatus s) {
    switch (s) {
        case ClipExportStatus::queued: return "Waiting";
        case ClipExportStatus::running: return "Rendering...";
        case ClipExportStatus::done: return "Written";
        case ClipExportStatus::failed: return "Failed";
        case ClipExportStatus::cancelled: return "Cancelled";
    }
    return "";
}

class ClipExportDialog : public QmDialog {
public:
    static QmDialog::Props props(QWidget* body) {
        QmDialog::Props p;
        p.title = QStringLiteral("EXPORT CLIP");
        p.body = body;
        p.actions = {button(QStringLiteral("Cancel"), "clip-export-cancel", {}, QmButtonKind::danger),
                     button(QStringLiteral("Export"), "clip-export-start", {}, QmButtonKind::primary),
                     button(QStringLiteral("Retry failed"), "clip-export-retry-failed", {}), button(QStringLiteral("Close"), "clip-export-close", {})};
        p.maxWidth = 640;
        p.status = QStringLiteral(" ");  // makes the status line; its text follows the state
        return p;
    }

    ClipExportDialog(state::ProviderContainer& c, std::vector<timeline::TimelineClip> clips, QWidget* body)
        : QmDialog(props(body)), c_(c), clips_(std::move(clips)), controller_(c.read(clipExportProvider)) {
        setObjectName("clip-export-dialog");
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        auto* intro = new QLabel(QStringLiteral("%1 clip(s) selected. Rendered through the FX graph of the foley (else armed) track; no gain, "
                                                "fades or dither.")
                                     .arg(clips_.size()));
        intro->setObjectName("clip-export-intro");
        intro->setWordWrap(true);
        v->addWidget(intro);
        const auto row = [&](const QString& label, QLineEdit* field, QWidget* extra = nullptr) {
            auto* h = new QHBoxLayout;
            auto* l = new QLabel(label);
            l->setMinimumWidth(80);
            h->addWidget(l);
            h->addWidget(field, 1);
            if (extra) h->addWidget(extra);
            v->addLayout(h);
        };
        source_ = new QLineEdit;
        source_->setObjectName("clip-export-source");
        project_ = new QLineEdit;
        project_->setObjectName("clip-export-project");
        output_ = new QLineEdit;
        output_->setObjectName("clip-export-output");
        row(QStringLiteral("Source WAV"), source_, button(QStringLiteral("Browse"), "clip-export-browse", [this] { browse(); }));
        row(QStringLiteral("Project"), project_);
        row(QStringLiteral("Output"), output_);
        preset_ = new QComboBox;
        preset_->setObjectName("clip-export-preset");
        preset_->setAccessibleName(QStringLiteral("Preset"));
        for (const auto& p : builtInClipExportPresets()) preset_->addItem(q(p.label));
        auto* presetRow = new QHBoxLayout;
        presetRow->addWidget(new QLabel(QStringLiteral("Preset")));
        presetRow->addWidget(preset_, 1);
        v->addLayout(presetRow);
        rows_ = new QVBoxLayout;
        v->addLayout(rows_);

        // Fields: the controller's folders, else those proposed by the last mix export.
        const auto proposal = clipExportTargetFromMixExport(lastWritten(c_));
        const auto& s = controller_->state();
        project_->setText(q(!s.projectPath.empty() ? s.projectPath : proposal ? proposal->projectPath : ""));
        output_->setText(q(!s.outDir.empty() ? s.outDir : proposal ? proposal->outDir : ""));
        if (!project_->text().isEmpty() || !output_->text().isEmpty()) {
            QPointer<ClipExportDialog> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->controller_->setPaths(self->project_->text().toStdString(), self->output_->text().toStdString());
            });
        }
        connect(source_, &QLineEdit::textChanged, this, [this] { readSource(); });
        connect(project_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_->setPaths(t.toStdString(), std::nullopt); });
        connect(output_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_->setPaths(std::nullopt, t.toStdString()); });
        connect(preset_, &QComboBox::activated, this, [this](int i) { controller_->setPreset(builtInClipExportPresets().at(std::size_t(i))); });
        connect(controller_.get(), &state::Notifier::changed, this, [this] { refresh(); });
        setPressed(findChild<QmButton*>("clip-export-cancel"), [this] { controller_->cancel(); });
        refresh();
    }

    void refresh() {
        const auto& s = controller_->state();
        const auto& presets = builtInClipExportPresets();
        for (std::size_t i = 0; i < presets.size(); ++i)
            if (presets[i].id == s.preset.id) preset_->setCurrentIndex(int(i));
        preset_->setEnabled(!s.running);
        clearLayout(rows_);
        for (const auto& r : s.results) rows_->addWidget(resultRow(r, s.running));

        auto* cancel = findChild<QmButton*>("clip-export-cancel");
        auto* start = findChild<QmButton*>("clip-export-start");
        auto* retry = findChild<QmButton*>("clip-export-retry-failed");
        auto* close = findChild<QmButton*>("clip-export-close");
        cancel->setVisible(s.running);
        start->setVisible(!s.running);
        retry->setVisible(!s.running && s.anyRetryable());
        setPressed(start, s.results.empty() ? std::function<void()>() : [this] { controller_->start(); });
        setPressed(retry, [this] { controller_->retryFailed(); });
        setPressed(close, s.running ? std::function<void()>() : [this] {
            closeRouteOf(this);
        });

        const int failed = s.count(ClipExportStatus::failed);
        std::string text = !s.notice.empty() ? s.notice : !localError_.empty() ? localError_ : s.summary();
        StatusKind kind = StatusKind::none;
        if (!s.notice.empty() || !localError_.empty() || failed > 0)
            kind = StatusKind::error;
        else if (s.running)
            kind = StatusKind::loading;
        else if (s.count(ClipExportStatus::done) > 0)
            kind = StatusKind::ok;
        setStatus(this, text, kind);
        relayout(qobject_cast<QmDialogRoute*>(parentWidget()));
    }

    void readSource() {
        const QString path = source_->text().trimmed();
        std::optional<std::int64_t> rate;
        localError_.clear();
        if (!path.isEmpty()) {
            QFile file(path);
            if (!file.exists()) {
                localError_ = "File not found.";
            } else if (!file.open(QIODevice::ReadOnly)) {
                localError_ = "Cannot read the file: " + file.errorString().toStdString();
            } else {
                rate = readWavSampleRate(file.read(4096));
                if (!rate) localError_ = "Not a readable WAV file.";
            }
        }
        controller_->prepare(rate ? clipExportItems(clips_, path.toStdString(), *rate) : std::vector<ClipExportItem>());
        refresh();
    }

private:
    void browse() {
        QPointer<ClipExportDialog> self(this);
        const QString picked = QFileDialog::getOpenFileName(this, QStringLiteral("Source WAV"), QString(), QStringLiteral("WAV (*.wav)"));
        if (self && !picked.isEmpty()) source_->setText(picked);
    }

    QWidget* resultRow(const ClipExportResult& r, bool running) {
        auto* row = new QWidget;
        row->setObjectName(q("clip-export-row-" + r.item.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* status = new QLabel(QString::fromLatin1(statusWord(r.status)));
        status->setObjectName(q("clip-export-status-" + r.item.id));
        status->setMinimumWidth(90);
        h->addWidget(status);
        QStringList lines{q(r.outputPath)};
        if (!r.message.empty()) lines << q(r.message);
        if (r.tailTruncated) lines << QStringLiteral("tail cut at the limit");
        for (const auto& w : r.warnings) lines << q(w);
        auto* text = new QLabel(lines.join('\n'));
        text->setObjectName(q("clip-export-text-" + r.item.id));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        h->addWidget(text, 1);
        if (r.status == ClipExportStatus::done) {
            h->addWidget(button(QStringLiteral("Copy path"), q("clip-export-copy-" + r.item.id),
                                [path = r.outputPath] { QGuiApplication::clipboard()->setText(q(path)); }));
        } else if (r.status == ClipExportStatus::failed || r.status == ClipExportStatus::cancelled) {
            std::function<void()> retry;
            if (!running) retry = [this, id = r.item.id] { controller_->retryOne(id); };
            h->addWidget(button(QStringLiteral("Retry"), q("clip-export-retry-" + r.item.id), retry));
        }
        return row;
    }

    state::ProviderContainer& c_;
    std::vector<timeline::TimelineClip> clips_;
    std::shared_ptr<ClipExportController> controller_;
    QLineEdit* source_ = nullptr;
    QLineEdit* project_ = nullptr;
    QLineEdit* output_ = nullptr;
    QComboBox* preset_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::string localError_;
};

}  // namespace

QmDialogRoute* showExportDialog(QWidget* context, state::ProviderContainer& container) {
    return openRoute(context, new ExportAudioDialog(container, body()));
}

QmDialogRoute* showBackgroundExportsDialog(QWidget* context, state::ProviderContainer& container) {
    return openRoute(context, new BackgroundExportsDialog(container, body()));
}

QmDialogRoute* showClipExportDialog(QWidget* context, state::ProviderContainer& container, std::vector<timeline::TimelineClip> clips) {
    return openRoute(context, new ClipExportDialog(container, std::move(clips), body()));
}

ExportFileDragTile::ExportFileDragTile(QString path, QWidget* parent) : QWidget(parent), path_(std::move(path)) {
    setObjectName("export-drag-" + path_);
    setToolTip(QStringLiteral("Drag into another application"));
    setCursor(Qt::OpenHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 2, 4, 2);
    h->addWidget(new QLabel(QString::fromUtf8("\u2261")));
    const auto cut = std::max(path_.lastIndexOf('/'), path_.lastIndexOf('\\'));
    h->addWidget(new QLabel(path_.mid(cut + 1)), 1);
}

QMimeData* ExportFileDragTile::dragData() const {
    const QFileInfo info(path_);
    if (!info.exists() || !info.isFile()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(info.absoluteFilePath())});
    return data;
}

void ExportFileDragTile::mousePressEvent(QMouseEvent* event) { pressedAt_ = event->position().toPoint(); }

void ExportFileDragTile::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    QMimeData* data = dragData();
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

}  // namespace qm::exporting
