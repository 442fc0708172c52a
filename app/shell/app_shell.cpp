#include "shell/app_shell.h"

#include "shell/app_menu_bar.h"
#include "export/export_dialogs.h"
#include "shell/editor_workspace.h"
#include "shell/history_shortcuts.h"
#include "shell/view_mode.h"
#include "audio_editor/audio_editor_page.h"
#include "projects/insert_mode_dialog.h"
#include "transport/hardware_keyboard.h"
#include "transport/text_focus.h"
#include "projects/project_browser_view.h"
#include "projects/project_session_flow.h"
#include "state/app_providers.h"
#include "timeline_panel/timeline_panel.h"
#include "timeline_panel/timeline_panel_providers.h"
#include "tracks/tracks_panel.h"
#include "transport/transport_bar.h"
#include "wiring/app_services.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace qm::shell {

using connection::SupervisorState;

const char* pageName(AppPage page) {
    switch (page) {
        case AppPage::checking: return "checking";
        case AppPage::connect: return "connect";
        case AppPage::setup: return "setup";
        case AppPage::projectBrowser: return "projectBrowser";
        case AppPage::editor: return "editor";
        case AppPage::performance: return "performance";
        case AppPage::foley: return "foley";
        case AppPage::script: return "script";
        case AppPage::voice: return "voice";
    }
    return "checking";
}

bool engineNeedsAttention(bool startFailed, bool localBlocked, SupervisorState supervisor) {
    return startFailed || localBlocked || supervisor == SupervisorState::failed || supervisor == SupervisorState::executableNotFound ||
           supervisor == SupervisorState::alreadyRunning;
}

AppPage choosePage(const PageInputs& in) {
    if (in.showEngineHost || engineNeedsAttention(in.startFailed, in.localBlocked, in.supervisor)) return AppPage::connect;
    if (in.checking || !in.connected) return AppPage::checking;
    if (!in.engineRunning) return AppPage::setup;
    if (in.projectName && !in.projectName->empty()) {
        switch (in.viewMode) {
            case ViewMode::editing: return AppPage::editor;
            case ViewMode::performance: return AppPage::performance;
            case ViewMode::foley: return AppPage::foley;
            case ViewMode::script: return AppPage::script;
            case ViewMode::voice: return AppPage::voice;
        }
    }
    return AppPage::projectBrowser;
}

// ---------------------------------------------------------------------------------------------

ConnectionStatusOverlay::ConnectionStatusOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("connection-status-overlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString::fromLatin1(kText));
    setAccessibleDescription(QString::fromLatin1(kText));
    setFixedHeight(32);
}

void ConnectionStatusOverlay::place() {
    if (!parentWidget()) return;
    const QRect area = parentWidget()->rect().adjusted(12, 12, -12, -12);
    const int textWidth = QFontMetrics(font()).horizontalAdvance(QString::fromLatin1(kText));
    const int width = std::min(area.width(), textWidth + 44);
    setGeometry(area.x() + (area.width() - width) / 2, area.bottom() - height() + 1, width, height());
    raise();
}

void ConnectionStatusOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xFF3A3B3E));
    p.setBrush(QColor(0xFF292A2E));
    p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFE5686F));
    p.drawEllipse(QPoint(16, height() / 2), 5, 5);
    p.setPen(QColor(0xFFE6E6E6));
    const QRect textRect = rect().adjusted(30, 0, -10, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(QString::fromLatin1(kText), Qt::ElideRight, textRect.width()));
}

// ---------------------------------------------------------------------------------------------

