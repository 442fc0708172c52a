// The project browser controller, the session flow and the save-changes question over a
// scripted engine connection, offscreen; the browser's start page and the save dialog as
// screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "fakes.h"
#include "history/history_manager.h"
#include "project_fixtures.h"
#include "projects/project_browser_view.h"
#include "projects/project_session_flow.h"
#include "projects/save_changes.h"
#include "state/app_providers.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "wiring/app_wiring.h"

using namespace qm::projects;
using qm::connection::ConnectionStatus;
using qm::state::test::FakeConnection;
using qm::state::test::make;
namespace proto = qm::protocol;
using qm::projects::test::summary;

namespace {

int argc = 1;
char arg0[] = "app_projects_tests";
char* argv[] = {arg0, nullptr};
void app() {
    if (!qApp) new QApplication(argc, argv);
}

class FakeSetup : public SetupController {
public:
    void restartEngine() override { ++restarts; }
    bool startEngineWithSavedDevices() override {
        ++savedDeviceStarts;
        return restartsAudio;
    }
    bool restartsAudio = true;
    int restarts = 0;
    int savedDeviceStarts = 0;
};

class ManualScheduler : public qm::platform::Scheduler {
public:
    struct Task : qm::platform::ScheduledTask {
        std::function<void()> fn;
        void cancel() override { fn = nullptr; }
    };
    std::shared_ptr<qm::platform::ScheduledTask> schedule(std::chrono::milliseconds, std::function<void()> action) override {
        auto t = std::make_shared<Task>();
        t->fn = std::move(action);
        tasks.push_back(t);
        return t;
    }
    void fireAll() {
        auto all = std::move(tasks);
        for (auto& t : all)
            if (t->fn) t->fn();
    }
    std::vector<std::shared_ptr<Task>> tasks;
};

struct Rig {
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    qm::state::ProviderContainer container;
    std::shared_ptr<FakeSetup> setup = std::make_shared<FakeSetup>();
    std::shared_ptr<qm::state::EngineStoreLink> link;

    Rig() {
        app();
        container.overrideWith(setupControllerProvider, std::shared_ptr<SetupController>(setup));
        link = qm::wiring::wireApp(container, connection);
    }
    std::shared_ptr<ProjectBrowserController> browser() { return container.read(projectBrowserControllerProvider); }
    void running(bool on) {
        connection->allIncoming.publish(make<proto::S2C_EngineStateChanged>([on](auto& m) { m.running = on; }));
    }
    void result(int op, bool ok, const std::string& name, const std::string& error = "") {
        connection->allIncoming.publish(make<proto::S2C_ProjectOpResult>([&](auto& m) {
            m.op = static_cast<std::uint8_t>(op);
            m.ok = ok;
            m.name = name;
            m.error = error;
        }));
    }
    void list(std::vector<std::string> names, std::vector<proto::ProjectSummary> summaries) {
        connection->allIncoming.publish(make<proto::S2C_ProjectList>([&](auto& m) {
            m.names = names;
            m.summaries = summaries;
        }));
    }
    std::vector<std::pair<std::string, proto::FieldMap>> sent(const std::string& name) const {
        std::vector<std::pair<std::string, proto::FieldMap>> out;
        for (const auto& s : connection->sent)
            if (s.first == name) out.push_back(s);
        return out;
    }
};

std::string field(const proto::FieldMap& map, const std::string& key) {
    const auto* value = map.find(key);
    return value ? value->toString() : "<none>";
}

QString artifact(const QString& name) {
    QDir().mkpath(QStringLiteral(QM_BINARY_DIR "/screenshots"));
    return QStringLiteral(QM_BINARY_DIR "/screenshots/") + name;
}

}  // namespace

