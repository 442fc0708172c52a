#include "state/reducers.h"
#include "state/tests/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace qm::state;
using namespace qm::state::test;
namespace proto = qm::protocol;

namespace {

const auto kNow = Clock::now();

AppStatePtr reduce(const AppStatePtr& s, const proto::MessagePtr& m) { return reduceMessage(s, m, kNow); }

proto::TrackInfoDto track(std::uint32_t id) {
    proto::TrackInfoDto t;
    t.id = id;
    t.name = "track " + std::to_string(id);
    return t;
}

proto::MessagePtr trackList(std::vector<std::uint32_t> ids) {
    return make<proto::S2C_TrackListSnapshot>([&](auto& m) {
        for (auto id : ids) m.tracks.push_back(track(id));
    });
}

proto::MessagePtr clips(std::uint32_t trackIndex, std::uint64_t clipId) {
    return make<proto::S2C_ClipListSnapshot>([&](auto& m) {
        m.trackIndex = trackIndex;
        proto::ClipDto c;
        c.id = clipId;
        c.trackIndex = trackIndex;
        c.duration = 2.5;
        m.clips.push_back(c);
    });
}

proto::MessagePtr chain(std::uint32_t trackIndex, std::vector<std::string> names, std::string state = "") {
    return make<proto::S2C_FxChainSnapshot>([&](auto& m) {
        m.trackIndex = trackIndex;
        for (auto& n : names) {
            proto::FxSlotDto slot;
            slot.name = n;
            slot.state.assign(state.begin(), state.end());
            m.slots.push_back(slot);
        }
    });
}

proto::MessagePtr presetList(std::uint32_t t, std::uint32_t slot) {
    return make<proto::S2C_PresetList>([&](auto& m) {
        m.trackIndex = t;
        m.slotIndex = slot;
        m.names = {"p"};
    });
}

template <class V>
std::vector<std::int64_t> keys(const Map<std::int64_t, V>& map) {
    std::vector<std::int64_t> out;
    for (const auto& [k, v] : *map) out.push_back(k);
    return out;
}

template <class V>
std::vector<std::string> keys(const Map<std::string, V>& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : *map) out.push_back(k);
    return out;
}

}  // namespace

TEST(Reducers, RepeatedTelemetryKeepsTheSameStateObject) {
    const proto::MessagePtr repeated[] = {
        make<proto::S2C_TransportSnapshot>([](auto& m) {
            m.running = true;
            m.cursorPosition = 4800;
            m.sampleRate = 44100;
            m.audioTitle = "take";
            m.inputGainDb = -3;
        }),
        make<proto::S2C_MeterUpdate>([](auto& m) {
            m.inputPeakDbfs = -12;
            m.trackPeakDbfs = {-6.f, -7.f};
            m.trackFillActive = {true, false};
        }),
        make<proto::S2C_BusList>([](auto& m) { m.buses.resize(2); }),
        make<proto::S2C_ParticipantsUpdate>([](auto& m) {
            m.participants.resize(1);
            m.participants[0].peerId = "p1";
            m.participants[0].connected = true;
        }),
    };
    for (const auto& m : repeated) {
        const auto first = reduce(createInitialState(), m);
        // An equal message decoded separately (another object) changes nothing either.
        const auto copy = proto::decodeFrame(m->encode());
        ASSERT_TRUE(copy) << m->typeName();
        EXPECT_EQ(reduce(first, copy), first) << m->typeName();
        EXPECT_EQ(reduce(first, m), first) << m->typeName();
    }
    // A NaN never equals: every such meter update is a change.
    auto nanMeter = make<proto::S2C_MeterUpdate>([](auto& m) { m.truePeakDbfs = std::nan(""); });
    const auto once = reduce(createInitialState(), nanMeter);
    EXPECT_NE(reduce(once, nanMeter), once);
    // One more fill flag is a change, even with equal values.
    auto longer = make<proto::S2C_MeterUpdate>([](auto& m) {
        m.inputPeakDbfs = -12;
        m.trackPeakDbfs = {-6.f, -7.f};
        m.trackFillActive = {true, false, false};
    });
    const auto meters = reduce(createInitialState(), repeated[1]);
    EXPECT_NE(reduce(meters, longer)->meters, meters->meters);
}