AppShell::AppShell(state::ProviderContainer& container, ShellEngineHost host, int startupCheckMs, QWidget* parent)
    : QWidget(parent), container_(container), host_(std::move(host)), startupCheckMs_(startupCheckMs) {
    setObjectName("app-shell");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The undo and redo keys work on every page; the voice designer that Ctrl+Shift+F would
    // silence is not part of this studio, so that chord has nothing to turn off.
    auto historyView = container_.read(state::historyViewProvider);
    historyKeys_ = new GlobalHistoryShortcuts({[historyView] { historyView->undo(); }, [historyView] { historyView->redo(); }, {}}, this);
    AppMenuBar::Callbacks bar;
    bar.onProjectDialog = [this](ProjectDialogMode mode) {
        const auto browserMode = mode == ProjectDialogMode::saveAs   ? projects::ProjectBrowserMode::saveAs
                                 : mode == ProjectDialogMode::rename ? projects::ProjectBrowserMode::rename
                                                                     : projects::ProjectBrowserMode::open;
        // Without an open project there is no studio to return to: the browser is the page.
        container_.read(projects::projectBrowserControllerProvider)->open(browserMode, page_ == AppPage::projectBrowser);
    };
    bar.onAudioEngineSettings = [this] {
        showEngineHost_ = true;
        refresh();
    };
    bar.onShowEngineSetup = [this] { refresh(); };
    bar.promptToSaveChanges = host_.promptToSaveChanges;
    menuBar_ = new AppMenuBar(container_, bar, this);
    layout->addWidget(menuBar_);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);
    overlay_ = new ConnectionStatusOverlay(this);
    overlay_->hide();
    // The project browser lies over every page but the engine's connection page; the session
    // flow opens it as the start page or reopens the last project.
    browser_ = new projects::ProjectBrowserOverlay(container_, this);
    sessionFlow_ = new projects::ProjectSessionFlow(container_, this);

    // The store follows the connection while the shell lives.
    container_.read(state::engineSyncProvider);

    startupTimer_.setSingleShot(true);
    connect(&startupTimer_, &QTimer::timeout, this, &AppShell::startupCheck);
    startupTimer_.start(startupCheckMs_);

    const bool seen = container_.read(state::appSettingsProvider)->state().setupSeen;
    showEngineHost_ = !seen;
    firstRun_ = !seen;

    QTimer::singleShot(0, this, [this] {
        if (container_.read(state::isConnectedProvider)) markSetupSeen();
    });
    container_.listen(state::isConnectedProvider, &listenContext_, [this](bool connected) {
        if (connected) markSetupSeen();
        refresh();
    });
    container_.listen(state::engineStateProvider, &listenContext_, [this](const auto&) {
        endChecking();
        refresh();
    });
    container_.listen(state::engineRunningProvider, &listenContext_, [this](bool) { refresh(); });
    container_.listen(state::currentProjectNameProvider, &listenContext_, [this](const auto&) { refresh(); });
    connect(container_.read(viewModeProvider).get(), &state::Notifier::changed, this, &AppShell::refresh);
    refresh();
}

AppShell::~AppShell() { startupTimer_.stop(); }

void AppShell::startupCheck() {
    if (checking_ && container_.read(state::isConnectedProvider)) {
        ++startupRechecks_;
        if (startupRechecks_ <= kMaxRechecks) {
            startupTimer_.start(startupCheckMs_);
            return;
        }
    }
    if (checking_ && !engineBootRequested_) {
        engineBootRequested_ = true;
        if (host_.bootstrap) host_.bootstrap();
    }
    endChecking();
}

void AppShell::endChecking() {
    if (!checking_) return;
    checking_ = false;
    refresh();
}

void AppShell::markSetupSeen() {
    auto settings = container_.read(state::appSettingsProvider);
    if (settings->state().setupSeen) return;
    settings->update([](persistence::AppSettings s) {
        s.setupSeen = true;
        return s;
    });
}

void AppShell::leaveSetup() {
    markSetupSeen();
    showEngineHost_ = false;
    firstRun_ = false;
    refresh();
}