TEST(ProjectBrowserController, NamesOverwriteAndCopy) {
    Rig r;
    r.list({"my-song", "Band"}, {summary("my song", 10, 2, 1), summary("Band", 0, 0, 0, true)});
    auto b = r.browser();
    struct Case {
        ProjectBrowserMode mode;
        std::string overwrite;
        std::string rename;
    };
    for (const auto& c : {Case{ProjectBrowserMode::saveAs, "true", "false"}, Case{ProjectBrowserMode::rename, "false", "true"}}) {
        b->open(c.mode);
        EXPECT_FALSE(r.sent("C2S_RequestProjectList").empty());
        const auto entries = *b->entries();
        const auto before = r.sent("C2S_SaveProjectAs").size();
        EXPECT_EQ(b->submitName("  My Song  ", entries), SubmitOutcome::needsOverwriteConfirm);
        EXPECT_EQ(r.sent("C2S_SaveProjectAs").size(), before);
        EXPECT_EQ(b->submitName("  My Song  ", entries, true), SubmitOutcome::sent);
        const auto saves = r.sent("C2S_SaveProjectAs");
        ASSERT_EQ(saves.size(), before + 1);
        EXPECT_EQ(field(saves.back().second, "name"), "My Song");
        EXPECT_EQ(field(saves.back().second, "overwrite"), c.overwrite);
        EXPECT_EQ(field(saves.back().second, "renameProject"), c.rename);
    }
    b->open(ProjectBrowserMode::open);
    const auto saves = r.sent("C2S_SaveProjectAs").size();
    EXPECT_EQ(b->submitName("\t", *b->entries()), SubmitOutcome::invalid);
    EXPECT_EQ(b->state().statusText, "Invalid project name.");
    EXPECT_EQ(b->submitCopy("my-song", "MY SONG", *b->entries()), "A project named \u201CMY SONG\u201D already exists. Choose a new name.");
    EXPECT_EQ(r.sent("C2S_SaveProjectAs").size(), saves);
    EXPECT_EQ(b->submitCopy("my-song", std::string(129, 'x'), *b->entries()), "Invalid project name.");
}

TEST(ProjectBrowserController, ResultsAreActedOnOnce) {
    Rig r;
    r.list({"Old", "Fresh"}, {summary("Old", 1, 1, 1), summary("Fresh", 1, 1, 1, false, false)});
    auto b = r.browser();
    b->open(ProjectBrowserMode::open, true);
    b->loadProject("Fresh");
    auto loads = r.sent("C2S_LoadProject");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(field(loads[0].second, "recovery"), "true");  // never saved: opens from its auto-save
    EXPECT_TRUE(b->state().loading);
    b->loadProject("Old");  // ignored while one is outstanding
    EXPECT_EQ(r.sent("C2S_LoadProject").size(), 1u);
    r.result(0, false, "Fresh", "project file is damaged");
    EXPECT_FALSE(b->state().loading);
    EXPECT_EQ(r.setup->restarts, 1);
    EXPECT_EQ(b->state().statusText, "project file is damaged");
    EXPECT_TRUE(b->state().statusIsError);
    EXPECT_TRUE(b->state().isOpen);
    r.list({"Old"}, {summary("Old", 1, 1, 1)});  // the same result, the state changes again
    EXPECT_EQ(r.setup->restarts, 1);

    // A delete keeps the browser open; a successful save as closes it.
    r.result(3, true, "Old");
    EXPECT_TRUE(b->state().isOpen);
    EXPECT_EQ(b->state().statusText, "Done.");
    b->submitName("Brand new", *b->entries());
    r.result(1, true, "Brand-new");
    EXPECT_FALSE(b->state().isOpen);

    // A load that could not leave leaves no "Loading…" behind.
    b->open(ProjectBrowserMode::open, true);
    r.connection->refuse.insert("C2S_LoadProject");
    b->loadProject("Old");
    EXPECT_FALSE(b->state().loading);
    EXPECT_TRUE(b->state().statusIsError);
}

TEST(ProjectSessionFlow, ReopensTheLastProjectOncePerConnection) {
    Rig r;
    r.container.read(sessionProjectStoreProvider)->setPersistedProjectName("Demo");
    ProjectSessionFlow flow(r.container);
    r.running(true);
    EXPECT_TRUE(r.sent("C2S_LoadProject").empty());  // on the next turn of the loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.sent("C2S_LoadProject").empty(); }, 5000));
    QCoreApplication::processEvents();
    auto loads = r.sent("C2S_LoadProject");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(field(loads[0].second, "name"), "Demo");
    EXPECT_EQ(field(loads[0].second, "recovery"), "false");
    r.result(0, false, "Demo", "no such project");
    // A refused load may have left the audio running, so no start is asked for; the browser opens.
    EXPECT_EQ(r.setup->savedDeviceStarts, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.browser()->state().isOpen; }, 5000));

    // A second start in the same connection opens the browser as the start page.
    r.running(false);
    r.running(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.browser()->state().isOpen; }, 5000));
    EXPECT_TRUE(r.browser()->state().page);
    EXPECT_EQ(r.sent("C2S_LoadProject").size(), 1u);

    // A reconnection tries "Demo" again.
    r.browser()->close();
    r.running(false);
    r.connection->setStatus(ConnectionStatus::idle);
    r.connection->setStatus(ConnectionStatus::connected);
    r.running(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.sent("C2S_LoadProject").size() == 2; }, 5000));

    // An open project is remembered; a successful new session forgets it.
    r.result(0, true, "Other Song");
    EXPECT_EQ(r.container.read(sessionProjectStoreProvider)->getPersistedProjectName(), "Other-Song");
    r.result(2, true, "");
    EXPECT_EQ(r.container.read(sessionProjectStoreProvider)->getPersistedProjectName(), std::nullopt);
}

