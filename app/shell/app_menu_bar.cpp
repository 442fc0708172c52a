#include "shell/app_menu_bar.h"

#include "export/export_dialogs.h"
#include "platform/app_paths.h"
#include "projects/find_spoken_dialog.h"
#include "shell/keymap_dialog.h"
#include "shell/menu_dialogs.h"
#include "shell/templates_dialog.h"
#include "shell/view_mode.h"
#include "state/app_providers.h"
#include "timeline_panel/timeline_panel.h"
#include "timeline_panel/timeline_panel_providers.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/kit/qm_menus.h"
#include "wiring/app_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace qm::shell {

namespace {

std::optional<QString> qtext(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return QString::fromStdString(*s);
}


}  // namespace

AppMenuBar::AppMenuBar(state::ProviderContainer& container, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), container_(container), callbacks_(std::move(callbacks)) {
    setObjectName("app-menu-bar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    title_ = new QLineEdit;
    title_->setObjectName("audio-title-field");
    title_->setPlaceholderText(QStringLiteral("Audio title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFixedSize(260, 27);
    title_->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 6px; padding: 0 8px; }"));
    // Enter and leaving the field both end the edit; one signal covers both, once each.
    connect(title_, &QLineEdit::editingFinished, this, &AppMenuBar::commitTitle);

    auto views = container_.read(viewModeProvider);
    toggle_ = new ViewModeToggle(views->state(), [views](ViewMode m) { views->set(m); });
    connect(views.get(), &state::Notifier::changed, this, [this, views] { toggle_->setMode(views->state()); });

    bar_ = new QmMenuBar({});
    layout->addWidget(new QmWindowChrome(bar_, 40, this));

    auto keymap = container_.read(wiring::keymapProvider);
    keymap->attach(container_.read(state::keyValueStoreProvider).get());
    QPointer<AppMenuBar> self(this);
    removeKeymapListener_ = keymap->onChange([self] {
        if (self) self->rebuild();
    });

    auto historyView = container_.read(state::historyViewProvider);
    connect(historyView.get(), &state::Notifier::changed, this, &AppMenuBar::rebuild);
    container_.listen(state::currentProjectNameProvider, &listen_, [this](const auto&) { rebuild(); });
    container_.listen(state::tracksProvider, &listen_, [this](const auto&) { rebuild(); });
    container_.listen(state::engineRunningProvider, &listen_, [this](bool) { rebuild(); });
    scanning_ = container_.read(state::pluginCatalogProvider)->scanning;
    container_.listen(state::pluginCatalogProvider, &listen_, [this](const state::Ptr<state::PluginCatalogState>& c) {
        const bool previous = scanning_;
        scanning_ = c->scanning;
        if (previous != scanning_ || scanning_) onScanChanged(previous, scanning_);
    });
    container_.listen(state::isConnectedProvider, &listen_, [this](bool connected) { onConnectionChanged(connected); });
    container_.listen(state::transportProvider, &listen_, [this](const state::Ptr<state::TransportState>& t) {
        if (!title_->hasFocus()) title_->setText(QString::fromStdString(t->audioTitle));
    });
    lastProjectOpSerial_ = container_.read(state::projectOpEventProvider).serial;
    container_.listen(state::projectOpEventProvider, &listen_, [this](const state::ProjectOpEvent& e) {
        if (e.serial == lastProjectOpSerial_) return;
        lastProjectOpSerial_ = e.serial;
        onProjectOp(e.result.get());
    });

    fillGapsTimer_.setSingleShot(true);
    fillGapsTimer_.setInterval(5000);
    connect(&fillGapsTimer_, &QTimer::timeout, this, [this] {
        showQmChoiceDialog<bool>(this, {{QStringLiteral("OK"), true, true}}, QStringLiteral("Fill Gaps is enabled on all tracks."),
                                 QStringLiteral("Fill Gaps"));
    });

    qApp->installEventFilter(this);
    rebuild();
}

AppMenuBar::~AppMenuBar() {
    qApp->removeEventFilter(this);
    if (removeKeymapListener_) removeKeymapListener_();
    fillGapsTimer_.stop();
    if (dismissScanToast_) dismissScanToast_();
}

void AppMenuBar::rebuild() {
    const auto& view = container_.read(state::historyViewProvider)->state();
    MenuState s;
    s.projectName = qtext(container_.read(state::currentProjectNameProvider));
    s.dirty = view.dirty;
    s.undoLabel = qtext(view.undoLabel);
    s.redoLabel = qtext(view.redoLabel);
    s.canUndo = view.canUndo;
    s.canRedo = view.canRedo;
    built_ = buildMenuGroups(s, callbacks());
    displayed_ = container_.read(wiring::keymapProvider)->applyKeymap(built_);
    if (title_->text().isEmpty() && !title_->hasFocus())
        title_->setText(QString::fromStdString(container_.read(state::transportProvider)->audioTitle));
    bar_->setProps({displayed_, title_, toggle_, 40, 600});
}

MenuCallbacks AppMenuBar::callbacks() {
    MenuCallbacks cb;
    auto& c = container_;
    cb.onProjectDialog = callbacks_.onProjectDialog;
    cb.onSaveProject = [&c](const QString& name) { c.read(state::commandDispatcherProvider)->saveProjectAs(name.toStdString(), true); };
    cb.onUndoHistory = [this] { showUndoHistoryDialog(this, container_.read(state::historyManagerProvider)); };
    cb.onCommandSearch = [this] { showCommandSearchDialog(this, displayed_, *container_.read(wiring::keymapProvider)); };
    cb.onKeyboardShortcuts = [this] { showKeymapDialog(this, built_, *container_.read(wiring::keymapProvider)); };
    cb.onTemplates = [this] {
        showTemplatesDialog(this, *container_.read(midiArrangementProvider), platform::AppPaths::load().dataDir());
    };
    cb.onAudioEngineSettings = callbacks_.onAudioEngineSettings;
    cb.onExportAudio = [this] { exporting::showExportDialog(this, container_); };
    cb.onSettings = [this] { openSettings(); };
    cb.onScanPlugins = [this] { scanPlugins(); };
    cb.onUndo = [&c] { c.read(state::historyViewProvider)->undo(); };
    cb.onRedo = [&c] { c.read(state::historyViewProvider)->redo(); };
    cb.onFillGaps = [this] { fillGaps(); };
    cb.onFindSpoken = [this, &c] {
        projects::SpokenSource source;
        source.clips = [&c] {
            std::map<std::int64_t, state::List<protocol::ClipDto>> byTrack;
            for (const auto& [track, list] : *c.read(state::timelineProvider)->clipsByTrack) byTrack[track] = list;
            std::vector<protocol::ClipDto> clips;
            for (const auto& [track, list] : byTrack) clips.insert(clips.end(), list->begin(), list->end());
            return clips;
        };
        source.transcripts = [&c] {
            projects::SpokenTranscripts out;
            for (const auto& [id, words] : *c.read(state::timelineProvider)->clipTranscriptByClipId) out[id].assign(words->begin(), words->end());
            return out;
        };
        projects::showFindSpokenDialog(this, std::move(source), [&c](std::int64_t clipId) {
            if (auto panel = c.read(timeline_panel::timelinePanelControllerProvider)) panel->selectAndScrollToClip(clipId);
        });
    };
    // New rows go directly after the selected row, else at the end.
    const auto insertPosition = [&c] {
        const auto& tracks = c.read(state::tracksProvider);
        const auto& buses = c.read(state::busesProvider)->buses;
        return computeInsertPositionAfterSelected(std::vector<protocol::BusInfoDto>(buses->begin(), buses->end()), tracks->selectedIndex,
                                                  std::vector<protocol::TrackInfoDto>(tracks->tracks->begin(), tracks->tracks->end()));
    };
    cb.onAddTrack = [&c, insertPosition] {
        const auto count = c.read(state::tracksProvider)->tracks->size();
        if (count >= 32) return;
        protocol::C2S_AddTrack m;
        m.name = "Track " + std::to_string(count + 1);
        m.insertPosition = std::uint32_t(insertPosition());
        c.read(state::commandDispatcherProvider)->sendMessage(m);
    };
    cb.onAddBus = [&c, insertPosition] {
        protocol::C2S_AddBus m;
        m.name = "Bus " + std::to_string(c.read(state::busesProvider)->buses->size());
        m.insertPosition = std::uint32_t(insertPosition());
        c.read(state::commandDispatcherProvider)->sendMessage(m);
    };
    cb.onImportAudio = [this] {
        if (auto* panel = window()->findChild<timeline_panel::TimelinePanel*>()) panel->pickAndImportAudio();
    };
    cb.onOpenEngineLogs = [this] {
        const auto dir = platform::AppPaths::load().engineDataDir() / "logs";
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string()))))
            showToast(this, QStringLiteral("Could not open the engine logs folder."), kToastDefaultMs, ToastKind::error);
    };
    return cb;
}