TEST(Reducers, TransportGainAndRecordingEnd) {
    auto s0 = createInitialState();
    auto snap = [](bool recording, double gain) {
        return make<proto::S2C_TransportSnapshot>([&](auto& m) {
            m.recording = recording;
            m.sampleRate = 48000;
            m.inputGainDb = gain;
        });
    };
    auto recording = reduce(s0, snap(true, 0));
    EXPECT_EQ(recording->timeline, s0->timeline);  // recording on never touches the live maps
    EXPECT_EQ(recording->mixer, s0->mixer);
    auto gain = reduce(recording, snap(true, -6));
    EXPECT_NE(gain->mixer, recording->mixer);
    EXPECT_NE(gain->transport, recording->transport);
    EXPECT_EQ(gain->mixer->inputGainDb, -6);
    auto ended = reduce(gain, snap(false, -6));
    EXPECT_NE(ended->timeline, gain->timeline);
    EXPECT_TRUE(ended->timeline->liveSegmentsByTrack->empty());
    EXPECT_EQ(applySetInputGainDb(ended, -6), ended);
    EXPECT_NE(applySetInputGainDb(ended, -5), ended);
}

TEST(Reducers, EveryTransportFieldChangedInTheMessageReachesTheState) {
    using M = proto::S2C_TransportSnapshot;
    struct Case {
        const char* field;
        void (*change)(M&);
        bool (*reached)(const AppState&);
    };
    const Case cases[] = {
        {"running", [](M& m) { m.running = true; }, [](const AppState& s) { return s.transport->running; }},
        {"recording", [](M& m) { m.recording = true; }, [](const AppState& s) { return s.transport->recording; }},
        {"capturedSamples", [](M& m) { m.capturedSamples = 5000000000ull; },
         [](const AppState& s) { return s.transport->capturedSamples == 5000000000ll; }},
        {"cursorPosition", [](M& m) { m.cursorPosition = 4800; }, [](const AppState& s) { return s.transport->cursorPosition == 4800; }},
        {"lastCommittedPoint", [](M& m) { m.lastCommittedPoint = 96000; },
         [](const AppState& s) { return s.transport->lastCommittedPoint == 96000; }},
        {"transportMode", [](M& m) { m.transportMode = 2; }, [](const AppState& s) { return s.transport->transportMode == 2; }},
        {"badTakeState", [](M& m) { m.badTakeState = 1; }, [](const AppState& s) { return s.transport->badTakeState == 1; }},
        {"sampleRate", [](M& m) { m.sampleRate = 44100; }, [](const AppState& s) { return s.transport->sampleRate == 44100; }},
        {"recordingGeneration", [](M& m) { m.recordingGeneration = 7; },
         [](const AppState& s) { return s.transport->recordingGeneration == 7; }},
        {"timelinePlayheadSeconds", [](M& m) { m.timelinePlayheadSeconds = 12.5; },
         [](const AppState& s) { return s.transport->timelinePlayheadSeconds == 12.5; }},
        {"timelinePlaying", [](M& m) { m.timelinePlaying = true; }, [](const AppState& s) { return s.transport->timelinePlaying; }},
        {"audioTitle", [](M& m) { m.audioTitle = "take 3"; }, [](const AppState& s) { return s.transport->audioTitle == "take 3"; }},
        {"audioDropouts", [](M& m) { m.audioDropouts = 3; }, [](const AppState& s) { return s.transport->audioDropouts == 3; }},
        {"readAheadMisses", [](M& m) { m.readAheadMisses = 4; }, [](const AppState& s) { return s.transport->readAheadMisses == 4; }},
        {"fxMonitorEnabled", [](M& m) { m.fxMonitorEnabled = true; }, [](const AppState& s) { return s.transport->fxMonitorEnabled; }},
        {"inputGainDb", [](M& m) { m.inputGainDb = -6; }, [](const AppState& s) { return s.mixer->inputGainDb == -6; }},
    };
    M base;
    base.sampleRate = 48000;
    // Every field of the message has its case.
    const auto fields = base.toMap();
    ASSERT_EQ(std::size(cases), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& name = fields.keyAt(i);
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.field; })) << name;
    }
    const auto s0 = reduce(createInitialState(), std::make_shared<const M>(base));
    for (const auto& c : cases) {
        M changed = base;
        c.change(changed);
        auto message = std::make_shared<const M>(changed);
        EXPECT_FALSE(repeatsState(*s0, *message)) << c.field;
        const auto s1 = reduce(s0, message);
        EXPECT_TRUE(c.reached(*s1)) << c.field;
        EXPECT_FALSE(c.reached(*s0)) << c.field;
        // The same message again changes nothing.
        EXPECT_TRUE(repeatsState(*s1, *message)) << c.field;
        EXPECT_EQ(reduce(s1, message), s1) << c.field;
    }
}

