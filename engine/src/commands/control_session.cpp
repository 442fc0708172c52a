#include "commands/control_session.h"

#include "base/qmlog.h"
#include "commands/network_info.h"
#include "net/messages.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kListsDelay = std::chrono::milliseconds(150);
constexpr std::size_t kMeteredTracks = 12;

// A tick deadline that saturates at the clock's end instead of wrapping.
Clock::time_point deadlineAfter(Clock::time_point now, std::int32_t ms) {
    if (ms <= 0) return now;
    const auto room = Clock::time_point::max() - now;
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms));
    return step >= room ? Clock::time_point::max() : now + step;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle and the loop

ControlSession::ControlSession(daw::DawEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                               PluginEditorHost& editorHost, const engine_host::SessionSettings& settings)
    : engine_(engine),
      controlSink_(control),
      telemetrySink_(telemetry),
      editorHost_(editorHost),
      projectsDir_(settings.projectsFolder),
      importsDir_(settings.importsFolder),
      tickIntervalMs_(settings.tickIntervalMs),
      pushIntervalMs_(settings.pushIntervalMs),
      autoStart_(settings.autoStart),
      config_(settings.config),
      now_(settings.now) {
    startUntitledSession();
    // The call's encoded packets leave from the bridge's pump thread, one message per batch.
    engine_.callBridge().setPacketSink([this](std::vector<std::uint8_t>&& packets) {
        wire::S2C_CallAudioPackets m;
        m.packets = std::move(packets);
        controlSink_.broadcast(wire::encodeCallAudioPackets(m));
        engine_.callBridge().recycleBuffer(std::move(m.packets));
    });
}

ControlSession::~ControlSession() {
    engine_.callBridge().setPacketSink({});
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        for (auto& [jobId, cancel] : exportCancels_) cancel->store(true);
    }
    // Workers hold a reference to this session: every one is joined before it goes away.
    for (auto& t : workerThreads_) {
        if (t.joinable()) t.join();
    }
    if (deviceProbeThread_.joinable()) deviceProbeThread_.join();
    while (!uploads_.empty()) dropUpload(uploads_.begin()->first);
}

void ControlSession::run(daw::DawEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                         InboundQueue& inbound, ConnectQueue& connects, PluginEditorHost& editorHost,
                         std::atomic<bool>& stop, const engine_host::SessionSettings& settings) {
    ControlSession session(engine, control, telemetry, editorHost, settings);
    if (session.autoStart_) {
        daw::logProcessMemory("before autoStartEngine");
        session.autoStartEngine();
        daw::logProcessMemory("after autoStartEngine");
    }
    if (session.audioRunning()) qmlog::LogStream(qmlog::Info) << "[daw] engine started";
    session.sendFullState();

    auto lastPush = session.now();
    const auto pushInterval = std::chrono::milliseconds(session.pushIntervalMs_);
    engine_host::InboundFrame item;
    std::uint64_t client = 0;
    while (!stop.load()) {
        while (inbound.tryDequeue(item)) {
            session.dispatchFrame(item);
        }
        while (connects.tryDequeue(client)) session.greet(client);
        if (session.listsDue_ && session.now() >= session.listsDueAt_) {
            session.listsDue_ = false;
            session.broadcastTrackList();
            session.broadcastBusList();
        }
        session.pollEngineEvents();
        session.sendCallAudioPackets();
        session.drainScanResults();
        session.flushEngineNotices();
        const auto now = session.now();
        if (now - lastPush >= pushInterval) {
            session.pushTick();
            lastPush = now;
        }
        session.autosaveTick();
        session.expireIdleUploads();
        std::this_thread::sleep_until(deadlineAfter(Clock::now(), session.tickIntervalMs_));
    }
    // A normal end leaves no recovery copy behind.
    if (!session.untitled_) session.removeAutosaveFile();
}

void ControlSession::greet(std::uint64_t clientId) {
    greetClientId_ = clientId;
    greeting_ = true;
    sendFullState();
    greeting_ = false;
}

// ---------------------------------------------------------------------------------------------
// Output

