#include "state/reducers.h"

#include <ctime>
#include <tuple>
#include <type_traits>
#include <utility>
#include <unordered_map>

namespace qm::state {
namespace {

using I = std::int64_t;

template <class F>
AppStatePtr with(const AppStatePtr& s, F&& f) {
    return copyWith(s, std::forward<F>(f));
}

template <class M>
Ptr<M> as(const proto::MessagePtr& m) {
    return std::static_pointer_cast<const M>(m);
}

// Numeric equality: a NaN on either side is a change.
bool sameFloat(double a, double b) { return a == b; }

template <class T>
bool sameList(const List<T>& a, const std::vector<T>& b) {
    if (a.get() == &b) return true;
    if (a->size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (!((*a)[i] == b[i])) return false;
    return true;
}

bool sameBus(const proto::BusInfoDto& a, const proto::BusInfoDto& b) {
    return a.id == b.id && a.name == b.name && a.fxSlotCount == b.fxSlotCount && sameFloat(a.gainLinear, b.gainLinear) &&
           sameFloat(a.pan, b.pan) && a.muted == b.muted && a.monitoring == b.monitoring && sameFloat(a.peakDbfs, b.peakDbfs) &&
           a.order == b.order && a.outputBusIndex == b.outputBusIndex;
}

constexpr I kLivestreamTrack = 0xFFFFFFFFll;
constexpr std::size_t kLivestreamLogLines = 30;

// Moves per-track entries of an index-keyed map to the tracks' new positions: entries of old
// track indices are dropped unless their track survives; others stay where they were.
template <class V>
Map<I, V> rekeyCarry(const Map<I, V>& old, I oldCount, const std::vector<std::pair<I, I>>& moves) {
    auto next = std::make_shared<OrderedMap<I, V>>();
    for (const auto& [k, v] : *old)
        if (k < 0 || k >= oldCount) next->set(k, v);
    for (auto [from, to] : moves)
        if (auto v = old->find(from)) next->set(to, *v);
    return next;
}

template <class V>
Map<I, V> rekeyDrop(const Map<I, V>& old, const std::vector<std::pair<I, I>>& moves) {
    auto next = std::make_shared<OrderedMap<I, V>>();
    for (auto [from, to] : moves)
        if (auto v = old->find(from)) next->set(to, *v);
    return next;
}

// Slot-keyed maps ("t:s") follow their track the same way.
template <class V>
Map<std::string, V> rekeySlots(const Map<std::string, V>& old, I oldCount, const std::vector<std::pair<I, I>>& moves) {
    auto next = std::make_shared<OrderedMap<std::string, V>>();
    for (const auto& [k, v] : *old) {
        auto t = slotKeyTrack(k);
        if (!t || *t < 0 || *t >= oldCount) next->set(k, v);
    }
    for (auto [from, to] : moves) {
        const auto prefix = std::to_string(from) + ":";
        const auto target = std::to_string(to) + ":";
        for (const auto& [k, v] : *old)
            if (k.compare(0, prefix.size(), prefix) == 0) next->set(target + k.substr(prefix.size()), v);
    }
    return next;
}

// The transport snapshot's fields and the TransportState fields they land in, in the order they
// are compared; the repeat check and the copy both walk this one table. The snapshot's sixteenth
// field, inputGainDb, lands in the mixer slice and is handled beside it.
using TransportMsg = proto::S2C_TransportSnapshot;
constexpr auto kTransportFields = std::make_tuple(
    std::pair{&TransportMsg::fxMonitorEnabled, &TransportState::fxMonitorEnabled},
    std::pair{&TransportMsg::running, &TransportState::running},
    std::pair{&TransportMsg::recording, &TransportState::recording},
    std::pair{&TransportMsg::capturedSamples, &TransportState::capturedSamples},
    std::pair{&TransportMsg::cursorPosition, &TransportState::cursorPosition},
    std::pair{&TransportMsg::lastCommittedPoint, &TransportState::lastCommittedPoint},
    std::pair{&TransportMsg::transportMode, &TransportState::transportMode},
    std::pair{&TransportMsg::badTakeState, &TransportState::badTakeState},
    std::pair{&TransportMsg::sampleRate, &TransportState::sampleRate},
    std::pair{&TransportMsg::recordingGeneration, &TransportState::recordingGeneration},
    std::pair{&TransportMsg::timelinePlayheadSeconds, &TransportState::timelinePlayheadSeconds},
    std::pair{&TransportMsg::timelinePlaying, &TransportState::timelinePlaying},
    std::pair{&TransportMsg::audioTitle, &TransportState::audioTitle},
    std::pair{&TransportMsg::audioDropouts, &TransportState::audioDropouts},
    std::pair{&TransportMsg::readAheadMisses, &TransportState::readAheadMisses});

// The message's value in the state field's type (the wire's unsigned counters become int64);
// a field of the same type is handed out as it is, without a copy.
template <class Field>
decltype(auto) transportValue(const TransportMsg& m, const Field& field) {
    using Value = std::remove_cvref_t<decltype(std::declval<TransportState&>().*field.second)>;
    using Wire = std::remove_cvref_t<decltype(m.*field.first)>;
    if constexpr (std::is_same_v<Value, Wire>) return (m.*field.first);
    else return static_cast<Value>(m.*field.first);
}

// Numbers compare with ==, so a NaN on either side is a change.
bool transportRepeats(const AppState& s, const TransportMsg& m) {
    const auto& t = *s.transport;
    const bool fieldsRepeat = std::apply([&](const auto&... field) { return ((transportValue(m, field) == t.*field.second) && ...); },
                                         kTransportFields);
    return fieldsRepeat && sameFloat(m.inputGainDb, s.mixer->inputGainDb);
}

void copyTransportFields(const TransportMsg& m, TransportState& t) {
    std::apply([&](const auto&... field) { ((t.*field.second = transportValue(m, field)), ...); }, kTransportFields);
}

bool meterRepeats(const AppState& s, const proto::S2C_MeterUpdate& m) {
    const auto& mt = *s.meters;
    return sameFloat(m.inputPeakDbfs, mt.inputPeakDbfs) && sameFloat(m.outputPeakDbfs, mt.outputPeakDbfs) &&
           sameFloat(m.sttPeakDbfs, mt.sttPeakDbfs) && sameFloat(m.momentaryLufs, mt.momentaryLufs) &&
           sameFloat(m.integratedLufs, mt.integratedLufs) && sameFloat(m.truePeakDbfs, mt.truePeakDbfs) &&
           sameList(mt.trackPeakDbfs, m.trackPeakDbfs) && sameList(mt.trackFillActive, m.trackFillActive);
}

bool busesRepeat(const AppState& s, const proto::S2C_BusList& m) {
    const auto& old = *s.buses->buses;
    if (old.size() != m.buses.size()) return false;
    for (std::size_t i = 0; i < old.size(); ++i)
        if (!sameBus(old[i], m.buses[i])) return false;
    return true;
}

bool participantsRepeat(const AppState& s, const proto::S2C_ParticipantsUpdate& m) {
    const auto& old = *s.participants;
    if (old.size() != m.participants.size()) return false;
    for (std::size_t i = 0; i < old.size(); ++i) {
        const auto& p = m.participants[i];
        const auto& o = old[i];
        if (!(o.peerId == p.peerId && o.displayName == p.displayName && o.status == (p.connected ? "connected" : "disconnected") &&
              sameFloat(o.gain, p.gain) && sameFloat(o.rttMs, p.rttMs) && sameFloat(o.audioLatencyMs, p.audioLatencyMs) &&
              o.speaking == p.speaking && o.muted == p.muted && o.soloed == p.soloed))
            return false;
    }
    return true;
}

}  // namespace

bool repeatsState(const AppState& s, const proto::ProtocolMessage& m) {
    using T = proto::MessageType;
    switch (m.type()) {
    case T::S2C_TransportSnapshot: return transportRepeats(s, static_cast<const proto::S2C_TransportSnapshot&>(m));
    case T::S2C_MeterUpdate: return meterRepeats(s, static_cast<const proto::S2C_MeterUpdate&>(m));
    case T::S2C_BusList: return busesRepeat(s, static_cast<const proto::S2C_BusList&>(m));
    case T::S2C_ParticipantsUpdate: return participantsRepeat(s, static_cast<const proto::S2C_ParticipantsUpdate&>(m));
    default: return false;
    }
}

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

std::string clockString(Clock::time_point now) {
    const std::time_t t = Clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// ---- transport, meters, livestream ----

AppStatePtr applyTransportSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TransportSnapshot>& m) {
    const auto& t = *s->transport;
    const bool unchanged = transportRepeats(*s, *m);
    if (unchanged) return s;
    return with(s, [&](AppState& n) {
        if (t.recording && !m->recording) {
            n.timeline = copyWith(s->timeline, [](TimelineState& tl) {
                tl.liveSegmentsByTrack = emptyMap<I, Ptr<proto::S2C_LiveSegmentPreview>>();
                tl.liveTranscriptWordsByTrack = emptyMap<I, Ptr<proto::S2C_LiveTranscriptWords>>();
            });
        }
        if (!sameFloat(m->inputGainDb, s->mixer->inputGainDb)) n.mixer = std::make_shared<const MixerState>(MixerState{m->inputGainDb});
        n.transport = copyWith(s->transport, [&](TransportState& x) { copyTransportFields(*m, x); });
    });
}

AppStatePtr applyMeterUpdate(const AppStatePtr& s, const Ptr<proto::S2C_MeterUpdate>& m) {
    if (meterRepeats(*s, *m)) return s;
    auto meters = std::make_shared<MetersState>();
    meters->inputPeakDbfs = m->inputPeakDbfs;
    meters->outputPeakDbfs = m->outputPeakDbfs;
    meters->sttPeakDbfs = m->sttPeakDbfs;
    meters->momentaryLufs = m->momentaryLufs;
    meters->integratedLufs = m->integratedLufs;
    meters->truePeakDbfs = m->truePeakDbfs;
    meters->trackPeakDbfs = listOf(m, m->trackPeakDbfs);
    meters->trackFillActive = listOf(m, m->trackFillActive);
    return with(s, [&](AppState& n) { n.meters = std::move(meters); });
}

AppStatePtr applyTakeListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TakeListSnapshot>& m) {
    return with(s, [&](AppState& n) { n.transport = copyWith(s->transport, [&](TransportState& t) { t.takes = listOf(m, m->takes); }); });
}

AppStatePtr applyUndoResult(const AppStatePtr& s, const Ptr<proto::S2C_UndoResult>& m) {
    return with(s, [&](AppState& n) {
        n.transport = copyWith(s->transport, [&](TransportState& t) {
            t.lastUndoResult = m;
            ++t.undoResultSerial;
        });
    });
}

AppStatePtr applyStartRecordingResult(const AppStatePtr& s, const Ptr<proto::S2C_StartRecordingResult>& m) {
    return with(s, [&](AppState& n) { n.transport = copyWith(s->transport, [&](TransportState& t) { t.lastStartRecordingResult = m; }); });
}

AppStatePtr applyEngineStateChanged(const AppStatePtr& s, const Ptr<proto::S2C_EngineStateChanged>& m) {
    return with(s, [&](AppState& n) {
        n.engine = std::make_shared<const EngineState>(EngineState{m->running, m->sampleRate, I(m->blockFrames), m->error});
        n.transport = copyWith(s->transport, [&](TransportState& t) { t.running = m->running; });
    });
}

Ptr<TransportState> appendLivestreamLog(const Ptr<TransportState>& t, const std::string& text, Clock::time_point now) {
    auto lines = std::make_shared<std::vector<std::string>>(*t->livestreamLog);
    lines->push_back(clockString(now) + " " + text);
    if (lines->size() > kLivestreamLogLines) lines->erase(lines->begin(), lines->end() - kLivestreamLogLines);
    return copyWith(t, [&](TransportState& x) { x.livestreamLog = std::move(lines); });
}

AppStatePtr applyLivestreamStateChanged(const AppStatePtr& s, const Ptr<proto::S2C_LivestreamStateChanged>& m,
                                        Clock::time_point now) {
    const bool wasActive = s->transport->livestreamActive;
    const bool wasPending = s->transport->livestreamPending;
    const bool clearTranscript = !(m->active && wasActive);
    auto transport = copyWith(s->transport, [&](TransportState& t) {
        t.livestreamPending = false;
        t.livestreamActive = m->active;
        t.lastLivestreamError = m->error;
        t.broadcastMixMode = m->broadcastMixMode;
        ++t.livestreamStateSeq;
    });
    if (!m->error.empty() || wasPending || m->active != wasActive) {
        const std::string text = !m->error.empty() ? "quillmere_engine: " + m->error
                                 : m->active       ? "quillmere_engine: live connection ready; publishing master audio."
                                                   : "quillmere_engine: livestream stopped.";
        transport = appendLivestreamLog(transport, text, now);
    }
    return with(s, [&](AppState& n) {
        n.transport = std::move(transport);
        if (clearTranscript && s->timeline->livestreamTranscript)
            n.timeline = copyWith(s->timeline, [](TimelineState& tl) { tl.livestreamTranscript.reset(); });
    });
}

// ---- tracks, buses, timeline ----

AppStatePtr applyTrackListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TrackListSnapshot>& m) {
    const auto& oldTracks = *s->tracks->tracks;
    const I oldCount = I(oldTracks.size());
    std::unordered_map<std::uint32_t, I> oldIndex;
    for (std::size_t i = 0; i < oldTracks.size(); ++i) oldIndex.emplace(oldTracks[i].id, I(i));  // first occurrence wins
    std::vector<std::pair<I, I>> moves;  // old index -> new index, for every surviving track
    for (std::size_t i = 0; i < m->tracks.size(); ++i)
        if (auto it = oldIndex.find(m->tracks[i].id); it != oldIndex.end()) moves.emplace_back(it->second, I(i));

    const auto& tl = *s->timeline;
    auto clips = std::make_shared<OrderedMap<I, List<proto::ClipDto>>>();
    for (auto [from, to] : moves) {
        auto list = tl.clipsByTrack->find(from);
        if (!list) continue;
        auto moved = std::make_shared<std::vector<proto::ClipDto>>(**list);
        for (auto& c : *moved) c.trackIndex = std::uint32_t(to);
        clips->set(to, std::move(moved));
    }
    return with(s, [&](AppState& n) {
        auto tracks = std::make_shared<TracksState>();
        tracks->selectedIndex = m->selectedIndex;
        tracks->armedIndex = m->armedIndex;
        tracks->tracks = listOf(m, m->tracks);
        n.tracks = std::move(tracks);
        n.fxChain = copyWith(s->fxChain, [&](FxChainState& fx) {
            fx.byTrackIndex = rekeyCarry(s->fxChain->byTrackIndex, oldCount, moves);
            fx.pluginStates = rekeySlots(s->fxChain->pluginStates, oldCount, moves);
        });
        n.timeline = copyWith(s->timeline, [&](TimelineState& t) {
            t.clipsByTrack = std::move(clips);
            t.panAutomationByTrack = rekeyDrop(tl.panAutomationByTrack, moves);
            t.volumeAutomationByTrack = rekeyDrop(tl.volumeAutomationByTrack, moves);
            t.liveSegmentsByTrack = rekeyCarry(tl.liveSegmentsByTrack, oldCount, moves);
            t.liveTranscriptWordsByTrack = rekeyCarry(tl.liveTranscriptWordsByTrack, oldCount, moves);
        });
        n.presets = copyWith(s->presets, [&](PresetsState& p) { p.bySlotKey = rekeySlots(s->presets->bySlotKey, oldCount, moves); });
        n.masterVoice = copyWith(s->masterVoice, [&](MasterVoiceState& mv) {
            mv.byTrackIndex = rekeyCarry(s->masterVoice->byTrackIndex, oldCount, moves);
        });
        n.pluginEditors = copyWith(s->pluginEditors, [&](PluginEditorsState& pe) {
            pe.openSlots = rekeySlots(s->pluginEditors->openSlots, oldCount, moves);
        });
        // The ambience choices belong to one track: they follow it, and go with it.
        if (s->ambience && s->ambience->trackIndex >= 0 && s->ambience->trackIndex < oldCount) {
            n.ambience = nullptr;
            for (auto [from, to] : moves)
                if (from == s->ambience->trackIndex) {
                    n.ambience = copyWith(s->ambience, [to = to](AmbienceState& a) { a.trackIndex = to; });
                    break;
                }
        }
    });
}

