#include "transport/tests/studio_rig.h"
#include "tracks/reorder_controller.h"
#include "tracks/tests/fakes.h"
#include "tracks/tracks_providers.h"

#include <gtest/gtest.h>

using namespace qm::tracks;
using qm::test::sentLines;
using qm::test::StudioRig;
namespace proto = qm::protocol;
namespace state = qm::state;

namespace {

proto::TrackInfoDto track(std::uint32_t id, std::string name, std::uint32_t order, bool builtIn = false) {
    return test::trackInfo(id, std::move(name), order, builtIn, 200);
}

proto::BusInfoDto bus(std::uint32_t id, std::string name, std::uint32_t order) {
    proto::BusInfoDto b;
    b.id = id;
    b.name = std::move(name);
    b.order = order;
    return b;
}

struct TracksRig : StudioRig {
    TracksRig() {
        setTracks({track(1, "Voice", 0), track(2, "Guitar", 1), track(3, "Keys", 2), track(90, "Master", 1000000, true)});
        setBuses({bus(100, "Master", 0), bus(101, "Reverb", 3)});
    }
    void setTracks(std::vector<proto::TrackInfoDto> list) {
        edit([&](state::AppState& s) {
            s.tracks = state::copyWith(s.tracks, [&](state::TracksState& t) {
                t.tracks = std::make_shared<const std::vector<proto::TrackInfoDto>>(std::move(list));
            });
        });
    }
    void setBuses(std::vector<proto::BusInfoDto> list) {
        edit([&](state::AppState& s) {
            s.buses = state::copyWith(s.buses, [&](state::BusesState& b) {
                b.buses = std::make_shared<const std::vector<proto::BusInfoDto>>(std::move(list));
            });
        });
    }
    const proto::TrackInfoDto& at(std::size_t i) { return (*store().state()->tracks->tracks)[i]; }
    TracksActions& actions() { return *container.read(tracksActionsProvider); }
    std::size_t mark() const { return connection->sent.size(); }
    std::vector<std::string> since(std::size_t from) const { return sentLines(*connection, from); }
    std::string undoLabel() { return history().undoLabel().value_or(""); }
};

}  // namespace

