#pragma once
// A timeline panel controller over a recording sink, a manual scheduler, the test's clock and
// scripted app states, for the panel's tests.

#include "timeline_panel/timeline_panel_controller.h"

#include "history/tests/fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::timeline_panel::test {


using namespace std::chrono_literals;
using qm::history::EngineCommand;
using qm::history::HistoryManager;
using qm::history::test::RecordingSink;
using qm::platform::test::ManualScheduler;
namespace proto = qm::protocol;
namespace st = qm::state;

inline proto::TrackInfoDto track(std::uint32_t id, std::uint32_t order = 0, std::uint32_t heightPx = 200, bool armed = false) {
    proto::TrackInfoDto t;
    t.id = id;
    t.order = order;
    t.heightPx = heightPx;
    t.armed = armed;
    return t;
}

inline proto::ClipDto clip(std::uint64_t id, std::uint32_t bufferId, std::uint32_t trackIndex, double start, double duration) {
    proto::ClipDto c;
    c.id = id;
    c.bufferId = bufferId;
    c.trackIndex = trackIndex;
    c.timelineStart = start;
    c.duration = duration;
    c.gain = 1.0;
    return c;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = st::createInitialState();
        TimelinePanelController::Inputs in;
        in.history = history;
        in.messages = &messages;
        in.readState = [this] { return state; };
        in.upload = [this](const std::string& name, const proto::Bytes&, UploadDone done) {
            uploads.push_back(name);
            proto::S2C_UploadAudioResult r;
            r.ok = !failUploads;
            r.error = failUploads ? "not connected" : "";
            r.importedName = "u_" + name;
            done(r);
        };
        in.scheduler = &scheduler;
        in.clock = [this] { return now; };
        controller = std::make_unique<TimelinePanelController>(std::move(in));
        controller->onNotice = [this](const std::string& text, bool) { notices.push_back(text); };
    }
    template <typename F>
    void change(F&& f) {
        auto next = std::make_shared<st::AppState>(*state);
        f(*next);
        state = next;
        controller->onAppState(state);
    }
    void setTracks(std::vector<proto::TrackInfoDto> tracks) {
        change([&](st::AppState& s) { s.tracks = st::copyWith(s.tracks, [&](st::TracksState& t) { t.tracks = std::make_shared<const std::vector<proto::TrackInfoDto>>(tracks); }); });
    }
    void setClips(std::int64_t trackIndex, std::vector<proto::ClipDto> clips) {
        change([&](st::AppState& s) {
            s.timeline = st::copyWith(s.timeline, [&](st::TimelineState& t) {
                t.clipsByTrack = st::withEntry(t.clipsByTrack, trackIndex, st::List<proto::ClipDto>(std::make_shared<const std::vector<proto::ClipDto>>(clips)));
            });
        });
    }
    template <typename F>
    void transport(F&& f) {
        change([&](st::AppState& s) { s.transport = st::copyWith(s.transport, f); });
    }
    std::vector<EngineCommand> take() { return std::exchange(sink.sent, {}); }
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const auto& c : take()) out.push_back(c.type());
        return out;
    }

    RecordingSink sink;
    HistoryManager manager;
    std::shared_ptr<qm::history::CommandHistory> history = std::make_shared<qm::history::CommandHistory>(sink, &manager);
    qm::connection::Broadcast<proto::MessagePtr> messages;
    ManualScheduler scheduler;
    std::int64_t now = 1'700'000'000'000;
    st::AppStatePtr state;
    std::vector<std::string> uploads;
    bool failUploads = false;
    std::vector<std::string> notices;
    std::unique_ptr<TimelinePanelController> controller;
};

}  // namespace qm::timeline_panel::test