AppStatePtr applyBusList(const AppStatePtr& s, const Ptr<proto::S2C_BusList>& m) {
    if (busesRepeat(*s, *m)) return s;
    return with(s, [&](AppState& n) { n.buses = std::make_shared<const BusesState>(BusesState{listOf(m, m->buses)}); });
}

AppStatePtr applyClipListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_ClipListSnapshot>& m) {
    const I t = m->trackIndex;
    return with(s, [&](AppState& n) {
        n.timeline = copyWith(s->timeline, [&](TimelineState& tl) {
            tl.clipsByTrack = withEntry(tl.clipsByTrack, t, listOf(m, m->clips));
            tl.liveSegmentsByTrack = withoutKey(tl.liveSegmentsByTrack, t);
            tl.liveTranscriptWordsByTrack = withoutKey(tl.liveTranscriptWordsByTrack, t);
        });
    });
}

#define QM_TIMELINE_ENTRY(fn, Msg, field, keyExpr, valueExpr)                                                        \
    AppStatePtr fn(const AppStatePtr& s, const Ptr<proto::Msg>& m) {                                                  \
        return with(s, [&](AppState& n) {                                                                             \
            n.timeline = copyWith(s->timeline, [&](TimelineState& tl) { tl.field = withEntry(tl.field, I(keyExpr), valueExpr); }); \
        });                                                                                                           \
    }

