#include "platform/log.h"
#include "state/app_store.h"
#include "state/tests/fakes.h"

#include <gtest/gtest.h>

using namespace qm::state;
using namespace qm::state::test;
namespace proto = qm::protocol;

namespace {

struct StoreFixture : ::testing::Test {
    StoreFixture() {
        qm::platform::setStudioLogSink([this](const std::string& l) { log.push_back(l); });
        QObject::connect(&store, &Notifier::changed, [this] { ++commits; });
        sub = store.messages().listen([this](const proto::MessagePtr& m) { published.push_back(m->typeName()); });
        resets = store.sessionResets().listen([this](const SessionResetEvent&) { ++resetEvents; });
        history.onChange([this](qm::history::HistoryManager&) { ++historyChanges; });
    }
    ~StoreFixture() override { qm::platform::setStudioLogSink({}); }
    void pushEdit() {
        history.pushComposite("edit", "Edit", {{[] {}, [] {}}});
        history.markDirty();
    }

    qm::history::HistoryManager history;
    AppStore store{[this] { return &history; }};
    std::vector<std::string> log;
    std::vector<std::string> published;
    int commits = 0, resetEvents = 0, historyChanges = 0;
    int sub = 0, resets = 0;
};

}  // namespace

TEST_F(StoreFixture, UnchangedMessagesAreStillPublishedButCommitNothing) {
    auto meter = make<proto::S2C_MeterUpdate>([](auto& m) { m.inputPeakDbfs = -10; });
    store.dispatch(meter);
    store.dispatch(meter);
    store.dispatch(make<proto::S2C_CallAudioPackets>());
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(published, (std::vector<std::string>{"S2C_MeterUpdate", "S2C_MeterUpdate", "S2C_CallAudioPackets"}));

    store.messages().listen([](const proto::MessagePtr&) { throw std::runtime_error("boom"); });
    store.messages().listen([this](const proto::MessagePtr&) { published.push_back("after"); });
    store.dispatch(meter);
    EXPECT_EQ(log, std::vector<std::string>{"[AppStore] message listener for S2C_MeterUpdate threw: boom"});
    EXPECT_EQ(published.back(), "after");
}

TEST_F(StoreFixture, SessionResetClearsHistoryOnceAndDisconnectDiscardsEntries) {
    store.setConnected(true);
    pushEdit();
    store.dispatch(make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 0;
        m.ok = true;
        m.name = "Song";
    }));
    EXPECT_EQ(resetEvents, 1);
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.dirty());

    // With a project open the disconnect resets the session (history cleared by the reset).
    pushEdit();
    store.setConnected(false);
    EXPECT_EQ(resetEvents, 2);
    EXPECT_FALSE(history.dirty());
    EXPECT_FALSE(store.state()->project->currentName);

    // Without a project: entries discarded, the document not marked dirty.
    store.setConnected(true);
    history.pushComposite("edit", "Edit", {{[] {}, [] {}}});
    history.markSaved();
    store.setConnected(false);
    EXPECT_EQ(resetEvents, 2);
    EXPECT_FALSE(history.canUndo());

    const int before = historyChanges;
    auto state = store.state();
    store.setConnected(false);
    EXPECT_NE(store.state(), state);
    EXPECT_EQ(historyChanges, before);

    const int commitsBefore = commits;
    store.update([](const AppStatePtr& s) { return s; });
    EXPECT_EQ(commits, commitsBefore);
    store.update([](const AppStatePtr& s) { return copyWith(s, [](AppState& n) { n.sessionEpoch += 1; }); });
    EXPECT_EQ(resetEvents, 3);
}