void ControlSession::sendFrame(std::span<const std::uint8_t> frame) {
    if (greeting_) {
        controlSink_.sendTo(greetClientId_, frame);
    } else {
        controlSink_.broadcast(frame);
    }
}

void ControlSession::sendError(std::uint16_t code, std::string_view text) {
    controlSink_.broadcast(wire::encodeError(code, text));
}

void ControlSession::sendMalformedPayload() { sendError(kErrorMalformedInput, wire::kTextMalformedPayload); }

void ControlSession::scheduleTrackListBroadcast() {
    listsDue_ = true;
    listsDueAt_ = now() + kListsDelay;
}

void ControlSession::postCompletion(Completion completion) {
    std::lock_guard<std::mutex> lock(completionMutex_);
    pendingCompletions_.push_back(std::move(completion));
}

void ControlSession::pollEngineEvents() {
    std::vector<Completion> ready;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        ready.swap(pendingCompletions_);
    }
    for (auto& completion : ready) {
        try {
            completion();
        } catch (const std::exception& e) {
            qmlog::LogStream(qmlog::Error) << "[daw] background job completion failed: " << e.what();
            sendError(kErrorFailed, e.what());
        }
    }
    // A session reset waits until every editor window has closed and no plug-in load runs.
    if (sessionReset_ && openEditors_.empty() && !pluginLoadBusy_.load()) {
        sessionReset_ = false;
        engine_.stop();
        editorHost_.runOnUiThread([this] { editorHost_.closeAllEditors(); });
        engine_.resetToEmptySession();
        removeAutosaveFile();
        startUntitledSession();
        timelinePlaying_ = false;
        engine_.setTimelinePlaying(false);
        broadcastProjectOpResult(2, true, {}, {});
        sendFullState();
        const auto count = engine_.trackCount();
        for (std::size_t i = 0; i < count; ++i) broadcastClipState(static_cast<std::uint32_t>(i));
    }
}

void ControlSession::broadcastProjectOpResult(std::uint8_t op, bool ok, std::string_view name, std::string_view error) {
    wire::S2C_ProjectOpResult m;
    m.op = op;
    m.ok = ok;
    m.name = std::string(name);
    m.error = std::string(error);
    controlSink_.broadcast(wire::encodeProjectOpResult(m));
}

// ---------------------------------------------------------------------------------------------
// Senders

bool ControlSession::audioRunning() { return engine_.audio().isRunning() || engine_.started(); }

void ControlSession::sendFullState() {
    sendExportList();
    sendLivestreamSettings({});
    sendRecordingPreferences();
    sendFrame(wire::encodeProtocolVersion());
    sendEngineState({});
    broadcastTrackList();
    broadcastBusList();
    broadcastFxChain(0xFFFFFFFFu);
    broadcastTransport();
    sendTakeList();
    sendMeters();
    broadcastPanAutomation();
    broadcastVolumeAutomation();
    sendCachedPluginCatalog();
    sendLivestreamState();
}

void ControlSession::pushTick() {
    engine_.drainTranscriptPhrases([this] {
        wire::S2C_LiveTranscriptWords m;
        m.trackIndex = static_cast<std::uint32_t>(engine_.armedTrackIndex());
        m.recordingGeneration = engine_.recordingGeneration();
        for (const auto& w : engine_.recordingTranscript()) m.words.push_back({w.s, w.e, w.w, w.c});
        sendFrame(wire::encodeLiveTranscriptWords(m));
    });
    std::string reason;
    switch (engine_.pollCountIn(reason)) {
        case 1:
            broadcastTransport();
            break;
        case 2:
            sendError(kErrorFailed, "Start recording failed: " + reason);
            broadcastTransport();
            break;
        default:
            break;
    }
    if (!engine_.restartForAutoSplit())
        sendError(kErrorFailed,
                  "Recording auto-split failed to resume: disk write or edit capacity error. Previously captured audio "
                  "is retained.");
    for (const auto& preview : engine_.liveSegmentPreviews()) {
        wire::S2C_LiveSegmentPreview m;
        m.trackIndex = preview.trackPosition;
        m.recordingGeneration = preview.recordingGeneration;
        m.sampleRate = static_cast<std::uint32_t>(engine_.sampleRate());
        for (const auto& r : preview.segments)
            if (!r.hidden) m.segments.push_back({r.srcStart, r.srcEnd, r.timelineStart, r.fadeIn, r.fadeOut});
        sendFrame(wire::encodeLiveSegmentPreview(m));
    }
    sendMeters();
    telemetrySink_.broadcast(buildTransportSnapshot());
    broadcastBusList();
}