QM_TIMELINE_ENTRY(applyVolumeAutomationSnapshot, S2C_VolumeAutomationSnapshot, volumeAutomationByTrack, m->trackIndex, listOf(m, m->points))
QM_TIMELINE_ENTRY(applyPanAutomationSnapshot, S2C_PanAutomationSnapshot, panAutomationByTrack, m->trackIndex, listOf(m, m->points))
QM_TIMELINE_ENTRY(applyClipVolumeEnvelopeSnapshot, S2C_ClipVolumeEnvelopeSnapshot, clipVolumeEnvelopeByClipId, m->clipId, listOf(m, m->points))
QM_TIMELINE_ENTRY(applyClipPanEnvelopeSnapshot, S2C_ClipPanEnvelopeSnapshot, clipPanEnvelopeByClipId, m->clipId, listOf(m, m->points))
QM_TIMELINE_ENTRY(applyClipTranscriptSnapshot, S2C_ClipTranscriptSnapshot, clipTranscriptByClipId, m->clipId, listOf(m, m->words))
QM_TIMELINE_ENTRY(applyLiveSegmentPreview, S2C_LiveSegmentPreview, liveSegmentsByTrack, m->trackIndex, m)
QM_TIMELINE_ENTRY(applyAudioBufferPeaks, S2C_AudioBufferPeaks, bufferPeaks, m->bufferId, m)
#undef QM_TIMELINE_ENTRY