TEST(SaveChanges, DialogWaitsForTheSaveAndCancelSendsCancelClose) {
    Rig r;
    ManualScheduler scheduler;
    auto history = r.container.read(qm::state::historyManagerProvider);
    std::vector<std::string> commands;
    SaveChangesCoordinator coordinator(*history, scheduler,
                                       {[&] { return r.container.read(qm::state::currentProjectNameProvider); },
                                        [&](const std::string& name, bool overwrite) {
                                            return r.container.read(qm::state::commandDispatcherProvider)->saveProjectAs(name, overwrite);
                                        },
                                        [&](const std::string& command) { commands.push_back(command); }});
    r.container.listen(qm::state::projectOpEventProvider, &coordinator, [&](const qm::state::ProjectOpEvent& e) {
        if (e.result) coordinator.prompt().onProjectOpResult(e.result->ok, e.result->op);
    });
    r.result(0, true, "Demo");
    history->markDirty();
    QWidget window;
    window.resize(800, 500);
    window.show();
    int ran = 0;
    auto* route = promptToSaveChanges(&window, coordinator, [&] { ++ran; });
    ASSERT_TRUE(route);
    auto* dialog = route->findChild<SaveChangesDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>("save-changes-message")->text(),
              QString::fromUtf8("Save changes to \u201CDemo\u201D before continuing?"));
    QCoreApplication::processEvents();
    window.grab().save(artifact("save_changes_dialog.png"));

    dialog->saveButton()->props().onPressed();
    ASSERT_EQ(r.sent("C2S_SaveProjectAs").size(), 1u);
    EXPECT_EQ(field(r.sent("C2S_SaveProjectAs")[0].second, "overwrite"), "true");
    EXPECT_FALSE(dialog->saveButton()->props().onPressed);  // waits for the result
    EXPECT_FALSE(dialog->cancelButton()->props().onPressed);
    scheduler.fireAll();  // 3 s without a result
    ASSERT_TRUE(dialog->cancelButton()->props().onPressed);
    dialog->cancelButton()->props().onPressed();
    EXPECT_EQ(commands, std::vector<std::string>{"cancel-close"});
    EXPECT_FALSE(coordinator.dialogVisible());
    EXPECT_EQ(ran, 0);

    // Save, then the engine's answer: the action runs and the dialog goes.
    QPointer<QmDialogRoute> second(promptToSaveChanges(&window, coordinator, [&] { ++ran; }));
    ASSERT_TRUE(second);
    second->findChild<SaveChangesDialog*>()->saveButton()->props().onPressed();
    r.result(1, true, "Demo");
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(coordinator.dialogVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second; }, 5000));
    EXPECT_FALSE(history->dirty());

    // Escape is Cancel; a second request while asking runs its action at once.
    history->markDirty();
    QPointer<QmDialogRoute> third(promptToSaveChanges(&window, coordinator, [&] { ++ran; }));
    ASSERT_TRUE(third);
    QTest::keyClick(third->findChild<SaveChangesDialog*>(), Qt::Key_Escape);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !third; }, 5000));
    QPointer<QmDialogRoute> fourth(promptToSaveChanges(&window, coordinator, [&] { ++ran; }));
    ASSERT_TRUE(fourth);
    EXPECT_EQ(coordinator.request([&] { ran += 10; }), qm::history::SavePromptOutcome::forcedContinue);
    EXPECT_EQ(ran, 11);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fourth; }, 5000));
}