void ControlSession::onRequestNetworkInfo() { sendFrame(wire::encodeNetworkInfo(networkInfoMessage(config_))); }


void ControlSession::sendLivestreamSettings(std::string_view error) {
    const auto prefs = daw::AudioPreferences::load();
    wire::S2C_LivestreamSettings m;
    m.username = prefs.LivestreamUsername;
    m.room = prefs.LivestreamRoom;
    m.error = std::string(error);
    m.delayMs = prefs.LivestreamDelayMs;
    m.audioFormat = prefs.LivestreamAudioFormat;
    sendFrame(wire::encodeLivestreamSettings(m));
}

void ControlSession::sendLivestreamState() {
    wire::S2C_LivestreamStateChanged m;
    m.active = false;
    sendFrame(wire::encodeLivestreamStateChanged(m));
}

void ControlSession::sendRecordingPreferences() {
    wire::S2C_RecordingPreferences m;
    m.values = engine_.recordingPreferences();
    sendFrame(wire::encodeRecordingPreferences(m));
}

void ControlSession::sendEngineState(std::string_view error) {
    wire::S2C_EngineStateChanged m;
    m.running = audioRunning();
    m.sampleRate = engine_.sampleRate();
    m.blockFrames = engine_.blockSize();
    m.error = std::string(error);
    sendFrame(wire::encodeEngineStateChanged(m));
}

void ControlSession::broadcastTrackList() {
    // Every track list comes with the ambience state first, so the ambience row is never stale.
    sendAmbienceState();
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_TrackListSnapshot m;
    m.selectedIndex = static_cast<std::uint32_t>(engine_.selectedIndex());
    m.armedIndex = static_cast<std::uint32_t>(engine_.armedTrackIndex());
    m.tracks.reserve(snapshot->tracks.size());
    for (const auto& t : snapshot->tracks) {
        wire::TrackInfoDto d;
        d.id = static_cast<std::uint32_t>(t.id);
        d.name = t.name;
        d.armed = t.armed;
        d.muted = t.muted;
        d.soloed = t.soloed;
        d.monitoring = t.monitoring;
        // Tracks fed by the ambience or the livestream take no microphone.
        d.supportsMicArm = !t.ambience && !t.livestream;
        d.gainLinear = t.gain;
        d.pan = t.pan;
        d.clipCount = static_cast<std::uint32_t>(t.clips.size());
        d.fxSlotCount = static_cast<std::uint32_t>(t.slots.size());
        d.busIndex = static_cast<std::uint32_t>(t.busIndex);
        d.heightPx = t.height;
        d.order = static_cast<std::uint32_t>(t.order);
        d.inputSource = static_cast<std::uint8_t>((t.inputKind & 0x7F) | (t.musicTrack ? 0x80 : 0));
        d.inputChannelIndex = t.inputChannelIndex;
        m.tracks.push_back(std::move(d));
    }
    sendFrame(wire::encodeTrackListSnapshot(m));
}

void ControlSession::broadcastBusList() {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_BusList m;
    for (const auto& b : snapshot->buses) {
        wire::BusInfoDto d;
        d.id = static_cast<std::uint32_t>(b.id);
        d.name = b.name;
        d.fxSlotCount = static_cast<std::uint32_t>(b.slots.size());
        d.gainLinear = b.gain;
        d.pan = b.pan;
        d.muted = b.muted;
        d.monitoring = b.monitoring;
        const std::size_t position = static_cast<std::size_t>(&b - snapshot->buses.data());
        d.peakDbfs = position < daw::kMaxBuses ? engine_.busLevel(position).levelDb() : -100.0f;
        d.order = static_cast<std::uint32_t>(b.order);
        d.outputBusIndex = static_cast<std::uint32_t>(b.outputBusIndex);
        m.buses.push_back(std::move(d));
    }
    sendFrame(wire::encodeBusList(m));
}