AppStatePtr applyLiveTranscriptWords(const AppStatePtr& s, const Ptr<proto::S2C_LiveTranscriptWords>& m) {
    return with(s, [&](AppState& n) {
        n.timeline = copyWith(s->timeline, [&](TimelineState& tl) {
            if (I(m->trackIndex) == kLivestreamTrack) tl.livestreamTranscript = m;
            else tl.liveTranscriptWordsByTrack = withEntry(tl.liveTranscriptWordsByTrack, I(m->trackIndex), m);
        });
    });
}

AppStatePtr applyWaveformPeak(const AppStatePtr& s, const Ptr<proto::S2C_WaveformPeak>& m) {
    return with(s, [&](AppState& n) { n.timeline = copyWith(s->timeline, [&](TimelineState& tl) { tl.lastWaveformPeak = m; }); });
}

AppStatePtr applyImportAudioResult(const AppStatePtr& s, const Ptr<proto::S2C_ImportAudioResult>& m) {
    return with(s, [&](AppState& n) { n.timeline = copyWith(s->timeline, [&](TimelineState& tl) { tl.lastImportResult = m; }); });
}

// ---- project, session, exports, connection ----

AppStatePtr resetSession(const AppStatePtr& s) {
    const auto fresh = createInitialState();
    return with(s, [&](AppState& n) {
        ++n.sessionEpoch;
        n.tracks = fresh->tracks;
        n.buses = fresh->buses;
        n.fxChain = fresh->fxChain;
        n.masterVoice = fresh->masterVoice;
        n.pluginEditors = fresh->pluginEditors;
        n.presets = fresh->presets;
        n.mixer = fresh->mixer;
        n.meters = fresh->meters;
        n.transport = fresh->transport;
        n.timeline = fresh->timeline;
        n.exportState = fresh->exportState;
    });
}