bool AppMenuBar::trigger(const QString& group, const QString& label) {
    for (const auto& g : displayed_) {
        if (g.label != group) continue;
        for (const auto& i : g.items) {
            if (i.label == label && i.chooseable()) {
                i.action();
                return true;
            }
        }
    }
    return false;
}

void AppMenuBar::commitTitle() {
    const std::string text = title_->text().toStdString();
    if (text == container_.read(state::transportProvider)->audioTitle) return;
    protocol::C2S_SetAudioTitle m;
    m.title = text;
    container_.read(state::commandDispatcherProvider)->sendMessage(m);
}

void AppMenuBar::scanPlugins() {
    if (container_.read(state::isAndroidPlatformProvider)) {
        showQmChoiceDialog<bool>(this, {{QStringLiteral("Close"), true, true}},
                                 QStringLiteral("There is no plugin standard for Android, but you can use the built-in MasterVoice plugin."),
                                 QStringLiteral("Plugins"));
        return;
    }
    if (container_.read(state::isConnectedProvider)) container_.read(state::commandDispatcherProvider)->scanPlugins();
}

void AppMenuBar::onScanChanged(bool previous, bool next) {
    if (next) {
        if (dismissScanToast_) dismissScanToast_();
        dismissScanToast_ = showToast(this, QStringLiteral("Scanning plugins..."), 300000);
        return;
    }
    if (!previous) return;
    if (dismissScanToast_) dismissScanToast_();
    dismissScanToast_ = nullptr;
    const auto count = container_.read(state::pluginCatalogProvider)->plugins->size();
    showToast(this, QStringLiteral("Plugins found: %1").arg(count), 5000);
}

