// The menu bar, its dialogs and the app-wide keys, offscreen over a loop connection that keeps
// the frames the app sends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "fakes.h"
#include "history/history_manager.h"
#include "persistence/key_value_store.h"
#include "shell/app_menu_bar.h"
#include "shell/editor_workspace.h"
#include "persistence/splitter_store.h"
#include "persistence/app_stores.h"
#include "platform/app_paths.h"
#include "shell/history_shortcuts.h"
#include "shell/menu_dialogs.h"
#include "shell/templates_dialog.h"
#include <QComboBox>
#include "shell/view_mode.h"
#include "state/app_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/kit/qm_menus.h"
#include "wiring/app_wiring.h"

using namespace qm::shell;
using qm::state::test::LoopTransport;
using qm::state::test::make;
namespace proto = qm::protocol;

namespace {

int argc = 1;
char arg0[] = "app_shell_menu_tests";
char* argv[] = {arg0, nullptr};
QApplication& app() {
    if (!qApp) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

class MemoryStore : public qm::persistence::KeyValueStore {
public:
    std::optional<std::string> getString(const std::string& key) override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setString(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }
    std::map<std::string, std::string> values;
};

std::vector<std::shared_ptr<qm::history::FnCommand>> steps(int n) {
    std::vector<std::shared_ptr<qm::history::FnCommand>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_shared<qm::history::FnCommand>("t", "step " + std::to_string(i), [] {}, [] {}));
    return out;
}

struct BarRig {
    std::shared_ptr<LoopTransport> connection = std::make_shared<LoopTransport>();
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    qm::state::ProviderContainer container;
    std::shared_ptr<qm::state::EngineStoreLink> link;
    std::unique_ptr<QWidget> window;
    AppMenuBar* bar = nullptr;
    std::vector<ProjectDialogMode> dialogs;

    explicit BarRig(std::map<std::string, std::string> stored = {}) {
        app();
        store->values = std::move(stored);
        container.overrideWith(qm::state::keyValueStoreProvider, std::shared_ptr<qm::persistence::KeyValueStore>(store));
        link = qm::wiring::wireApp(container, connection);
        connection->connect();
        window = std::make_unique<QWidget>();
        window->resize(1000, 600);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        AppMenuBar::Callbacks cb;
        cb.onProjectDialog = [this](ProjectDialogMode m) { dialogs.push_back(m); };
        bar = new AppMenuBar(container, cb, window.get());
        layout->addWidget(bar);
        auto* body = new QLineEdit(window.get());
        body->setObjectName("other-field");
        layout->addWidget(body, 1);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    ~BarRig() {
        window.reset();
        qm::keymap::Keymap::instance().attach(nullptr);
    }
    std::shared_ptr<qm::state::AppStore> appStore() { return container.read(qm::state::appStoreProvider); }
    std::shared_ptr<qm::history::HistoryManager> history() { return container.read(qm::state::historyManagerProvider); }
    QStringList toasts() {
        QStringList out;
        for (auto* t : window->findChildren<QmToastView*>()) out << t->message();
        return out;
    }
    QStringList rowNames(const char* list) {
        QStringList out;
        auto* l = window->findChild<QWidget*>(list);
        if (!l) return out;
        for (auto* row : l->findChildren<DenseRow*>()) out << row->objectName();
        return out;
    }
};

TEST(AppMenuBar, TitleFieldSendsOneFrameOnlyForAChange) {
    BarRig r;
    QLineEdit* title = r.bar->titleField();
    ASSERT_TRUE(title);
    title->setFocus();
    QTest::keyClicks(title, "Take 2");
    QTest::keyClick(title, Qt::Key_Return);
    ASSERT_EQ(r.connection->sent.size(), 1u);
    const proto::Frame expected{0x46, 0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x54, 0x61, 0x6B, 0x65, 0x20, 0x32};
    EXPECT_EQ(r.connection->sent[0], expected);
    // Leaving the field after Enter, and an unchanged title, send nothing more.
    r.window->findChild<QLineEdit*>("other-field")->setFocus();
    r.appStore()->dispatch(make<proto::S2C_TransportSnapshot>([](auto& m) { m.audioTitle = "Take 2"; }));
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(r.connection->sent.size(), 1u);
}

TEST(AppMenuBar, ProjectSavesScansAndFillGaps) {
    BarRig r;
    r.history()->push(steps(1)[0]);
    ASSERT_TRUE(r.history()->dirty());
    r.appStore()->dispatch(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 1;
        m.ok = true;
        m.name = "X";
    }));
    r.appStore()->dispatch(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 2;
        m.ok = true;
        m.name = "Y";
    }));
    EXPECT_EQ(r.toasts(), QStringList{"Project \"X\" saved"});
    EXPECT_FALSE(r.history()->dirty());

    // A scan cut off by a lost connection.
    r.appStore()->update([](const qm::state::AppStatePtr& s) {
        auto next = std::make_shared<qm::state::AppState>(*s);
        next->pluginCatalog = qm::state::copyWith(s->pluginCatalog, [](qm::state::PluginCatalogState& c) { c.scanning = true; });
        return qm::state::AppStatePtr(std::move(next));
    });
    EXPECT_TRUE(r.toasts().contains("Scanning plugins..."));
    r.appStore()->setConnected(false);
    EXPECT_FALSE(r.container.read(qm::state::pluginCatalogProvider)->scanning);
    EXPECT_EQ(r.container.read(qm::state::pluginCatalogProvider)->diagnostics, "Scan interrupted: disconnected from engine.");
    EXPECT_TRUE(r.toasts().contains("Scan interrupted: disconnected from engine."));
    r.appStore()->setConnected(true);

    // Fill Gaps: "Cancel" sends nothing.
    const size_t before = r.connection->sent.size();
    ASSERT_TRUE(r.bar->trigger("Edit", "Fill Gaps"));
    auto* route = QmDialogRoute::topmost();
    ASSERT_TRUE(route);
    QWidget* cancel = nullptr;
    for (auto* b : route->findChildren<QmButton*>())
        if (b->props().label == "Cancel") cancel = b;
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return QmDialogRoute::topmost() == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.connection->sent.size(), before);
}

