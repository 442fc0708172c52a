#include "history/save_prompt.h"
#include "fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace qm::history;
using qm::persistence::MemoryKeyValueStore;
using qm::platform::test::ManualScheduler;

struct PromptFixture : ::testing::Test {
    HistoryManager history;
    ManualScheduler scheduler;
    std::optional<std::string> project = std::string("Song");
    int saves = 0;
    bool failSend = false;
    bool enabled = true;
    int closed = 0;
    std::vector<std::string> windowCommands;
    std::unique_ptr<SaveChangesPrompt> prompt;

    void SetUp() override {
        SaveChangesPrompt::Hooks hooks;
        hooks.currentProjectName = [this] { return project; };
        hooks.saveProject = [this](const std::string&, bool overwrite) {
            EXPECT_TRUE(overwrite);
            if (failSend) throw std::runtime_error("not connected");
            ++saves;
        };
        hooks.nativeWindowCommand = [this](const std::string& c) { windowCommands.push_back(c); };
        hooks.onClosed = [this] { ++closed; };
        hooks.setEnabled = [this](bool e) { enabled = e; };
        prompt = std::make_unique<SaveChangesPrompt>(history, scheduler, hooks);
        history.markDirty();
    }
};

TEST_F(PromptFixture, AsksOnlyWithAnOpenDirtyProject) {
    int ran = 0;
    project.reset();
    EXPECT_EQ(prompt->request([&] { ++ran; }), SavePromptOutcome::continued);
    project = "";
    EXPECT_EQ(prompt->request([&] { ++ran; }), SavePromptOutcome::continued);
    EXPECT_EQ(ran, 2);
    project = "Song";
    EXPECT_EQ(prompt->message(), "Save changes to \xE2\x80\x9CSong\xE2\x80\x9D before continuing?");
    EXPECT_EQ(prompt->request([&] { ran += 10; }), SavePromptOutcome::showDialog);
    EXPECT_EQ(prompt->request([&] { ran += 100; }), SavePromptOutcome::forcedContinue);
    EXPECT_EQ(ran, 102) << "the second action ran, the first was dropped";
    EXPECT_EQ(closed, 1);
}

TEST_F(PromptFixture, SaveWaitsForTheEngineThenRunsTheAction) {
    int ran = 0;
    prompt->request([&] {
        EXPECT_FALSE(history.dirty()) << "clean before the action runs";
        ++ran;
    });
    EXPECT_EQ(prompt->save(), SaveResult::pending);
    EXPECT_EQ(prompt->save(), SaveResult::pending);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(enabled);
    prompt->onProjectOpResult(true, 2);  // not a save: ignored
    EXPECT_EQ(ran, 0);
    prompt->onProjectOpResult(true, SaveChangesPrompt::kSaveOperation);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(prompt->asking());
}

TEST_F(PromptFixture, FailuresAndTimeOutsHandTheChoiceBack) {
    int ran = 0;
    prompt->request([&] { ++ran; });
    prompt->save();
    scheduler.advance(std::chrono::milliseconds(3000));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(prompt->saving());
    prompt->onProjectOpResult(true, SaveChangesPrompt::kSaveOperation);  // too late
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(prompt->asking());

    prompt->save();
    prompt->onProjectOpResult(false, SaveChangesPrompt::kSaveOperation);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(prompt->asking());

    failSend = true;
    EXPECT_EQ(prompt->save(), SaveResult::failedToSend);
    EXPECT_TRUE(enabled);

    prompt->cancel();
    EXPECT_EQ(windowCommands, (std::vector<std::string>{"cancel-close"}));
    prompt->request([&] { ++ran; });
    prompt->discard();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(history.dirty());
}

TEST(ProjectNames, ValidationEscapingAndSessionStore) {
    EXPECT_TRUE(isValidProjectNameClient("  " + std::string(128, 'a') + " "));
    EXPECT_FALSE(isValidProjectNameClient(std::string(129, 'a')));
    EXPECT_FALSE(isValidProjectNameClient("   "));
    EXPECT_FALSE(isValidProjectNameClient("a\tb"));
    EXPECT_FALSE(isValidProjectNameClient(std::string("a\x7F", 2)));
    EXPECT_TRUE(isValidProjectNameClient("\xC3\x89t\xC3\xA9"));

    const std::pair<const char*, const char*> cases[] = {
        {"My Song!", "My-Song"}, {"  a   b  ", "a-b"}, {"\xC3\x89t\xC3\xA9 2024", "t-2024"}, {"?!.", "project"}, {"--x--", "x"}, {"", "project"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escapeProjectName(in), out) << in;

    MemoryKeyValueStore kv;
    SessionProjectStore session(kv);
    EXPECT_FALSE(session.getPersistedProjectName());
    session.setPersistedProjectName("My Song!");
    EXPECT_EQ(kv.getString(SessionProjectStore::kKey), "My-Song");
    session.setPersistedProjectName(std::nullopt);
    EXPECT_FALSE(session.getPersistedProjectName());

    MemoryKeyValueStore app;
    createSessionProjectStore(&app, false)->setPersistedProjectName("Song");
    EXPECT_FALSE(app.getString("daw-tab-session-project"));
    createSessionProjectStore(&app, true)->setPersistedProjectName("Song");
    EXPECT_TRUE(app.getString("daw-tab-session-project"));
}

}  // namespace