void AppMenuBar::onConnectionChanged(bool connected) {
    if (connected || !container_.read(state::pluginCatalogProvider)->scanning) return;
    static const std::string kInterrupted = "Scan interrupted: disconnected from engine.";
    container_.read(state::appStoreProvider)->update([](const state::AppStatePtr& s) {
        auto next = std::make_shared<state::AppState>(*s);
        next->pluginCatalog = state::copyWith(s->pluginCatalog, [](state::PluginCatalogState& c) {
            c.scanning = false;
            c.diagnostics = kInterrupted;
        });
        return state::AppStatePtr(std::move(next));
    });
    showToast(this, QString::fromStdString(kInterrupted), kToastDefaultMs, ToastKind::error);
}

void AppMenuBar::onProjectOp(const protocol::S2C_ProjectOpResult* result) {
    if (!result || result->op != 1) return;
    if (result->ok) {
        container_.read(state::historyViewProvider)->markSaved();
        showToast(this, QStringLiteral("Project \"%1\" saved").arg(QString::fromStdString(result->name)), kToastDefaultMs, ToastKind::success);
    } else {
        showToast(this, QStringLiteral("Save failed: %1").arg(QString::fromStdString(result->error)), kToastDefaultMs, ToastKind::error);
    }
}

void AppMenuBar::fillGaps() {
    QPointer<AppMenuBar> self(this);
    showQmChoiceDialog<bool>(this, qmConfirmChoices(QStringLiteral("OK")),
                             QStringLiteral("Please be quiet for 5 seconds while room tone is recorded. Press OK to begin."),
                             QStringLiteral("Fill Gaps"))
        .then(this, [self](const std::optional<bool>& answer) {
            if (!self || !answer || !*answer) return;
            self->container_.read(state::commandDispatcherProvider)->sendCommand("C2S_ToggleFillGaps");
            self->fillGapsTimer_.start();
        });
}

void AppMenuBar::openSettings() {
    if (!container_.read(state::engineStateProvider)->running) return;
    QPointer<AppMenuBar> self(this);
    const auto stop = [self] {
        if (!self) return;
        self->container_.read(state::commandDispatcherProvider)->stopEngine();
        if (self->callbacks_.onShowEngineSetup) self->callbacks_.onShowEngineSetup();
    };
    if (callbacks_.promptToSaveChanges)
        callbacks_.promptToSaveChanges(stop);
    else
        stop();
}

bool AppMenuBar::runBoundShortcut(const QKeyEvent& event) {
    if (QmDialogRoute::topmost() || event.isAutoRepeat()) return false;
    const auto mods = event.modifiers();
    const ShortcutSpec pressed{logicalKeyOf(event), bool(mods & Qt::ControlModifier), bool(mods & Qt::MetaModifier),
                               bool(mods & Qt::ShiftModifier), bool(mods & Qt::AltModifier)};
    if (!pressed.ctrl && !pressed.meta && !pressed.alt) return false;  // single keys belong to the screens
    for (const auto& g : displayed_) {
        for (const auto& i : g.items) {
            if (!i.shortcut || !i.chooseable() || !(*i.shortcut == pressed)) continue;
            // Undo and Redo leave a text field its own undo, like the fixed history keys.
            const QString id = keymap::Keymap::commandId(g.label, i.label);
            if ((id == "Edit/Undo" || id == "Edit/Redo") && focusIsInTextInput()) return false;
            i.action();
            return true;
        }
    }
    return false;
}

bool AppMenuBar::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        once_.forget();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !isVisible()) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    return once_.handle(key, [&] { return runBoundShortcut(key); });
}

}  // namespace qm::shell