TEST(AppMenuBar, CommandSearchThroughCtrlK) {
    BarRig r;
    r.history()->push(steps(1)[0]);
    r.window->findChild<QLineEdit*>("other-field")->setFocus();
    QTest::keyClick(r.window->findChild<QLineEdit*>("other-field"), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(QmDialogRoute::topmost());
    auto* field = r.window->findChild<QLineEdit*>("command-search-field");
    ASSERT_TRUE(field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    const auto titles = [&] {
        QStringList out;
        for (auto* row : r.window->findChild<QWidget*>("command-search-list")->findChildren<DenseRow*>())
            if (!row->objectName().isEmpty()) out << row->title();
        return out;
    };
    QTest::keyClicks(field, "ctrl+z");
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(), QStringList{"Undo step 0"});
    field->clear();
    QTest::keyClicks(field, "nothing like this");
    EXPECT_TRUE(r.window->findChild<QWidget*>("command-search-empty")->isVisible());
    // Enter runs the first match: Undo.
    field->clear();
    QTest::keyClicks(field, "undo step");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(r.history()->canUndo());
    EXPECT_TRUE(QTest::qWaitFor([] { return QmDialogRoute::topmost() == nullptr; }, 5000));

    QTest::keyClick(r.window->findChild<QLineEdit*>("other-field"), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(QmDialogRoute::topmost());
    QTest::keyClick(r.window->findChild<QLineEdit*>("command-search-field"), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return QmDialogRoute::topmost() == nullptr; }, 5000));
}

TEST(UndoHistoryDialog, ListsFutureThenPastAndJumps) {
    BarRig r;
    auto history = r.history();
    showUndoHistoryDialog(r.window.get(), history);
    EXPECT_TRUE(r.window->findChild<QWidget*>("undo-history-empty")->isVisible());
    QmDialogRoute::topmost()->close(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([] { return QmDialogRoute::topmost() == nullptr; }, 5000));

    for (auto& s : steps(5)) history->push(s);
    history->undo();
    history->undo();
    auto* route = showUndoHistoryDialog(r.window.get(), history);
    QCoreApplication::processEvents();
    const auto names = [&] {
        QStringList out;
        for (auto* row : route->findChild<QWidget*>("undo-history-list")->findChildren<DenseRow*>(Qt::FindDirectChildrenOnly))
            if (row->isVisibleTo(route)) out << row->objectName();
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"redo-1", "redo-0", "undo-0", "undo-1", "undo-2"}));
    EXPECT_TRUE(route->findChild<DenseRow*>("undo-0")->selected());
    route->findChild<DenseRow*>("redo-1")->tap();
    EXPECT_FALSE(history->canRedo());
    EXPECT_EQ(history->undoLabels().size(), 5u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return names().size() == 5 && names().front() == "undo-0"; }, 5000));
    route->close(std::nullopt);
}