TEST(Reducers, ReorderReKeysPerTrackDataByTrackId) {
    auto s = reduce(createInitialState(), trackList({5, 9}));
    s = reduce(s, clips(0, 100));
    s = reduce(s, clips(1, 200));
    s = reduce(s, chain(0, {"EQ"}, "A-state"));
    s = reduce(s, chain(1, {"Comp"}, "B-state"));
    s = reduce(s, chain(7, {"Orphan"}));  // a key no track had yet
    s = reduce(s, presetList(0, 0));
    s = reduce(s, presetList(1, 0));
    s = reduce(s, make<proto::S2C_MasterVoiceSnapshot>([](auto& m) { m.trackIndex = 1; }));
    s = reduce(s, make<proto::S2C_PluginEditorState>([](auto& m) {
        m.trackIndex = 0;
        m.open = true;
    }));
    s = reduce(s, make<proto::S2C_VolumeAutomationSnapshot>([](auto& m) {
        m.trackIndex = 0;
        m.points.resize(3);
    }));

    s = reduce(s, make<proto::S2C_AmbienceState>([](auto& m) { m.trackIndex = 1; }));

    auto swapped = reduce(s, trackList({9, 5}));
    EXPECT_EQ(swapped->ambience->trackIndex, 0);
    const auto& tl = *swapped->timeline;
    ASSERT_EQ(keys(tl.clipsByTrack), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ((**tl.clipsByTrack->find(0))[0].id, 200u);
    EXPECT_EQ((**tl.clipsByTrack->find(0))[0].trackIndex, 0u);
    EXPECT_EQ((**tl.clipsByTrack->find(1))[0].id, 100u);
    EXPECT_EQ((**tl.clipsByTrack->find(1))[0].trackIndex, 1u);
    EXPECT_EQ((*tl.volumeAutomationByTrack->find(1))->size(), 3u);
    EXPECT_FALSE(tl.volumeAutomationByTrack->contains(0));
    const auto& fx = *swapped->fxChain;
    EXPECT_EQ((*fx.byTrackIndex->find(0))->slots[0].name, "Comp");
    EXPECT_EQ((*fx.byTrackIndex->find(0))->trackIndex, 1u);  // moved as it was
    EXPECT_EQ((*fx.byTrackIndex->find(1))->slots[0].name, "EQ");
    EXPECT_TRUE(fx.byTrackIndex->contains(7));
    const auto state0 = *fx.pluginStates->find("0:0");
    EXPECT_EQ(std::string(state0.begin(), state0.end()), "B-state");
    const auto state1 = *fx.pluginStates->find("1:0");
    EXPECT_EQ(std::string(state1.begin(), state1.end()), "A-state");
    EXPECT_EQ((*swapped->presets->bySlotKey->find("1:0"))->trackIndex, 0u);
    EXPECT_TRUE(swapped->masterVoice->byTrackIndex->contains(0));
    EXPECT_FALSE(swapped->masterVoice->byTrackIndex->contains(1));
    EXPECT_EQ(keys(swapped->pluginEditors->openSlots), std::vector<std::string>{"1:0"});

    // A new track in front shifts everything; a deleted track's data goes.
    auto inserted = reduce(swapped, trackList({42, 9}));
    EXPECT_EQ(inserted->ambience->trackIndex, 1);
    EXPECT_FALSE(reduce(inserted, trackList({42}))->ambience);
    EXPECT_EQ(keys(inserted->timeline->clipsByTrack), std::vector<std::int64_t>{1});
    EXPECT_EQ((**inserted->timeline->clipsByTrack->find(1))[0].id, 200u);
    EXPECT_EQ(keys(inserted->fxChain->pluginStates), std::vector<std::string>{"1:0"});

    // Duplicate ids: the first old track's data goes to every new track with that id.
    auto dup = reduce(reduce(reduce(createInitialState(), trackList({3, 3})), clips(0, 1)), clips(1, 2));
    auto dupMoved = reduce(dup, trackList({3, 3}));
    EXPECT_EQ((**dupMoved->timeline->clipsByTrack->find(1))[0].id, 1u);
}

TEST(Reducers, ProjectResultsResetTheSessionAndRaiseTheSerial) {
    auto opResult = [](int op, bool ok, std::string name) {
        return make<proto::S2C_ProjectOpResult>([&](auto& m) {
            m.op = op;
            m.ok = ok;
            m.name = name;
        });
    };
    auto s = reduce(reduce(createInitialState(), trackList({1})), clips(0, 1));
    s = reduce(s, make<proto::S2C_DeviceList>([](auto& m) { m.lastUsedInputDeviceName = "mic"; }));
    const auto devices = s->devices;

    auto failed = reduce(s, opResult(0, false, "Song"));
    EXPECT_EQ(failed->sessionEpoch, 0);
    EXPECT_EQ(failed->tracks, s->tracks);
    EXPECT_EQ(failed->project->opResultSerial, 1);

    auto loaded = reduce(failed, opResult(0, true, "Song"));
    EXPECT_EQ(loaded->sessionEpoch, 1);
    EXPECT_TRUE(loaded->tracks->tracks->empty());
    EXPECT_TRUE(loaded->timeline->clipsByTrack->empty());
    EXPECT_EQ(loaded->devices, devices);
    EXPECT_EQ(loaded->project->currentName, "Song");
    EXPECT_EQ(loaded->project->opResultSerial, 2);

    auto saved = reduce(loaded, opResult(1, true, "Song 2"));
    EXPECT_EQ(saved->sessionEpoch, 1);
    EXPECT_EQ(saved->project->currentName, "Song 2");
    auto cleared = reduce(saved, opResult(2, true, ""));
    EXPECT_EQ(cleared->sessionEpoch, 2);
    EXPECT_FALSE(cleared->project->currentName);
    EXPECT_EQ(cleared->project->opResultSerial, 4);
}

TEST(Reducers, ConnectionStatusRules) {
    auto s0 = createInitialState();
    auto up = applyConnectionStatus(s0, true);
    EXPECT_EQ(applyConnectionStatus(up, true), up);
    auto checked = reduce(up, make<proto::ProtocolVersionMsg>([](auto& m) { m.version = 22; }));
    EXPECT_EQ(checked->connection->protocolVersionOk, true);
    EXPECT_EQ(reduce(up, make<proto::ProtocolVersionMsg>([](auto& m) { m.version = 23; }))->connection->protocolVersionOk, false);

    auto down = applyConnectionStatus(checked, false);
    EXPECT_FALSE(down->connection->connected);
    EXPECT_FALSE(down->connection->protocolVersionOk);
    EXPECT_EQ(down->sessionEpoch, 0);
    EXPECT_EQ(down->tracks, checked->tracks);
    EXPECT_NE(applyConnectionStatus(down, false), down);  // rebuilt even when already down

    auto open = reduce(up, make<proto::S2C_ProjectOpResult>([](auto& m) {
        m.op = 0;
        m.ok = true;
        m.name = "Song";
    }));
    auto lost = applyConnectionStatus(open, false);
    EXPECT_EQ(lost->sessionEpoch, open->sessionEpoch + 1);
    EXPECT_FALSE(lost->project->currentName);
    EXPECT_EQ(lost->project->opResultSerial, open->project->opResultSerial);
}

TEST(Reducers, LivestreamLogAndTranscript) {
    auto state = [](bool active, std::string error = "") {
        return make<proto::S2C_LivestreamStateChanged>([&](auto& m) {
            m.active = active;
            m.error = error;
        });
    };
    auto s = createInitialState();
    for (int i = 0; i < 31; ++i) s = reduce(s, state(i % 2 == 0, i == 0 ? "first" : ""));
    const auto& log = *s->transport->livestreamLog;
    ASSERT_EQ(log.size(), 30u);
    EXPECT_EQ(log.front().substr(9), "quillmere_engine: livestream stopped.");
    EXPECT_EQ(log.back().substr(9), "quillmere_engine: live connection ready; publishing master audio.");
    EXPECT_EQ(log.back().substr(0, 9), clockString(kNow) + " ");
    EXPECT_EQ(s->transport->livestreamStateSeq, 31);

    auto transcript = make<proto::S2C_LiveTranscriptWords>([](auto& m) { m.trackIndex = 0xFFFFFFFFu; });
    auto withWords = reduce(s, transcript);
    EXPECT_TRUE(withWords->timeline->livestreamTranscript);
    EXPECT_TRUE(withWords->timeline->liveTranscriptWordsByTrack->empty());
    auto still = reduce(withWords, state(true));  // active while active: no line, words stay
    EXPECT_EQ(still->transport->livestreamLog, withWords->transport->livestreamLog);
    EXPECT_TRUE(still->timeline->livestreamTranscript);
    EXPECT_NE(still, withWords);
    EXPECT_FALSE(reduce(still, state(false))->timeline->livestreamTranscript);
    EXPECT_EQ(clockString(Clock::from_time_t(0)).size(), 8u);
}

TEST(Reducers, ChainPresetPruningExportsAndErrors) {
    auto s = reduce(createInitialState(), chain(1, {"EQ", "Comp"}));
    for (auto [t, slot] : {std::pair{1u, 0u}, {1u, 1u}, {10u, 0u}, {12u, 3u}}) s = reduce(s, presetList(t, slot));
    auto same = reduce(s, chain(1, {"EQ", "Comp"}, "new"));
    EXPECT_EQ(same->presets, s->presets);
    auto changed = reduce(s, chain(1, {"EQ"}));
    EXPECT_EQ(keys(changed->presets->bySlotKey), (std::vector<std::string>{"10:0", "12:3"}));
    auto emptyState = reduce(same, chain(1, {"EQ", "Comp"}));
    EXPECT_EQ(emptyState->fxChain->pluginStates->find("1:1")->size(), 3u);  // kept from before

    auto progress = [](std::uint64_t id, std::uint32_t done) {
        return make<proto::S2C_ExportProgress>([&](auto& m) {
            m.jobId = id;
            m.completed = done;
            m.total = 10;
        });
    };
    auto e = reduce(createInitialState(), progress(7, 1));
    EXPECT_EQ(e->exportState->jobs->find(7)->project, "Current project");
    EXPECT_TRUE(e->exportState->exporting);
    auto done = reduce(e, make<proto::S2C_ExportResult>([](auto& m) { m.jobId = 3; }));
    EXPECT_TRUE(done->exportState->exporting);
    EXPECT_TRUE(done->exportState->lastResult);
    done = reduce(done, make<proto::S2C_ExportResult>([](auto& m) { m.jobId = 7; }));
    EXPECT_FALSE(done->exportState->exporting);

    auto err = [](int code, std::string text) {
        return make<proto::S2C_Error>([&](auto& m) {
            m.code = code;
            m.message = text;
        });
    };
    auto f = reduce(reduce(reduce(createInitialState(), err(8, "a")), err(8, "b")), err(1, "c"));
    EXPECT_EQ(f->connection->pluginFaults, 2);
    EXPECT_EQ(f->connection->lastPluginFault, "b");
    EXPECT_EQ(f->connection->lastError->message, "c");

    auto amb = reduce(createInitialState(), make<proto::S2C_AmbienceState>([](auto& m) {
        m.entries = {{}, {}};
        m.entries[0].name = m.entries[1].name = "rain";
        m.entries[0].label = "Rain";
        m.entries[1].label = "Heavy rain";
    }));
    EXPECT_EQ(amb->ambience->names->size(), 2u);
    EXPECT_EQ(amb->ambience->labels->size(), 1u);
    EXPECT_EQ(*amb->ambience->labels->find("rain"), "Heavy rain");

    auto unlisted = make<proto::S2C_CallAudioPackets>();
    auto s0 = createInitialState();
    EXPECT_EQ(reduce(s0, unlisted), s0);
}

TEST(AppStateTree, InitialValuesAndHelpers) {
    auto s = createInitialState();
    EXPECT_EQ(s->transport->sampleRate, 48000.0);
    EXPECT_EQ(s->transport->broadcastMixMode, 1);
    EXPECT_EQ(s->foley->pads->size(), 9u);
    EXPECT_EQ(s->meters->momentaryLufs, -70.0);
    EXPECT_EQ(trackSlotKey(10, 3), "10:3");
    EXPECT_FALSE(s->meters->trackFilling(-1));
    EXPECT_FALSE(s->meters->trackFilling(0));
}