TEST(TrackActions, HeaderEditsSendOneCommandAndOneStep) {
    TracksRig rig;
    struct Case {
        const char* what;
        std::function<void(TracksActions&)> act;
        std::vector<std::string> sent;
        std::string step;  // "" when no step is recorded
        std::vector<std::string> undone;
    };
    const std::vector<Case> cases = {
        {"rename", [](auto& a) { EXPECT_TRUE(a.rename(0, " \tBass\r\n ")); }, {"C2S_SetTrackName {trackIndex: 0, name: Bass}"},
         "Rename Track/track:Rename", {"C2S_SetTrackName {trackIndex: 0, name: Voice}"}},
        {"rename master", [](auto& a) { EXPECT_FALSE(a.rename(0, " MASTER ")); }, {}, "", {}},
        {"rename same", [](auto& a) { EXPECT_FALSE(a.rename(1, "Guitar")); }, {}, "", {}},
        {"rename empty", [](auto& a) { EXPECT_FALSE(a.rename(1, " \t ")); }, {}, "", {}},
        {"rename out of range", [](auto& a) { EXPECT_FALSE(a.rename(9, "X")); }, {}, "", {}},
        {"mute", [](auto& a) { a.setMuted(1, false, true); }, {"C2S_SetTrackMuted {trackIndex: 1, value: true}"}, "Mute Track/track:Mute Track",
         {"C2S_SetTrackMuted {trackIndex: 1, value: false}"}},
        {"solo", [](auto& a) { a.setSoloed(1, false, true); }, {"C2S_SetTrackSoloed {trackIndex: 1, value: true}"}, "Solo Track/track:Solo Track",
         {"C2S_SetTrackSoloed {trackIndex: 1, value: false}"}},
        {"monitor", [](auto& a) { a.setMonitoring(2, true, false); }, {"C2S_SetTrackMonitoring {trackIndex: 2, value: false}"},
         "Track Monitoring/track:Track Monitoring", {"C2S_SetTrackMonitoring {trackIndex: 2, value: true}"}},
        {"bus", [](auto& a) { a.setBus(0, 1); }, {"C2S_SetTrackBus {trackIndex: 0, busIndex: 1}"}, "Change Track Bus/track:Bus",
         {"C2S_SetTrackBus {trackIndex: 0, busIndex: 0}"}},
        {"music on", [](auto& a) { a.setMusicTrack(0, true); }, {"C2S_SetTrackInputSource {trackIndex: 0, source: 128, channelIndex: 0}"},
         "Change Track Input Source/track:InputSource", {"C2S_SetTrackInputSource {trackIndex: 0, source: 0, channelIndex: 0}"}},
        {"music already off", [](auto& a) { a.setMusicTrack(0, false); }, {}, "", {}},
        {"input livestream", [](auto& a) { a.setInputSource(1, inputSourceChoices(2)[2]); },
         {"C2S_SetTrackInputSource {trackIndex: 1, source: 1, channelIndex: 0}"}, "Change Track Input Source/track:InputSource",
         {"C2S_SetTrackInputSource {trackIndex: 1, source: 0, channelIndex: 0}"}},
        {"input ambient sets the music flag", [](auto& a) { a.setInputSource(1, inputSourceChoices(2)[3]); },
         {"C2S_SetTrackInputSource {trackIndex: 1, source: 130, channelIndex: 0}"}, "Change Track Input Source/track:InputSource",
         {"C2S_SetTrackInputSource {trackIndex: 1, source: 0, channelIndex: 0}"}},
        // The engine has not reported the track armed yet: undo has nothing to toggle back.
        {"arm", [](auto& a) { a.arm(2); }, {"C2S_ArmTrack {trackIndex: 2}"}, "Record Arm/track:Arm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.history().clear();
        const auto before = rig.mark();
        c.act(rig.actions());
        EXPECT_EQ(rig.since(before), c.sent);
        if (c.step.empty()) {
            EXPECT_FALSE(rig.history().canUndo());
            continue;
        }
        ASSERT_TRUE(rig.history().canUndo());
        EXPECT_EQ(rig.undoLabel() + "/" + rig.history().topUndo()->type(), c.step);
        const auto undoAt = rig.mark();
        rig.history().undo();
        EXPECT_EQ(rig.since(undoAt), c.undone);
    }
}

TEST(TrackActions, ArmUndoAndRedoToggleOnlyWhenTheArmingDiffers) {
    TracksRig rig;
    rig.actions().arm(1);
    auto list = *rig.store().state()->tracks->tracks;
    list[1].armed = true;  // the engine reports the track armed
    rig.setTracks(list);
    auto at = rig.mark();
    rig.history().undo();
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_ArmTrack {trackIndex: 1}"});
    list[1].armed = false;
    rig.setTracks(list);
    // Moved to the front meanwhile: redo arms it where it is now.
    std::swap(list[0], list[1]);
    rig.setTracks(list);
    at = rig.mark();
    rig.history().redo();
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_ArmTrack {trackIndex: 0}"});
    // Armed already (by another way): redo again after an undo sends nothing more than needed.
    list[0].armed = true;
    rig.setTracks(list);
    at = rig.mark();
    rig.history().undo();
    rig.history().redo();
    EXPECT_EQ(rig.since(at), (std::vector<std::string>{"C2S_ArmTrack {trackIndex: 0}"}));
}

TEST(TrackActions, GestureResizeAndClearPan) {
    TracksRig rig;
    auto& a = rig.actions();
    // A gain drag back to its start: live values and the commit, no step.
    a.beginTrackGesture(0, true);
    a.liveTrackGain(0, 0.5);
    a.beginTrackGesture(0, true);
    a.liveTrackGain(0, 1.0);
    a.commitTrackGain(0, 1.0);
    EXPECT_EQ(rig.since(0), (std::vector<std::string>{"C2S_SetTrackGain {trackIndex: 0, value: 0.5}", "C2S_SetTrackGain {trackIndex: 0, value: 1.0}",
                                                      "C2S_SetTrackGain {trackIndex: 0, value: 1.0}"}));
    EXPECT_FALSE(rig.history().canUndo());

    // A pan step undone after the track moved: the old pan goes to its new index.
    a.beginTrackGesture(2, false);
    a.liveTrackPan(2, 0.25);
    a.commitTrackPan(2, 0.5);
    EXPECT_EQ(rig.undoLabel(), "Track Pan");
    EXPECT_DOUBLE_EQ(rig.at(2).pan, 0.5);
    auto list = *rig.store().state()->tracks->tracks;
    std::rotate(list.begin(), list.begin() + 2, list.begin() + 3);  // Keys first
    rig.setTracks(list);
    auto at = rig.mark();
    rig.history().undo();
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_SetTrackPan {trackIndex: 0, value: 0.0}"});
    EXPECT_DOUBLE_EQ(rig.at(0).pan, 0.0);

    // Resize: +500 on 200 gives 320, -100 gives 165, the same height one command and no step.
    EXPECT_EQ(resizedHeight(200, 500), 320);
    EXPECT_EQ(resizedHeight(200, -100), 165);
    rig.history().clear();
    at = rig.mark();
    a.commitHeight(1, 200, 200);
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_SetTrackHeight {trackIndex: 1, heightPx: 200}"});
    EXPECT_FALSE(rig.history().canUndo());
    a.commitHeight(1, 200, resizedHeight(200, 500));
    EXPECT_EQ(rig.undoLabel(), "Resize Track");
    EXPECT_EQ(rig.at(1).heightPx, 320u);

    // Clear Pan: three clearing commands in order; the undo re-adds every point, then the pan.
    rig.edit([](state::AppState& s) {
        s.timeline = state::copyWith(s.timeline, [](state::TimelineState& t) {
            proto::PanAutomationPointDto p;
            p.timeSeconds = 1.5;
            p.value = -0.5;
            t.panAutomationByTrack = state::withEntry(t.panAutomationByTrack, std::int64_t(1),
                                                      std::make_shared<const std::vector<proto::PanAutomationPointDto>>(1, p));
            proto::ClipDto clip;
            clip.id = 44;
            t.clipsByTrack = state::withEntry(t.clipsByTrack, std::int64_t(1), std::make_shared<const std::vector<proto::ClipDto>>(1, clip));
            proto::ClipPanEnvelopePointDto e;
            e.timeSeconds = 0.25;
            e.value = 0.75;
            t.clipPanEnvelopeByClipId = state::withEntry(t.clipPanEnvelopeByClipId, std::int64_t(44),
                                                         std::make_shared<const std::vector<proto::ClipPanEnvelopePointDto>>(1, e));
        });
    });
    auto withPan = *rig.store().state()->tracks->tracks;
    withPan[1].pan = 0.3;
    rig.setTracks(withPan);
    at = rig.mark();
    a.clearPan(1);
    EXPECT_EQ(rig.since(at), (std::vector<std::string>{"C2S_ClearTrackClipPanEnvelopes {trackIndex: 1}", "C2S_ClearPanAutomation {trackIndex: 1}",
                                                       "C2S_SetTrackPan {trackIndex: 1, value: 0.0}"}));
    EXPECT_EQ(rig.undoLabel(), "Clear Pan");
    EXPECT_DOUBLE_EQ(rig.at(1).pan, 0.0);
    at = rig.mark();
    rig.history().undo();
    EXPECT_EQ(rig.since(at),
              (std::vector<std::string>{"C2S_SetPanAutomationPoint {trackIndex: 1, pointIndex: 4294967295, timeSeconds: 1.5, value: -0.5}",
                                        "C2S_SetClipPanEnvelopePoint {trackIndex: 1, clipId: 44, pointIndex: 4294967295, timeSeconds: 0.25, value: 0.75}",
                                        "C2S_SetTrackPan {trackIndex: 1, value: 0.3}"}));
}

TEST(TrackActions, PanLaneStepsAndInputReset) {
    TracksRig rig;
    auto lanes = rig.container.read(panLaneExpandedProvider);
    auto& history = rig.actions().history();
    for (int i = 0; i < 2; ++i) {
        const bool wasOpen = lanes->isOpen(1);
        lanes->toggle(1);
        history.recordLocal(wasOpen ? "Collapse Pan Lane" : "Expand Pan Lane", [lanes] { lanes->toggle(1); }, [lanes] { lanes->toggle(1); });
    }
    EXPECT_FALSE(lanes->isOpen(1));
    EXPECT_EQ(rig.history().undoLabels(), (std::vector<std::string>{"Expand Pan Lane", "Collapse Pan Lane"}));
    EXPECT_EQ(rig.history().topUndo()->type(), "panLane:toggle");
    rig.history().undo();
    EXPECT_TRUE(lanes->isOpen(1));
    EXPECT_TRUE(rig.connection->sent.empty());
    // A new session closes every lane.
    rig.edit([](state::AppState& s) { s.sessionEpoch += 1; });
    EXPECT_FALSE(lanes->isOpen(1));

    // Inputs: a user track on line 4 with the music flag and a livestream track, a 2-input device.
    auto list = *rig.store().state()->tracks->tracks;
    list[0].inputChannelIndex = 3;
    list[0].inputSource = 0x80;
    list[1].inputSource = 1;
    list[1].inputChannelIndex = 7;
    list[3].inputChannelIndex = 5;  // a built-in row is never moved
    rig.setTracks(list);
    auto devices = [&](std::vector<std::pair<std::string, int>> listed, std::string selected) {
        rig.edit([&](state::AppState& s) {
            s.devices = state::copyWith(s.devices, [&](state::DevicesState& d) {
                std::vector<proto::DeviceInfoDto> out;
                for (auto& [name, inputs] : listed) {
                    proto::DeviceInfoDto dev;
                    dev.name = name;
                    dev.inputChannels = std::uint32_t(inputs);
                    out.push_back(dev);
                }
                d.devices = std::make_shared<const std::vector<proto::DeviceInfoDto>>(out);
                d.lastUsedInputDeviceName = selected;
            });
        });
    };
    devices({}, "Interface");  // a passing empty list
    rig.actions().resetUnavailableTrackInputs();
    devices({{"Other", 8}}, "Interface");  // a partial list without the selected device
    rig.actions().resetUnavailableTrackInputs();
    EXPECT_TRUE(rig.connection->sent.empty());
    devices({{"Other", 8}, {"Interface", 2}}, "Interface");
    EXPECT_EQ(tracksWithUnavailableInput(*rig.store().state()->tracks->tracks, *rig.store().state()->devices), std::vector<int>{0});
    EXPECT_EQ(currentInputChoice(rig.at(0), 2).key, "mic:1");
    rig.actions().resetUnavailableTrackInputs();
    EXPECT_EQ(rig.since(0), std::vector<std::string>{"C2S_SetTrackInputSource {trackIndex: 0, source: 128, channelIndex: 0}"});
    EXPECT_FALSE(rig.history().canUndo() && rig.history().topUndo()->type() != "panLane:toggle");
}

TEST(TrackReorder, PlansTargetsAndEngineCounting) {
    TracksRig rig;  // Voice, Guitar, Keys movable; Reverb (bus at position 1) and the master row pinned
    const auto entries = rig.container.read(rowEntriesProvider);
    // Rows 0..3 laid out 100 px apart; the pinned rows follow.
    std::vector<RowSpan> spans = {{"track:1", true, 0, 100}, {"track:2", true, 100, 200}, {"track:3", true, 200, 300},
                                  {"track:90", false, 300, 400}, {"bus:100", false, 400, 500}, {"bus:101", false, 500, 600}};
    struct Case {
        const char* what;
        double pointer;
        std::optional<DropTarget> target;
        std::optional<ReorderPlan> plan;
    };
    const std::vector<Case> cases = {
        {"below the middle of the third", 260, DropTarget{"track:3", false, "track:3", false}, ReorderPlan{false, 1, 0, 2}},
        {"above the middle of the second", 140, DropTarget{"track:2", true, "track:2", true}, std::nullopt},
        {"its own lower half", 70, DropTarget{"track:1", false, "track:1", false}, std::nullopt},
        {"over the built-in rows", 420, DropTarget{std::nullopt, true, "track:90", true}, ReorderPlan{false, 1, 0, 2}},
        {"lower half of a built-in row", 480, DropTarget{std::nullopt, false, "track:90", true}, ReorderPlan{false, 1, 0, 2}},
        {"above the first", -5, DropTarget{"track:1", true, "track:1", true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = computeDropTarget(spans, c.pointer);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(planReorder(entries, target->before, "track:1", target->anchorKey), c.plan);
    }
    EXPECT_FALSE(computeDropTarget({}, 10));
    EXPECT_FALSE(planReorder(entries, true, "track:90", std::nullopt));  // a pinned row has no plan
    EXPECT_EQ(ReorderPlan({false, 1, 0, 2}).text(), "ReorderPlan(track 1: 0 -> 2)");

    // The engine counts its own row list: the three tracks and the reverb bus by order.
    EXPECT_EQ(engineRowOrder(entries), (std::vector<std::string>{"track:1", "track:2", "track:3", "bus:101"}));
    rig.actions().reorder({false, 1, 0, 2});
    EXPECT_EQ(rig.since(0), std::vector<std::string>{"C2S_ReorderRow {isBus: false, id: 1, toIndex: 2}"});
    EXPECT_EQ(rig.undoLabel() + "/" + rig.history().topUndo()->type(), "Reorder Track/row:Reorder");
    auto at = rig.mark();
    rig.history().undo();
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_ReorderRow {isBus: false, id: 1, toIndex: 0}"});

    // The pinned bus listed first by order: the engine's count moves by one.
    rig.setBuses({bus(100, "Master", 0), bus(101, "Reverb", 0)});
    auto tracks = *rig.store().state()->tracks->tracks;
    for (auto& t : tracks) t.order += 1;
    rig.setTracks(tracks);
    at = rig.mark();
    rig.actions().reorder({false, 1, 0, 2});
    rig.actions().reorder({false, 90, 0, 1});  // the engine refuses built-in rows: nothing leaves
    EXPECT_EQ(rig.since(at), std::vector<std::string>{"C2S_ReorderRow {isBus: false, id: 1, toIndex: 3}"});
}