TEST(GlobalHistoryShortcuts, KeysTextFieldsAndOnceEachEvent) {
    app();
    auto history = std::make_shared<qm::history::HistoryManager>();
    for (auto& s : steps(3)) history->push(s);
    int kills = 0;
    GlobalHistoryShortcuts keys({[&] { history->undo(); }, [&] { history->redo(); }, [&] { ++kills; }});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLineEdit(&window);
    auto* plain = new QWidget(&window);
    plain->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(text);
    layout->addWidget(plain);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);

    text->setFocus();
    QTest::keyClicks(text, "ab");
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(history->undoLabels().size(), 3u);  // left to the text field
    EXPECT_EQ(text->text(), "");                 // which undid its own typing
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(kills, 1);

    plain->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(plain, &press);
    QApplication::sendEvent(&window, &press);  // the very same event once more
    EXPECT_EQ(history->undoLabels().size(), 2u);
    const std::pair<int, Qt::KeyboardModifiers> redoKeys[] = {{Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
                                                             {Qt::Key_Y, Qt::ControlModifier}};
    history->undo();
    for (const auto& [key, mods] : redoKeys) QTest::keyClick(plain, Qt::Key(key), mods);
    EXPECT_EQ(history->undoLabels().size(), 3u);
}

TEST(ViewMode, StoredModeAndShellPage) {
    BarRig r(std::map<std::string, std::string>{{"daw-tab-view-mode", "Script"}});
    auto views = r.container.read(viewModeProvider);
    EXPECT_EQ(views->state(), ViewMode::editing);
    auto* foley = r.window->findChild<QWidget*>("view-mode-foley");
    ASSERT_TRUE(foley);
    QTest::mouseClick(foley, Qt::LeftButton);
    EXPECT_EQ(views->state(), ViewMode::foley);
    EXPECT_EQ(r.store->values["daw-tab-view-mode"], "foley");
    r.store->values.erase("daw-tab-view-mode");
    views->set(ViewMode::foley);  // the current mode again writes nothing
    EXPECT_EQ(r.store->values.count("daw-tab-view-mode"), 0u);
}

}  // namespace

namespace {


struct WorkspaceRig {
    std::shared_ptr<MemoryStore> prefs = std::make_shared<MemoryStore>();
    qm::persistence::KeyValueSplitterStore store{*prefs, "splitter."};
    std::unique_ptr<EditorWorkspace> workspace;
    explicit WorkspaceRig(std::optional<std::string> stored, QSize size) {
        app();
        if (stored) prefs->values["splitter.daw-ui-mixer-height"] = *stored;
        workspace = std::make_unique<EditorWorkspace>(store);
        workspace->resize(size);
        workspace->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(workspace.get()));
    }
};

TEST(EditorWorkspace, MixerHeightFollowsStoreWindowAndSplitter) {
    struct Case {
        std::optional<std::string> stored;
        int height;
        int shown;
    };
    const Case cases[] = {{"30.0", 900, 75}, {"500.0", 900, 420}, {std::nullopt, 900, 106}, {"300.0", 250, 75}};
    for (const Case& c : cases) {
        WorkspaceRig r(c.stored, QSize(1000, c.height));
        EXPECT_EQ(r.workspace->mixerStrip()->height(), c.shown) << c.stored.value_or("-");
        EXPECT_EQ(r.prefs->values.count("splitter.daw-ui-mixer-height") ? r.prefs->values["splitter.daw-ui-mixer-height"] : "",
                  c.stored.value_or(""));  // showing never writes
    }

    WorkspaceRig r("300.0", QSize(1000, 720));
    QTest::mouseDClick(r.workspace->splitter(), Qt::LeftButton);
    EXPECT_EQ(r.prefs->values["splitter.daw-ui-mixer-height"], "106.0");
    EXPECT_EQ(r.workspace->mixerStrip()->height(), 106);
    // A drag past the largest height stops there, and its end writes the clamped value.
    auto* handle = r.workspace->splitter();
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start - QPoint(0, 300));
    QTest::mouseMove(handle, start - QPoint(0, 600));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(0, 600));
    EXPECT_EQ(r.prefs->values["splitter.daw-ui-mixer-height"], "420.0");
}