TEST(ProjectBrowserView, StartPageWithAFolderAndTwoProjects) {
    Rig r;
    QWidget window;
    window.resize(1000, 640);
    auto* overlay = new ProjectBrowserOverlay(r.container, &window);
    window.show();
    r.browser()->open(ProjectBrowserMode::open, true);
    r.list({"Band", "Take 10", "Take 9", "Band/Inside"},
           {summary("Band", 0, 0, 0, true), summary("Take 10", 75.2, 3, 1700000000000.0), summary("Take 9", -1, 2, 0),
            summary("Inside", 5, 1, 1)});
    ASSERT_TRUE(overlay->isVisible());
    auto* content = overlay->content();
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->findChild<QWidget*>("project-row-Band"));
    EXPECT_TRUE(content->findChild<QWidget*>("project-row-Take 9"));
    EXPECT_FALSE(content->findChild<QWidget*>("project-row-Band/Inside"));
    EXPECT_FALSE(content->findChild<QWidget*>("project-delete-Band"));  // folders are not deleted here
    EXPECT_FALSE(content->findChild<QWidget*>("project-copy-Take 9"));  // only the open project is copied
    EXPECT_FALSE(content->findChild<QWidget*>("project-browser-close")->isVisible());
    QCoreApplication::processEvents();
    window.grab().save(artifact("project_browser_start_page.png"));

    // A folder row opens the folder; a project row loads.
    content->findChild<QmButton*>("project-name-Band")->props().onPressed();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.browser()->state().directory, "Band");
    EXPECT_TRUE(overlay->content()->findChild<QWidget*>("project-row-Band/Inside"));
    overlay->content()->findChild<QmButton*>("project-name-Band/Inside")->props().onPressed();
    EXPECT_EQ(r.sent("C2S_LoadProject").size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(overlay->content()->findChild<QmButton*>("project-name-Band/Inside")->props().label.endsWith(QString::fromUtf8("Loading\u2026")));
    r.result(0, true, "Band/Inside");
    EXPECT_FALSE(overlay->isVisible());
}

TEST(ProjectBrowserView, NameCardOverTheStudio) {
    Rig r;
    QWidget window;
    window.resize(900, 600);
    auto* overlay = new ProjectBrowserOverlay(r.container, &window);
    window.show();
    r.browser()->open(ProjectBrowserMode::saveAs, false);
    ASSERT_TRUE(overlay->nameCard());
    EXPECT_FALSE(overlay->content());
    overlay->nameCard()->findChild<QLineEdit*>("project-name-field")->setText("   ");
    overlay->nameCard()->findChild<QmButton*>("project-submit")->props().onPressed();
    EXPECT_EQ(overlay->nameCard()->findChild<QLabel*>("project-status")->text(), "Invalid project name.");
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(r.browser()->state().isOpen);
}

TEST(ProjectBrowserView, CopyDialogOnTheOpenProjectsRow) {
    Rig r;
    QWidget window;
    window.resize(1000, 640);
    auto* overlay = new ProjectBrowserOverlay(r.container, &window);
    window.show();
    r.result(0, true, "Demo");
    r.browser()->open(ProjectBrowserMode::open);
    r.list({"Demo", "Other"}, {summary("Demo", 1, 1, 1), summary("Other", 1, 1, 1)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay->content()->findChild<QWidget*>("project-copy-Other"));
    overlay->content()->findChild<QmButton*>("project-copy-Demo")->props().onPressed();
    QPointer<QmDialogRoute> route(QmDialogRoute::topmost());
    ASSERT_TRUE(route);
    auto* name = route->findChild<QLineEdit*>("copy-project-name");
    EXPECT_EQ(name->text(), "Demo Copy");
    name->setText("other");
    route->findChild<QmButton*>("copy-project-submit")->props().onPressed();
    ASSERT_TRUE(route);
    EXPECT_EQ(route->findChild<QLabel*>("copy-project-error")->text(),
              QString::fromUtf8("A project named \u201Cother\u201D already exists. Choose a new name."));
    EXPECT_TRUE(r.sent("C2S_SaveProjectAs").empty());
    name->setText("Demo Copy");
    route->findChild<QmButton*>("copy-project-submit")->props().onPressed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !route; }, 5000));
    ASSERT_EQ(r.sent("C2S_SaveProjectAs").size(), 1u);
    EXPECT_EQ(r.browser()->state().mode, ProjectBrowserMode::copy);
    // The copy's success loads it.
    r.result(1, true, "Demo Copy");
    ASSERT_EQ(r.sent("C2S_LoadProject").size(), 1u);
    EXPECT_EQ(field(r.sent("C2S_LoadProject")[0].second, "name"), "Demo-Copy");
}

TEST(ProjectSessionFlow, AFailedReopenWithoutAnAudioRestartOpensTheBrowser) {
    Rig r;
    r.setup->restartsAudio = false;
    r.container.read(sessionProjectStoreProvider)->setPersistedProjectName("Demo");
    ProjectSessionFlow flow(r.container);
    r.running(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.sent("C2S_LoadProject").empty(); }, 5000));
    r.result(0, false, "Demo", "no such project");
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.browser()->state().isOpen; }, 5000));
    EXPECT_TRUE(r.browser()->state().page);
    EXPECT_EQ(r.container.read(sessionProjectStoreProvider)->getPersistedProjectName(), "Demo");  // kept for the next start
}
