// The project browser against the real engine program on the null audio device over its
// WebSockets on loopback: list, create, reopen, copy and delete through the controller.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "connection/supervisor/engine_supervisor.h"
#include "connection/ws_engine_connection.h"
#include "history/save_prompt.h"
#include "projects/project_browser_controller.h"
#include "state/app_providers.h"
#include "test_support.h"
#include "wiring/app_wiring.h"

using namespace qm::projects;
using namespace qm::connection;

TEST(ProjectsWithTheEngine, CreateReopenCopyAndDelete) {
    QTemporaryDir dir;
    EngineSupervisor supervisor;
    const auto target = qmtest::startPrivateEngine(supervisor, dir.path(), "projects" + QByteArray::number(::getpid()), QM_ENGINE_PROGRAM);
    ASSERT_TRUE(target) << supervisor.status().toString() << supervisor.outputLog().tail().toStdString();

    auto connection = std::make_shared<WsEngineConnection>(*target, [](const std::string&) {});
    qm::state::ProviderContainer container;
    auto link = qm::wiring::wireApp(container, connection);
    connection->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return container.read(qm::state::isConnectedProvider); }, 30000));

    auto browser = container.read(projectBrowserControllerProvider);
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : *browser->entries()) out.push_back(e.name);
        return out;
    };
    const auto has = [&](const std::string& name) {
        const auto all = names();
        return std::find(all.begin(), all.end(), name) != all.end();
    };
    const auto current = [&] { return container.read(qm::state::currentProjectNameProvider); };

    // Create: the open session saved under a new name; the browser closes on success.
    browser->open(ProjectBrowserMode::open, true);
    ASSERT_EQ(browser->submitName("  First Song ", *browser->entries()), SubmitOutcome::sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->state().isOpen; }, 30000)) << browser->state().statusText;
    ASSERT_TRUE(QTest::qWaitFor([&] { return has("First-Song") || has("First Song"); }, 30000));
    EXPECT_TRUE(current().has_value());

    // Copy of the open project: saved under the new name, then loaded.
    browser->open(ProjectBrowserMode::open);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !names().empty(); }, 30000));
    EXPECT_EQ(browser->submitCopy(names().front(), "first song", *browser->entries()).value_or(""),
              "A project named \u201Cfirst song\u201D already exists. Choose a new name.");
    EXPECT_EQ(browser->submitCopy(names().front(), "Second Song", *browser->entries()), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->state().isOpen; }, 30000)) << browser->state().statusText;
    ASSERT_TRUE(current());
    EXPECT_EQ(qm::history::escapeProjectName(*current()), "Second-Song");

    // The open project cannot be deleted; another one can, and the browser stays open.
    browser->open(ProjectBrowserMode::open);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names().size() >= 2; }, 30000));
    std::string openOne, other;
    for (const auto& n : names()) (n.find("Second") != std::string::npos ? openOne : other) = n;
    browser->deleteProject(openOne);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->state().statusText.empty(); }, 30000));
    EXPECT_TRUE(browser->state().statusIsError);
    browser->deleteProject(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !has(other); }, 30000));
    EXPECT_TRUE(browser->state().isOpen);
    EXPECT_EQ(browser->state().statusText, "Done.");

    // Reopen by a click on the row: the load result closes the browser.
    int startedAgain = 0;
    connection->messages().listen([&](const qm::protocol::MessagePtr& m) {
        if (const auto* state = dynamic_cast<const qm::protocol::S2C_EngineStateChanged*>(m.get()); state && state->running)
            ++startedAgain;
    });
    browser->clickEntry(browser->entries()->front());
    EXPECT_TRUE(browser->state().loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->state().isOpen; }, 30000)) << browser->state().statusText;
    // The load stopped the engine's audio; the studio starts it again on the devices it last used.
    EXPECT_TRUE(QTest::qWaitFor([&] { return startedAgain > 0; }, 30000));

    connection->disconnect();
    bool stopped = false;
    supervisor.stop([&] { stopped = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopped; }, 30000));
}