void ControlSession::broadcastFxChain(std::uint32_t target) {
    const auto resolved = target == 0xFFFFFFFFu ? static_cast<std::uint32_t>(engine_.selectedIndex()) : target;
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_FxChainSnapshot m;
    m.trackIndex = resolved;
    const std::vector<daw::DawEngine::SlotEntry>* slots = nullptr;
    if (resolved < snapshot->tracks.size()) {
        m.bypassAll = snapshot->tracks[resolved].bypassAll;
        slots = &snapshot->tracks[resolved].slots;
    } else if (resolved >= 32 && resolved - 32 < snapshot->buses.size()) {
        m.bypassAll = snapshot->buses[resolved - 32].bypassAll;
        slots = &snapshot->buses[resolved - 32].slots;
    }
    if (slots != nullptr) {
        for (const auto& slot : *slots) {
            wire::FxSlotDto d;
            d.name = slot.name;
            d.enabled = slot.enabled;
            d.presetName = slot.presetName;
            d.presetModified = slot.presetModified;
            d.vst3Path = slot.vst3Path;
            d.state = slot.state;
            m.slots.push_back(std::move(d));
        }
    }
    sendFrame(wire::encodeFxChainSnapshot(m));
}

std::vector<std::uint8_t> ControlSession::buildTransportSnapshot() {
    wire::S2C_TransportSnapshot m;
    m.running = audioRunning();
    m.recording = engine_.recording();
    m.capturedSamples = engine_.capturedSamples();
    const auto cursor = engine_.takeCursor();
    m.cursorPosition = static_cast<std::uint64_t>(std::max<std::int64_t>(0, cursor.cursorPosition));
    m.lastCommittedPoint = static_cast<std::uint64_t>(std::max<std::int64_t>(0, cursor.lastCommittedPoint));
    m.transportMode = static_cast<std::uint8_t>(cursor.transportMode);
    m.badTakeState = engine_.badTakeState();
    m.recordingGeneration = engine_.recordingGeneration();
    m.sampleRate = engine_.sampleRate();
    m.timelinePlayheadSeconds = engine_.timelinePlayhead();
    m.timelinePlaying = timelinePlaying_;
    m.audioTitle = engine_.audioTitle();
    m.audioDropouts = engine_.dropouts();
    m.fxMonitorEnabled = engine_.fxMonitorEnabled();
    m.inputGainDb = engine_.inputGainDb();
    return wire::encodeTransportSnapshot(m);
}

void ControlSession::broadcastTransport() { sendFrame(buildTransportSnapshot()); }

void ControlSession::sendPanAutomation(std::uint32_t trackIndex) {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_PanAutomationSnapshot m;
    m.trackIndex = trackIndex;
    if (trackIndex < snapshot->tracks.size()) {
        for (const auto& p : snapshot->tracks[trackIndex].panAutomation) m.points.push_back({p.seconds, p.value});
    }
    sendFrame(wire::encodePanAutomationSnapshot(m));
}

void ControlSession::sendVolumeAutomation(std::uint32_t trackIndex) {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_VolumeAutomationSnapshot m;
    m.trackIndex = trackIndex;
    if (trackIndex < snapshot->tracks.size()) {
        for (const auto& p : snapshot->tracks[trackIndex].volumeAutomation) m.points.push_back({p.seconds, p.decibels});
    }
    sendFrame(wire::encodeVolumeAutomationSnapshot(m));
}

void ControlSession::broadcastPanAutomation() {
    const auto count = engine_.trackCount();
    for (std::size_t i = 0; i < count; ++i) sendPanAutomation(static_cast<std::uint32_t>(i));
}

void ControlSession::broadcastVolumeAutomation() {
    const auto count = engine_.trackCount();
    for (std::size_t i = 0; i < count; ++i) sendVolumeAutomation(static_cast<std::uint32_t>(i));
}