void AppShell::refresh() {
    PageInputs in;
    in.showEngineHost = showEngineHost_;
    if (host_.hostState) {
        const auto hs = host_.hostState();
        in.startFailed = hs.startFailed;
        in.localBlocked = hs.localBlocked;
    }
    in.supervisor = host_.supervisorState ? host_.supervisorState() : SupervisorState::stopped;
    in.checking = checking_;
    in.connected = container_.read(state::isConnectedProvider);
    in.engineRunning = container_.read(state::engineRunningProvider);
    in.projectName = container_.read(state::currentProjectNameProvider);
    in.viewMode = container_.read(viewModeProvider)->state();
    const AppPage previous = page_;
    page_ = choosePage(in);
    // Every visit of the editor starts a new workspace: it reads the stored mixer height again
    // and shows the track headers first.
    if (page_ == AppPage::editor && previous != AppPage::editor) {
        if (auto it = pages_.find(AppPage::editor); it != pages_.end()) {
            stack_->removeWidget(it->second);
            it->second->deleteLater();
            pages_.erase(it);
        }
    }
    menuBar_->setVisible(page_ != AppPage::checking && page_ != AppPage::connect && page_ != AppPage::setup);
    QWidget* widget = pageWidget(page_);
    if (stack_->currentWidget() != widget) stack_->setCurrentWidget(widget);
    if (page_ == AppPage::connect) updateConnectPage();
    // A drop after the start-up check also shows the notice over the spinner it leads to, so
    // the user learns why the page went away.
    browser_->setBlocked(page_ == AppPage::connect);
    const bool notice = !in.connected && page_ != AppPage::connect && !checking_;
    overlay_->setVisible(notice);
    if (notice) overlay_->place();
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->place();
}

void AppShell::updateConnectPage() {
    const auto hs = host_.hostState ? host_.hostState() : connection::EngineHostState{};
    hostMessage_->setText(QString::fromStdString(hs.message));
    const SupervisorState sup = host_.supervisorState ? host_.supervisorState() : SupervisorState::stopped;
    const QString state = QString::fromStdString(connection::toString(sup));
    supervisorLine_->setText(QStringLiteral("Engine program: %1").arg(state.mid(state.lastIndexOf(u'.') + 1)));
    leaveButton_->setVisible(showEngineHost_);
    leaveButton_->setText(firstRun_ ? QStringLiteral("Continue") : QStringLiteral("Back"));
}

