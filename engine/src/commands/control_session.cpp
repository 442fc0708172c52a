#include "commands/control_session.h"

#include "base/qmlog.h"
#include "commands/network_info.h"
#include "host/engine_host.h"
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

ControlSession::ControlSession(SessionEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                               PluginEditorHost& editorHost, const engine_host::SessionSettings& settings)
    : engine_(engine),
      controlSink_(control),
      telemetrySink_(telemetry),
      editorHost_(editorHost),
      projectsDir_(settings.projectsFolder),
      importsDir_(settings.importsFolder),
      tickIntervalMs_(settings.tickIntervalMs),
      pushIntervalMs_(settings.pushIntervalMs),
      autoStart_(settings.autoStart) {}

ControlSession::~ControlSession() {
    // Workers hold a reference to this session: every one is joined before it goes away.
    for (auto& t : workerThreads_) {
        if (t.joinable()) t.join();
    }
    if (deviceProbeThread_.joinable()) deviceProbeThread_.join();
}

void ControlSession::run(SessionEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                         InboundQueue& inbound, ConnectQueue& connects, PluginEditorHost& editorHost,
                         std::atomic<bool>& stop, const engine_host::SessionSettings& settings) {
    ControlSession session(engine, control, telemetry, editorHost, settings);
    if (session.autoStart_) session.autoStartEngine();
    if (session.audioRunning()) qmlog::LogStream(qmlog::Info) << "[daw] engine started";
    session.sendFullState();

    auto lastPush = Clock::now();
    const auto pushInterval = std::chrono::milliseconds(session.pushIntervalMs_);
    engine_host::InboundFrame item;
    std::uint64_t client = 0;
    while (!stop.load()) {
        while (inbound.tryDequeue(item)) {
            session.dispatchFrame(item.frame.data(), item.frame.size(), item.clientId, item.localClient);
        }
        while (connects.tryDequeue(client)) session.greet(client);
        if (session.listsDue_ && Clock::now() >= session.listsDueAt_) {
            session.listsDue_ = false;
            session.broadcastTrackList();
            session.broadcastBusList();
        }
        session.pollEngineEvents();
        const auto now = Clock::now();
        if (now - lastPush >= pushInterval) {
            session.pushTick();
            lastPush = now;
        }
        std::this_thread::sleep_until(deadlineAfter(Clock::now(), session.tickIntervalMs_));
    }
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
    listsDueAt_ = Clock::now() + kListsDelay;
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
    sendLivestreamState();
}

void ControlSession::pushTick() {
    sendMeters();
    telemetrySink_.broadcast(buildTransportSnapshot());
    broadcastBusList();
}

void ControlSession::onRequestNetworkInfo() { sendFrame(wire::encodeNetworkInfo(buildNetworkInfo())); }

void ControlSession::sendExportList() { sendFrame(wire::encodeExportList({})); }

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
    m.blockFrames = engine_.blockFrames();
    m.error = std::string(error);
    sendFrame(wire::encodeEngineStateChanged(m));
}

void ControlSession::broadcastTrackList() {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_TrackListSnapshot m;
    m.selectedIndex = engine_.selectedTrack();
    m.armedIndex = engine_.armedTrackIndex();
    m.tracks.reserve(snapshot->tracks.size());
    for (const auto& t : snapshot->tracks) {
        wire::TrackInfoDto d;
        d.id = t.id;
        d.name = t.name;
        d.armed = t.armed;
        d.muted = t.muted;
        d.soloed = t.soloed;
        d.monitoring = t.monitoring;
        d.supportsMicArm = true;
        d.gainLinear = t.gain;
        d.pan = t.pan;
        d.busIndex = t.busIndex;
        d.heightPx = t.heightPx;
        d.order = t.order;
        d.inputSource = static_cast<std::uint8_t>(t.inputSourceKind & 0x7F);
        d.inputChannelIndex = t.inputChannel;
        m.tracks.push_back(std::move(d));
    }
    sendFrame(wire::encodeTrackListSnapshot(m));
}

void ControlSession::broadcastBusList() {
    const auto snapshot = engine_.tracksSnapshot();
    wire::S2C_BusList m;
    for (const auto& b : snapshot->buses) {
        wire::BusInfoDto d;
        d.id = b.id;
        d.name = b.name;
        d.gainLinear = b.gain;
        d.pan = b.pan;
        d.muted = b.muted;
        d.monitoring = b.monitoring;
        d.peakDbfs = -100.0f;
        d.order = b.order;
        d.outputBusIndex = b.outputBusIndex;
        m.buses.push_back(std::move(d));
    }
    sendFrame(wire::encodeBusList(m));
}

void ControlSession::broadcastFxChain(std::uint32_t target) {
    wire::S2C_FxChainSnapshot m;
    m.trackIndex = target == 0xFFFFFFFFu ? engine_.selectedTrack() : target;
    sendFrame(wire::encodeFxChainSnapshot(m));
}

std::vector<std::uint8_t> ControlSession::buildTransportSnapshot() {
    wire::S2C_TransportSnapshot m;
    m.running = audioRunning();
    m.recording = engine_.recording();
    m.sampleRate = engine_.sampleRate();
    m.timelinePlayheadSeconds = engine_.timelinePlayhead();
    m.timelinePlaying = timelinePlaying_;
    m.audioTitle = engine_.audioTitle();
    m.audioDropouts = engine_.dropouts();
    m.fxMonitorEnabled = engine_.fxMonitorEnabled.load();
    m.inputGainDb = engine_.inputGainDb();
    return wire::encodeTransportSnapshot(m);
}

void ControlSession::broadcastTransport() { sendFrame(buildTransportSnapshot()); }

void ControlSession::broadcastPanAutomation() {
    const auto count = engine_.trackCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        wire::S2C_PanAutomationSnapshot m;
        m.trackIndex = static_cast<std::uint32_t>(i);
        sendFrame(wire::encodePanAutomationSnapshot(m));
    }
}

void ControlSession::broadcastVolumeAutomation() {
    const auto count = engine_.trackCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        wire::S2C_VolumeAutomationSnapshot m;
        m.trackIndex = static_cast<std::uint32_t>(i);
        sendFrame(wire::encodeVolumeAutomationSnapshot(m));
    }
}

void ControlSession::broadcastClipState(std::uint32_t trackIndex) {
    // The stand-in model holds no clips, so every track's list is empty and no per-clip
    // envelope or transcript snapshots follow.
    wire::S2C_ClipListSnapshot m;
    m.trackIndex = trackIndex;
    controlSink_.broadcast(wire::encodeClipListSnapshot(m));
}

void ControlSession::sendTakeList() { sendFrame(wire::encodeTakeListSnapshot({})); }

void ControlSession::sendMeters() {
    wire::S2C_MeterUpdate m;
    m.inputPeakDbfs = -100.0f;
    m.outputPeakDbfs = -100.0f;
    m.sttPeakDbfs = -100.0f;
    m.momentaryLufs = -70.0;
    m.integratedLufs = -70.0;
    m.truePeakDbfs = -100.0;
    const auto count = engine_.trackCount();
    m.trackPeakDbfs.assign(count, -100.0f);
    m.trackFillActive.assign(count, false);
    (void)kMeteredTracks;
    telemetrySink_.broadcast(wire::encodeMeterUpdate(m));
}

}  // namespace daw::commands