TEST(EditorWorkspace, WideFromSevenHundredAndTheStripsTopBorder) {
    WorkspaceRig r(std::nullopt, QSize(700, 500));
    EXPECT_TRUE(r.workspace->wide());
    r.workspace->resize(699, 500);
    EXPECT_FALSE(r.workspace->wide());
    EXPECT_TRUE(r.workspace->findChild<QWidget*>("tracks-panel")->isVisible());
    r.workspace->findChild<QmButton*>("editor-show-timeline")->props().onPressed();
    EXPECT_TRUE(r.workspace->findChild<QWidget*>("timeline-panel")->isVisible());
    EXPECT_FALSE(r.workspace->findChild<QWidget*>("tracks-panel")->isVisible());

    r.workspace->resize(1000, 250);
    const QImage shot = r.workspace->grab().toImage();
    const QColor border = shot.pixelColor(500, 175);
    const QColor above = shot.pixelColor(500, 174);
    EXPECT_EQ(border, QColor(0xFF505359));
    EXPECT_NE(above, border);
    EXPECT_NE(shot.pixelColor(500, 176), border);
    if (border != QColor(0xFF505359)) shot.save(QDir::temp().filePath("editor_workspace_1000x250.png"));
}

}  // namespace

namespace {

QString shownIn(QWidget* root, const QString& id) {
    auto* row = root->findChild<QWidget*>("keymap-row-" + id);
    if (!row) return "<none>";
    return row->findChild<QLabel*>("keymap-shown")->text();
}

TEST(KeymapDialog, CapturesThroughKeysIntoTheSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qm::platform::AppPaths paths(dir.path().toStdString());
    ASSERT_FALSE(paths.ensureAll());
    auto fileStore = qm::persistence::openAppStores(paths, true).keyValue;
    app();
    qm::state::ProviderContainer container;
    container.overrideWith(qm::state::keyValueStoreProvider, fileStore);
    auto connection = std::make_shared<LoopTransport>();
    auto link = qm::wiring::wireApp(container, connection);
    QWidget window;
    window.resize(1000, 800);
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new AppMenuBar(container, {}, &window);
    layout->addWidget(bar);
    layout->addStretch(1);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_TRUE(bar->trigger("Edit", "Keyboard Shortcuts..."));
    auto* route = QmDialogRoute::topmost();
    ASSERT_TRUE(route);
    auto* capture = route->findChild<QWidget*>("keymap-capture");
    const auto change = [&](const QString& id) { route->findChild<QmButton*>("keymap-change-" + id)->props().onPressed(); };
    int readOnly = 0;
    for (auto* row : route->findChildren<QWidget*>(QRegularExpression("^keymap-row-ref/"))) readOnly += row->isVisibleTo(route) ? 1 : 0;
    EXPECT_EQ(readOnly, 11);

    change("Edit/Undo");
    EXPECT_EQ(shownIn(route, "Edit/Undo"), "Press keys...");
    QTest::keyClick(capture, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone keeps capturing
    EXPECT_EQ(shownIn(route, "Edit/Undo"), "Press keys...");
    QTest::keyClick(capture, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(shownIn(route, "Edit/Undo"), "Ctrl+U");
    EXPECT_NE(fileStore->getString("keymap-overrides").value_or("").find("\"Edit/Undo\":\"Mod+U\""), std::string::npos);
    QFile settings(QString::fromStdString((paths.dataDir() / "settings.json").string()));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("Mod+U"));
    bool menuShows = false;
    for (const auto& g : bar->displayedGroups())
        for (const auto& i : g.items)
            if (i.label == "Undo" && i.shortcut && i.shortcut->label() == "Ctrl+U") menuShows = true;
    EXPECT_TRUE(menuShows);

    change("Edit/Keyboard Shortcuts...");
    QTest::keyClick(capture, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(QmDialogRoute::topmost(), route);  // captured, not a command search
    EXPECT_EQ(shownIn(route, "Edit/Command Search..."), "-");
    route->findChild<QmButton*>("keymap-reset-Edit/Command Search...")->props().onPressed();
    EXPECT_EQ(shownIn(route, "Edit/Command Search..."), "Ctrl+K");

    change("Timeline/Select tool");
    QTest::keyClick(capture, Qt::Key_V, Qt::ShiftModifier);
    EXPECT_EQ(shownIn(route, "Timeline/Select tool"), "V");
    QStringList toasts;
    for (auto* t : window.findChildren<QmToastView*>()) toasts << t->message();
    EXPECT_TRUE(toasts.contains("Timeline keys are single keys (a letter or a digit)."));

    route->close(std::nullopt);
    window.close();
}

}  // namespace

namespace {

TEST(TemplatesDialog, EmptyArrangementTemplatesAndUndo) {
    BarRig r;
    QTemporaryDir dir;
    auto arrangement = r.container.read(midiArrangementProvider);
    auto* route = showTemplatesDialog(r.window.get(), *arrangement, dir.path().toStdString());
    auto* dialog = route->findChild<TemplatesDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(route->findChild<QComboBox*>("preset-track")->currentText(), "");
    EXPECT_EQ(route->findChild<QComboBox*>("preset-track")->placeholderText(), "No MIDI track yet");
    route->findChild<QmButton*>("template-save")->props().onPressed();
    EXPECT_EQ(dialog->status(), "There is no MIDI in this project yet.");
    route->findChild<QmButton*>("preset-use-Warm Pad")->props().onPressed();
    EXPECT_EQ(dialog->status(), "Pick a MIDI track first.");
    EXPECT_FALSE(route->findChild<QWidget*>("template-delete-empty"));  // built-in: no delete

    route->findChild<QmButton*>("template-use-empty")->props().onPressed();
    EXPECT_EQ(arrangement->project()->tracks.size(), 1u);
    EXPECT_EQ(dialog->status(), "Added \"One MIDI track\" to the project. Undo takes it back.");
    route->findChild<QmButton*>("template-use-empty")->props().onPressed();
    EXPECT_EQ(arrangement->project()->tracks.size(), 2u);
    EXPECT_EQ(r.history()->undoLabel(), "Template: One MIDI track");
    r.history()->undo();
    EXPECT_EQ(arrangement->project()->tracks.size(), 1u);
    EXPECT_EQ(route->findChild<QComboBox*>("preset-track")->currentText(), "MIDI 1");
    route->findChild<QmButton*>("preset-use-Drum machine")->props().onPressed();
    EXPECT_EQ(arrangement->project()->tracks[0]->slotId, "drums");
    route->close(std::nullopt);
}

}  // namespace

namespace {

TEST(AppMenuBar, SettingsStopsARunningEngineAfterTheSaveQuestion) {
    BarRig r;
    std::function<void()> pending;
    int setups = 0;
    AppMenuBar::Callbacks cb;
    cb.promptToSaveChanges = [&](std::function<void()> then) { pending = std::move(then); };
    cb.onShowEngineSetup = [&] { ++setups; };
    auto* bar = new AppMenuBar(r.container, cb, r.window.get());
    const auto sentStops = [&] {
        return std::count_if(r.connection->sent.begin(), r.connection->sent.end(), [](const proto::Frame& f) { return !f.empty() && f[0] == 2; });
    };
    ASSERT_TRUE(bar->trigger("File", "Settings"));  // engine stopped: nothing
    EXPECT_FALSE(pending);
    r.appStore()->dispatch(make<proto::S2C_EngineStateChanged>([](auto& m) { m.running = true; }));
    ASSERT_TRUE(bar->trigger("File", "Settings"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(sentStops(), 0);
    pending();
    EXPECT_EQ(sentStops(), 1);
    EXPECT_EQ(setups, 1);

    // Add Track goes after the selected visible row.
    r.appStore()->dispatch(make<proto::S2C_TrackListSnapshot>([](auto& m) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            proto::TrackInfoDto t;
            t.id = 10 + i;
            t.order = i;
            m.tracks.push_back(t);
        }
    }));
    r.connection->sent.clear();
    ASSERT_TRUE(bar->trigger("Multitrack", "Add Track"));
    ASSERT_EQ(r.connection->sent.size(), 1u);
    const auto parsed = proto::parseFrame(r.connection->sent[0]);
    ASSERT_TRUE(parsed);
    const auto add = proto::C2S_AddTrack::decode(parsed->payload);
    EXPECT_EQ(add->name, "Track 4");
    EXPECT_EQ(add->insertPosition, 1u);  // after the selected first track
}

}  // namespace