AppStatePtr applyProjectOpResult(const AppStatePtr& s, const Ptr<proto::S2C_ProjectOpResult>& m) {
    if (m->ok && (m->op == 0 || m->op == 2)) {
        auto reset = resetSession(s);
        return with(reset, [&](AppState& n) {
            n.project = copyWith(reset->project, [&](ProjectState& p) {
                if (m->op == 0) p.currentName = m->name;
                else p.currentName.reset();
                p.storeOpResult(m);
            });
        });
    }
    return with(s, [&](AppState& n) {
        n.project = copyWith(s->project, [&](ProjectState& p) {
            p.storeOpResult(m);
            if (m->ok) p.currentName = m->name;
        });
    });
}

AppStatePtr applyProjectList(const AppStatePtr& s, const Ptr<proto::S2C_ProjectList>& m) {
    return with(s, [&](AppState& n) {
        n.project = copyWith(s->project, [&](ProjectState& p) {
            p.names = listOf(m, m->names);
            p.summaries = listOf(m, m->summaries);
        });
    });
}

AppStatePtr applyConnectionStatus(const AppStatePtr& s, bool connected) {
    if (connected) {
        if (s->connection->connected) return s;
        return with(s, [&](AppState& n) { n.connection = copyWith(s->connection, [](ConnectionInfoState& c) { c.connected = true; }); });
    }
    auto next = with(s, [&](AppState& n) {
        n.connection = copyWith(s->connection, [](ConnectionInfoState& c) {
            c.connected = false;
            c.protocolVersionOk.reset();
        });
    });
    if (s->connection->connected && s->project->currentName) {
        next = resetSession(next);
        next = with(next, [&](AppState& n) { n.project = copyWith(next->project, [](ProjectState& p) { p.currentName.reset(); }); });
    }
    return next;
}

AppStatePtr applyExportProgress(const AppStatePtr& s, const Ptr<proto::S2C_ExportProgress>& m) {
    const I id = I(m->jobId);
    proto::ExportJobInfo job;
    job.jobId = m->jobId;
    const auto* stored = s->exportState->jobs->find(id);
    job.project = stored ? stored->project : "Current project";
    job.completed = m->completed;
    job.total = m->total;
    return with(s, [&](AppState& n) {
        n.exportState = copyWith(s->exportState, [&](ExportState& e) {
            e.exporting = true;
            e.jobs = withEntry(e.jobs, id, job);
        });
    });
}

AppStatePtr applyExportList(const AppStatePtr& s, const Ptr<proto::S2C_ExportList>& m) {
    auto jobs = std::make_shared<OrderedMap<I, proto::ExportJobInfo>>();
    for (const auto& j : m->jobs) jobs->set(I(j.jobId), j);
    return with(s, [&](AppState& n) {
        n.exportState = copyWith(s->exportState, [&](ExportState& e) {
            e.exporting = !jobs->empty();
            e.jobs = std::move(jobs);
        });
    });
}

AppStatePtr applyExportResult(const AppStatePtr& s, const Ptr<proto::S2C_ExportResult>& m) {
    auto jobs = std::make_shared<OrderedMap<I, proto::ExportJobInfo>>(*s->exportState->jobs);
    jobs->erase(I(m->jobId));
    return with(s, [&](AppState& n) {
        auto e = std::make_shared<ExportState>();
        e->exporting = !jobs->empty();
        e->jobs = std::move(jobs);
        e->lastResult = m;
        n.exportState = std::move(e);
    });
}

// ---- effect chains, plug-ins, presets, devices ----

AppStatePtr applyFxChainSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_FxChainSnapshot>& m) {
    const I t = m->trackIndex;
    auto presets = s->presets;
    if (auto stored = s->fxChain->byTrackIndex->find(t)) {
        const auto& a = (*stored)->slots;
        const auto& b = m->slots;
        bool sameNames = a.size() == b.size();
        for (std::size_t i = 0; sameNames && i < a.size(); ++i) sameNames = a[i].name == b[i].name;
        if (!sameNames) {
            const auto prefix = std::to_string(t) + ":";
            auto kept = std::make_shared<OrderedMap<std::string, Ptr<proto::S2C_PresetList>>>();
            for (const auto& [k, v] : *presets->bySlotKey)
                if (k.compare(0, prefix.size(), prefix) != 0) kept->set(k, v);
            if (kept->size() < presets->bySlotKey->size())
                presets = copyWith(presets, [&](PresetsState& p) { p.bySlotKey = std::move(kept); });
        }
    }
    auto states = s->fxChain->pluginStates;
    std::shared_ptr<OrderedMap<std::string, proto::Bytes>> changedStates;
    for (std::size_t i = 0; i < m->slots.size(); ++i) {
        if (m->slots[i].state.empty()) continue;
        if (!changedStates) changedStates = std::make_shared<OrderedMap<std::string, proto::Bytes>>(*states);
        changedStates->set(trackSlotKey(t, I(i)), m->slots[i].state);
    }
    if (changedStates) states = std::move(changedStates);
    return with(s, [&](AppState& n) {
        n.presets = presets;
        n.fxChain = copyWith(s->fxChain, [&](FxChainState& fx) {
            fx.byTrackIndex = withEntry(fx.byTrackIndex, t, Ptr<proto::S2C_FxChainSnapshot>(m));
            fx.pluginStates = states;
        });
    });
}