QWidget* AppShell::pageWidget(AppPage page) {
    if (auto it = pages_.find(page); it != pages_.end()) return it->second;
    auto* widget = new QWidget(stack_);
    widget->setObjectName(QString::fromLatin1(pageName(page)));
    auto* layout = new QVBoxLayout(widget);
    if (page != AppPage::editor) layout->setAlignment(Qt::AlignCenter);
    const auto title = [&](const QString& text) {
        auto* label = new QLabel(text, widget);
        QFont f = label->font();
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * 1.4);
        else if (f.pixelSize() > 0)
            f.setPixelSize(f.pixelSize() * 7 / 5);
        f.setBold(true);
        label->setFont(f);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    };
    switch (page) {
        case AppPage::checking: {
            auto* spinner = new QProgressBar(widget);
            spinner->setRange(0, 0);
            spinner->setFixedWidth(160);
            spinner->setTextVisible(false);
            layout->addWidget(spinner, 0, Qt::AlignCenter);
            break;
        }
        case AppPage::connect: {
            title(QStringLiteral("Audio engine"));
            hostMessage_ = new QLabel(widget);
            hostMessage_->setObjectName("engine-host-message");
            hostMessage_->setWordWrap(true);
            hostMessage_->setAlignment(Qt::AlignCenter);
            hostMessage_->setMaximumWidth(560);
            layout->addWidget(hostMessage_, 0, Qt::AlignCenter);
            supervisorLine_ = new QLabel(widget);
            supervisorLine_->setObjectName("engine-supervisor-state");
            supervisorLine_->setAlignment(Qt::AlignCenter);
            layout->addWidget(supervisorLine_, 0, Qt::AlignCenter);
            leaveButton_ = new QPushButton(widget);
            leaveButton_->setObjectName("engine-host-leave");
            connect(leaveButton_, &QPushButton::clicked, this, &AppShell::leaveSetup);
            layout->addWidget(leaveButton_, 0, Qt::AlignCenter);
            break;
        }
        case AppPage::setup: {
            title(QStringLiteral("Setup"));
            auto* open = new QPushButton(QStringLiteral("Audio Engine Settings..."), widget);
            connect(open, &QPushButton::clicked, this, [this] {
                showEngineHost_ = true;
                refresh();
            });
            layout->addWidget(open, 0, Qt::AlignCenter);
            break;
        }
        case AppPage::projectBrowser: break;  // the project browser opens over this empty page
        case AppPage::editor: {
            layout->setContentsMargins(0, 0, 0, 0);
            EditorPanels panels;
            auto* timelinePanel = new timeline_panel::TimelinePanel(container_.read(timeline_panel::timelinePanelControllerProvider), widget);
            panels.timeline = timelinePanel;
            // An audio clip opens in the audio editor: by double click, or Enter / Ctrl+E with one clip selected.
            {
                auto panelController = container_.read(timeline_panel::timelinePanelControllerProvider);
                QPointer<timeline_panel::TimelinePanel> where(timelinePanel);
                const auto openEditor = [where, panelController](std::int64_t clipId) {
                    if (where && !audio_editor::audioEditorOpen()) audio_editor::openAudioEditor(where, panelController, clipId);
                };
                panelController->input().clipHandlers["audio"] = [openEditor](const timeline::TimelineClip& clip) { openEditor(clip.id); };
                auto& keyboard = transport::HardwareKeyboard::instance();
                keyboard.addHandler(timelinePanel, [where, panelController, openEditor](const QKeyEvent& e, std::uint64_t) {
                    if (e.type() != QEvent::KeyPress || !where || !where->isVisible()) return false;
                    const bool mod = e.modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
                    const bool enter = e.key() == Qt::Key_Return && !(e.modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) && !mod;
                    if (!enter && !(mod && e.key() == Qt::Key_E)) return false;
                    if (transport::isTextInputFocused() || QmDialogRoute::topmost()) return false;
                    const auto& ids = panelController->editState().selectedClipIds;
                    if (ids.size() != 1) return false;
                    const auto clip = panelController->clipById(*ids.begin());
                    if (!clip) return false;
                    openEditor(clip->id);
                    return true;
                });
                connect(timelinePanel, &QObject::destroyed, &keyboard, [&keyboard, timelinePanel] { keyboard.removeHandler(timelinePanel); });
            }
            // One dropped or picked sound asks how it goes in, so cut-and-fill is one choice away.
            timelinePanel->chooseInsertMode = [timeline = timelinePanel](std::function<void(std::optional<timeline_panel::DropInsertMode>)> done) {
                projects::showInsertModeDialog(timeline, [done = std::move(done)](std::optional<projects::InsertMode> mode) {
                    if (!mode) return done(std::nullopt);
                    done(*mode == projects::InsertMode::cutAndFill ? timeline_panel::DropInsertMode::cutAndFill : timeline_panel::DropInsertMode::inPlace);
                });
            };
            panels.tracks = new tracks::TracksPanel(container_);
            auto* container = &container_;
            // The editor's transport keys live as long as its transport bar.
            transport::TransportBar::Hooks hooks;
            hooks.exports = [this, container] { exporting::showBackgroundExportsDialog(window(), *container); };
            panels.transport = new transport::TransportKeyboardHandler(
                [container] { return container->read(transport::transportActionsProvider); },
                new transport::TransportBar(container_, hooks));
            layout->addWidget(new EditorWorkspace(*container_.read(wiring::splitterStoreProvider), panels, widget));
            break;
        }
        default: title(QString::fromLatin1(pageName(page))); break;
    }
    pages_[page] = widget;
    stack_->addWidget(widget);
    return widget;
}

// ---------------------------------------------------------------------------------------------

StudioRootLayer::StudioRootLayer(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName("studio-root-layer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

}  // namespace qm::shell
