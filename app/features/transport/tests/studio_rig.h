#pragma once
// A provider container over the real store, dispatcher and history, with a fake engine connection
// that records every command it is asked to send.

#include "state/app_providers.h"
#include "state/tests/fakes.h"

#include <QApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "features_test";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

struct StudioRig {
    std::shared_ptr<state::test::FakeConnection> connection = std::make_shared<state::test::FakeConnection>();
    state::ProviderContainer container;

    StudioRig() {
        app();
        container.overrideWith(state::engineConnectionProvider, std::shared_ptr<connection::EngineConnection>(connection));
        store().setConnected(true);
        container.read(state::commandDispatcherProvider)->captureNotice = [](const std::string&) {};
    }
    state::AppStore& store() { return *container.read(state::appStoreProvider); }
    history::HistoryManager& history() { return *container.read(state::historyManagerProvider); }
    void edit(const std::function<void(state::AppState&)>& change) {
        store().update([&](const state::AppStatePtr& s) { return state::copyWith(s, change); });
    }
    void setTransport(bool running, bool recording, std::optional<std::string> project = "Song") {
        edit([&](state::AppState& s) {
            s.transport = state::copyWith(s.transport, [&](state::TransportState& t) {
                t.running = running;
                t.recording = recording;
            });
            s.project = state::copyWith(s.project, [&](state::ProjectState& p) { p.currentName = project; });
        });
    }
    std::vector<std::string> sentNames() const { return connection->sentNames(); }
    const protocol::FieldMap& last() const { return connection->sent.back().second; }
};

}  // namespace qm::test

namespace qm::test {
// "C2S_SetTrackName {trackIndex: 0, name: Bass}"-like lines of what was sent, from the index on.
inline std::vector<std::string> sentLines(const state::test::FakeConnection& c, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < c.sent.size(); ++i) out.push_back(c.sent[i].first + " " + c.sent[i].second.toString());
    return out;
}
}  // namespace qm::test