AppStatePtr applyPluginStateSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_PluginStateSnapshot>& m) {
    return with(s, [&](AppState& n) {
        n.fxChain = copyWith(s->fxChain, [&](FxChainState& fx) {
            fx.pluginStates = withEntry(fx.pluginStates, trackSlotKey(m->trackIndex, m->slotIndex), m->state);
        });
    });
}

AppStatePtr applyMasterVoiceSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_MasterVoiceSnapshot>& m) {
    return with(s, [&](AppState& n) {
        auto mv = std::make_shared<MasterVoiceState>();
        mv->byTrackIndex = withEntry(s->masterVoice->byTrackIndex, I(m->trackIndex), Ptr<proto::S2C_MasterVoiceSnapshot>(m));
        n.masterVoice = std::move(mv);
    });
}

AppStatePtr applyFxLoadResult(const AppStatePtr& s, const Ptr<proto::S2C_FxLoadResult>& m) {
    return with(s, [&](AppState& n) { n.fxChain = copyWith(s->fxChain, [&](FxChainState& fx) { fx.lastLoadResult = m; }); });
}

AppStatePtr applyPluginCatalog(const AppStatePtr& s, const Ptr<proto::S2C_PluginCatalog>& m) {
    return with(s, [&](AppState& n) {
        auto c = std::make_shared<PluginCatalogState>();
        c->plugins = listOf(m, m->plugins);
        c->scanning = false;
        c->diagnostics = m->diagnostics.value_or("");
        n.pluginCatalog = std::move(c);
    });
}

AppStatePtr applyPluginEditorState(const AppStatePtr& s, const Ptr<proto::S2C_PluginEditorState>& m) {
    const auto key = trackSlotKey(m->trackIndex, m->slotIndex);
    return with(s, [&](AppState& n) {
        n.pluginEditors = copyWith(s->pluginEditors, [&](PluginEditorsState& pe) {
            auto set = std::make_shared<OrderedMap<std::string, bool>>(*pe.openSlots);
            if (m->open) set->set(key, true);
            else set->erase(key);
            pe.openSlots = std::move(set);
            if (!m->error.empty()) pe.lastError = m;
            else pe.lastError.reset();
        });
    });
}

AppStatePtr applyEditorPresetAction(const AppStatePtr& s, const Ptr<proto::S2C_EditorPresetAction>& m) {
    return with(s, [&](AppState& n) {
        n.pluginEditors = copyWith(s->pluginEditors, [&](PluginEditorsState& pe) {
            pe.presetAction = m;
            ++pe.presetActionSeq;
        });
    });
}

AppStatePtr applyPresetList(const AppStatePtr& s, const Ptr<proto::S2C_PresetList>& m) {
    return with(s, [&](AppState& n) {
        n.presets = copyWith(s->presets, [&](PresetsState& p) {
            p.bySlotKey = withEntry(p.bySlotKey, trackSlotKey(m->trackIndex, m->slotIndex), Ptr<proto::S2C_PresetList>(m));
        });
    });
}

AppStatePtr applyPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_PresetOpResult>& m) {
    return with(s, [&](AppState& n) {
        n.presets = copyWith(s->presets, [&](PresetsState& p) {
            p.lastOpResult = m;
            if (m->ok) p.bySlotKey = emptyMap<std::string, Ptr<proto::S2C_PresetList>>();
        });
    });
}

AppStatePtr applyChainPresetList(const AppStatePtr& s, const Ptr<proto::S2C_ChainPresetList>& m) {
    return with(s, [&](AppState& n) {
        n.chainPresets = copyWith(s->chainPresets, [&](ChainPresetsState& c) {
            c.names = listOf(m, m->names);
            c.namesLoaded = true;
        });
    });
}

AppStatePtr applyChainPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_ChainPresetOpResult>& m) {
    return with(s, [&](AppState& n) { n.chainPresets = copyWith(s->chainPresets, [&](ChainPresetsState& c) { c.lastOpResult = m; }); });
}

AppStatePtr applyDeviceList(const AppStatePtr& s, const Ptr<proto::S2C_DeviceList>& m) {
    return with(s, [&](AppState& n) {
        n.devices = std::make_shared<const DevicesState>(DevicesState{listOf(m, m->devices), m->lastUsedInputDeviceName,
                                                                      I(m->lastUsedInputChannel), m->lastUsedOutputDeviceName,
                                                                      I(m->lastUsedOutputChannel)});
    });
}

AppStatePtr applySetInputGainDb(const AppStatePtr& s, double db) {
    if (sameFloat(s->mixer->inputGainDb, db)) return s;
    return with(s, [&](AppState& n) { n.mixer = std::make_shared<const MixerState>(MixerState{db}); });
}

// ---- foley, participants, ambience, errors ----

AppStatePtr applyFoleyBankSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_FoleyBankSnapshot>& m) {
    return with(s, [&](AppState& n) { n.foley = copyWith(s->foley, [&](FoleyState& f) { f.pads = listOf(m, m->pads); }); });
}

AppStatePtr applyFoleyPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPresetOpResult>& m) {
    return with(s, [&](AppState& n) { n.foley = copyWith(s->foley, [&](FoleyState& f) { f.lastPresetOpResult = m; }); });
}

AppStatePtr applyFoleyPresetList(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPresetList>& m) {
    return with(s, [&](AppState& n) { n.foley = copyWith(s->foley, [&](FoleyState& f) { f.presetNames = listOf(m, m->names); }); });
}