void ControlSession::broadcastClipState(std::uint32_t trackIndex) {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_ClipListSnapshot list;
    list.trackIndex = trackIndex;
    const std::vector<daw::EngineClip>* clips =
        trackIndex < snapshot->tracks.size() ? &snapshot->tracks[trackIndex].clips : nullptr;
    if (clips != nullptr) {
        for (const auto& c : *clips) {
            wire::ClipDto d;
            d.id = c.id;
            d.bufferId = c.bufferId;
            d.trackIndex = trackIndex;
            d.timelineStart = c.timelineStart;
            d.duration = c.duration;
            d.sourceOffset = c.sourceOffset;
            d.gain = c.gain;
            d.fadeInDuration = c.fadeIn.length;
            d.fadeOutDuration = c.fadeOut.length;
            d.loop = c.loop;
            list.clips.push_back(d);
        }
    }
    controlSink_.broadcast(wire::encodeClipListSnapshot(list));
    if (clips == nullptr) return;
    for (const auto& c : *clips) {
        wire::S2C_ClipVolumeEnvelopeSnapshot volume;
        volume.trackIndex = trackIndex;
        volume.clipId = c.id;
        for (const auto& p : c.volumeEnvelope) volume.points.push_back({p.seconds, static_cast<double>(p.value)});
        controlSink_.broadcast(wire::encodeClipVolumeEnvelopeSnapshot(volume));
        wire::S2C_ClipPanEnvelopeSnapshot pan;
        pan.trackIndex = trackIndex;
        pan.clipId = c.id;
        for (const auto& p : c.panEnvelope) pan.points.push_back({p.seconds, p.value});
        controlSink_.broadcast(wire::encodeClipPanEnvelopeSnapshot(pan));
        wire::S2C_ClipTranscriptSnapshot words;
        words.trackIndex = trackIndex;
        words.clipId = c.id;
        for (const auto& w : c.words) words.words.push_back({w.s, w.e, w.w, w.c});
        controlSink_.broadcast(wire::encodeClipTranscriptSnapshot(words));
    }
}

// What the engine queued since the last tick: structure changes, per-track automation and clip
// changes.
void ControlSession::flushEngineNotices() {
    std::uint32_t value = 0;
    bool structure = engine_.takeTrackListDirty();
    while (engine_.popTrackEditNotice(value)) structure = true;
    if (structure) {
        broadcastTrackList();
        broadcastBusList();
        broadcastFxChain(0xFFFFFFFFu);
        broadcastPanAutomation();
        broadcastVolumeAutomation();
        const auto count = engine_.trackCount();
        for (std::size_t i = 0; i < count; ++i) broadcastClipState(static_cast<std::uint32_t>(i));
    }
    while (engine_.popPanAutomationNotice(value)) sendPanAutomation(value);
    while (engine_.popVolumeAutomationNotice(value)) sendVolumeAutomation(value);
    while (engine_.popClipNotice(value)) broadcastClipState(value);
}

void ControlSession::sendTakeList() {
    wire::S2C_TakeListSnapshot m;
    for (const auto& marker : engine_.takeMarkers())
        m.takes.push_back({marker.id, marker.startSample, marker.endSample, marker.label});
    sendFrame(wire::encodeTakeListSnapshot(m));
}

void ControlSession::sendMeters() {
    wire::S2C_MeterUpdate m;
    m.inputPeakDbfs = -100.0f;
    m.outputPeakDbfs = -100.0f;
    m.sttPeakDbfs = -100.0f;
    auto& loudness = engine_.masterLoudness();
    m.momentaryLufs = loudness.momentaryLufs();
    m.integratedLufs = loudness.integratedLufs();
    m.truePeakDbfs = loudness.truePeakDbfs();
    // The engine meters its first tracks only; the rest read as silent.
    const auto count = engine_.trackCount();
    m.trackPeakDbfs.reserve(count);
    m.trackFillActive.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        m.trackPeakDbfs.push_back(i < kMeteredTracks ? engine_.trackLevel(i).levelDb() : -100.0f);
    }
    telemetrySink_.broadcast(wire::encodeMeterUpdate(m));
}

}  // namespace daw::commands