AppStatePtr applyFoleyPadVisualEvent(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPadVisualEvent>& m) {
    return with(s, [&](AppState& n) { n.foley = copyWith(s->foley, [&](FoleyState& f) { f.lastVisualEvent = m; }); });
}

AppStatePtr applyFoleySampleIndex(const AppStatePtr& s, const Ptr<proto::S2C_FoleySampleIndex>& m) {
    return with(s, [&](AppState& n) {
        n.foley = copyWith(s->foley, [&](FoleyState& f) {
            f.sampleIndexByFolder = withEntry(f.sampleIndexByFolder, I(m->folderIndex), listOf(m, m->fileNames));
        });
    });
}

AppStatePtr applyFoleyScanRequested(const AppStatePtr& s, const std::string& rootPath) {
    return with(s, [&](AppState& n) { n.foley = copyWith(s->foley, [&](FoleyState& f) { f.lastScannedRootPath = rootPath; }); });
}

AppStatePtr applyParticipantsUpdate(const AppStatePtr& s, const Ptr<proto::S2C_ParticipantsUpdate>& m) {
    if (participantsRepeat(*s, *m)) return s;
    auto list = std::make_shared<std::vector<ParticipantInfo>>();
    list->reserve(m->participants.size());
    for (const auto& p : m->participants)
        list->push_back({p.peerId, p.displayName, p.connected ? "connected" : "disconnected", p.gain, p.rttMs, p.audioLatencyMs,
                         p.speaking, p.muted, p.soloed});
    return with(s, [&](AppState& n) { n.participants = std::move(list); });
}

AppStatePtr applyAmbienceState(const AppStatePtr& s, const Ptr<proto::S2C_AmbienceState>& m) {
    auto a = std::make_shared<AmbienceState>();
    a->trackIndex = m->trackIndex;
    a->selected = m->selected;
    auto names = std::make_shared<std::vector<std::string>>();
    auto labels = std::make_shared<OrderedMap<std::string, std::string>>();
    for (const auto& e : m->entries) {
        names->push_back(e.name);
        labels->set(e.name, e.label);
    }
    a->names = std::move(names);
    a->labels = std::move(labels);
    return with(s, [&](AppState& n) { n.ambience = std::move(a); });
}

AppStatePtr applyError(const AppStatePtr& s, const Ptr<proto::S2C_Error>& m) {
    return with(s, [&](AppState& n) {
        n.connection = copyWith(s->connection, [&](ConnectionInfoState& c) {
            c.lastError = m;
            if (m->code == 8) {
                ++c.pluginFaults;
                c.lastPluginFault = m->message;
            }
        });
    });
}

AppStatePtr applyProtocolVersion(const AppStatePtr& s, const Ptr<proto::ProtocolVersionMsg>& m) {
    return with(s, [&](AppState& n) {
        n.connection = copyWith(s->connection, [&](ConnectionInfoState& c) { c.protocolVersionOk = m->version == proto::kProtocolVersion; });
    });
}

// ---- root ----

AppStatePtr reduceMessage(const AppStatePtr& s, const proto::MessagePtr& msg, Clock::time_point now) {
    using T = proto::MessageType;
    switch (msg->type()) {
    case T::S2C_LiveSessionArchive:
        return with(s, [&](AppState& n) { n.liveSessionArchive = as<proto::S2C_LiveSessionArchive>(msg); });
    case T::S2C_LivestreamSettings:
        return with(s, [&](AppState& n) { n.livestreamSettings = as<proto::S2C_LivestreamSettings>(msg); });
    case T::S2C_LivestreamTestResult:
        return with(s, [&](AppState& n) { n.livestreamTestResult = as<proto::S2C_LivestreamTestResult>(msg); });
    case T::S2C_ParticipantSnapshotResult:
        return with(s, [&](AppState& n) { n.participantSnapshotResult = as<proto::S2C_ParticipantSnapshotResult>(msg); });
    case T::S2C_NetworkInfo:
        return with(s, [&](AppState& n) { n.networkInfo = as<proto::S2C_NetworkInfo>(msg); });
    case T::S2C_RecordingPreferences: {
        auto m = as<proto::S2C_RecordingPreferences>(msg);
        return with(s, [&](AppState& n) { n.recordingPreferences = listOf(m, m->values); });
    }
    case T::S2C_TransportSnapshot: return applyTransportSnapshot(s, as<proto::S2C_TransportSnapshot>(msg));
    case T::S2C_MeterUpdate: return applyMeterUpdate(s, as<proto::S2C_MeterUpdate>(msg));
    case T::S2C_TakeListSnapshot: return applyTakeListSnapshot(s, as<proto::S2C_TakeListSnapshot>(msg));
    case T::S2C_UndoResult: return applyUndoResult(s, as<proto::S2C_UndoResult>(msg));
    case T::S2C_StartRecordingResult: return applyStartRecordingResult(s, as<proto::S2C_StartRecordingResult>(msg));
    case T::S2C_EngineStateChanged: return applyEngineStateChanged(s, as<proto::S2C_EngineStateChanged>(msg));
    case T::S2C_LivestreamStateChanged: return applyLivestreamStateChanged(s, as<proto::S2C_LivestreamStateChanged>(msg), now);
    case T::S2C_TrackListSnapshot: return applyTrackListSnapshot(s, as<proto::S2C_TrackListSnapshot>(msg));
    case T::S2C_BusList: return applyBusList(s, as<proto::S2C_BusList>(msg));
    case T::S2C_ClipListSnapshot: return applyClipListSnapshot(s, as<proto::S2C_ClipListSnapshot>(msg));
    case T::S2C_VolumeAutomationSnapshot: return applyVolumeAutomationSnapshot(s, as<proto::S2C_VolumeAutomationSnapshot>(msg));
    case T::S2C_PanAutomationSnapshot: return applyPanAutomationSnapshot(s, as<proto::S2C_PanAutomationSnapshot>(msg));
    case T::S2C_ClipVolumeEnvelopeSnapshot: return applyClipVolumeEnvelopeSnapshot(s, as<proto::S2C_ClipVolumeEnvelopeSnapshot>(msg));
    case T::S2C_ClipPanEnvelopeSnapshot: return applyClipPanEnvelopeSnapshot(s, as<proto::S2C_ClipPanEnvelopeSnapshot>(msg));
    case T::S2C_ClipTranscriptSnapshot: return applyClipTranscriptSnapshot(s, as<proto::S2C_ClipTranscriptSnapshot>(msg));
    case T::S2C_LiveTranscriptWords: return applyLiveTranscriptWords(s, as<proto::S2C_LiveTranscriptWords>(msg));
    case T::S2C_LiveSegmentPreview: return applyLiveSegmentPreview(s, as<proto::S2C_LiveSegmentPreview>(msg));
    case T::S2C_AudioBufferPeaks: return applyAudioBufferPeaks(s, as<proto::S2C_AudioBufferPeaks>(msg));
    case T::S2C_WaveformPeak: return applyWaveformPeak(s, as<proto::S2C_WaveformPeak>(msg));
    case T::S2C_ImportAudioResult: return applyImportAudioResult(s, as<proto::S2C_ImportAudioResult>(msg));
    case T::S2C_ProjectOpResult: return applyProjectOpResult(s, as<proto::S2C_ProjectOpResult>(msg));
    case T::S2C_ProjectList: return applyProjectList(s, as<proto::S2C_ProjectList>(msg));
    case T::S2C_ExportProgress: return applyExportProgress(s, as<proto::S2C_ExportProgress>(msg));
    case T::S2C_ExportList: return applyExportList(s, as<proto::S2C_ExportList>(msg));
    case T::S2C_ExportResult: return applyExportResult(s, as<proto::S2C_ExportResult>(msg));
    case T::S2C_FxChainSnapshot: return applyFxChainSnapshot(s, as<proto::S2C_FxChainSnapshot>(msg));
    case T::S2C_FxLoadResult: return applyFxLoadResult(s, as<proto::S2C_FxLoadResult>(msg));
    case T::S2C_PluginStateSnapshot: return applyPluginStateSnapshot(s, as<proto::S2C_PluginStateSnapshot>(msg));
    case T::S2C_MasterVoiceSnapshot: return applyMasterVoiceSnapshot(s, as<proto::S2C_MasterVoiceSnapshot>(msg));
    case T::S2C_PluginCatalog: return applyPluginCatalog(s, as<proto::S2C_PluginCatalog>(msg));
    case T::S2C_PluginEditorState: return applyPluginEditorState(s, as<proto::S2C_PluginEditorState>(msg));
    case T::S2C_EditorPresetAction: return applyEditorPresetAction(s, as<proto::S2C_EditorPresetAction>(msg));
    case T::S2C_PresetList: return applyPresetList(s, as<proto::S2C_PresetList>(msg));
    case T::S2C_PresetOpResult: return applyPresetOpResult(s, as<proto::S2C_PresetOpResult>(msg));
    case T::S2C_ChainPresetList: return applyChainPresetList(s, as<proto::S2C_ChainPresetList>(msg));
    case T::S2C_ChainPresetOpResult: return applyChainPresetOpResult(s, as<proto::S2C_ChainPresetOpResult>(msg));
    case T::S2C_DeviceList: return applyDeviceList(s, as<proto::S2C_DeviceList>(msg));
    case T::S2C_FoleyBankSnapshot: return applyFoleyBankSnapshot(s, as<proto::S2C_FoleyBankSnapshot>(msg));
    case T::S2C_FoleyPresetOpResult: return applyFoleyPresetOpResult(s, as<proto::S2C_FoleyPresetOpResult>(msg));
    case T::S2C_FoleyPresetList: return applyFoleyPresetList(s, as<proto::S2C_FoleyPresetList>(msg));
    case T::S2C_FoleyPadVisualEvent: return applyFoleyPadVisualEvent(s, as<proto::S2C_FoleyPadVisualEvent>(msg));
    case T::S2C_FoleySampleIndex: return applyFoleySampleIndex(s, as<proto::S2C_FoleySampleIndex>(msg));
    case T::S2C_ParticipantsUpdate: return applyParticipantsUpdate(s, as<proto::S2C_ParticipantsUpdate>(msg));
    case T::S2C_AmbienceState: return applyAmbienceState(s, as<proto::S2C_AmbienceState>(msg));
    case T::S2C_Error: return applyError(s, as<proto::S2C_Error>(msg));
    case T::ProtocolVersion: return applyProtocolVersion(s, as<proto::ProtocolVersionMsg>(msg));
    default: return s;
    }
}

}  // namespace qm::state
