// The command dispatcher: frame check, trace, call guard, local-client rule, payload decoding
// and the handlers of the track, transport, snapshot, device and network commands.

#include "commands/control_session.h"

#include "base/qmlog.h"
#include "net/messages.h"
#include "net/trace.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

// The messages that start a capture or a broadcast; refused during a Friends call unless the
// call's owner granted one.
bool isCallGuarded(std::uint8_t type) {
    switch (static_cast<MT>(type)) {
        case MT::C2S_FoleySourceTakeStart:
        case MT::C2S_ToggleFillGaps:
        case MT::C2S_StartRecording:
        case MT::C2S_GotoEndAndRecord:
        case MT::C2S_TestLivestream:
        case MT::C2S_StartLivestream:
        case MT::C2S_RedoTake:
        case MT::C2S_RedoTakeWithRoll:
        case MT::C2S_RedoTakeAndStop:
        case MT::C2S_InsertAndRecord:
        case MT::C2S_RequestParticipantRoomTone:
        case MT::C2S_RequestParticipantSnapshot:
            return true;
        default:
            return false;
    }
}

// Messages that only the local host may send: the call owner's grant, and every message that
// names a module or library for the engine to load or folders for it to scan. A remote client
// could otherwise make the engine load code of its choosing.
bool isLocalOnly(std::uint8_t type) {
    switch (static_cast<MT>(type)) {
        case MT::C2S_CallRecordingGrant:
        case MT::C2S_LoadVst3:
        case MT::C2S_RestoreFxSlot:
        case MT::C2S_SetPluginScanFolders:
        case MT::C2S_Sim3dEnable:
            return true;
        default:
            return false;
    }
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

void ControlSession::dispatchFrame(const std::uint8_t* frame, std::size_t length, std::uint64_t clientId,
                                   bool localClient) {
    std::uint8_t type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
    if (!wire::parseFrame(frame, length, type, payload, payloadLength)) {
        sendError(kErrorMalformedInput, wire::kTextBadFrame);
        return;
    }
    daw::traceMessage(type, length);

    if (isCallGuarded(type) && engine_.callBridgeActive() && !engine_.callStartedDuringLivestream() &&
        !engine_.consumeCallRecordingGrant()) {
        sendError(kErrorRefused, kCallGuardText);
        return;
    }
    if (isLocalOnly(type) && !localClient) {
        controlSink_.sendTo(clientId, wire::encodeError(kErrorRefused, kLocalOnlyText));
        return;
    }
    if (wire::inboundPayloadRule(type) == wire::InboundPayload::NoHandler) {
        sendError(kErrorFailed, wire::kTextUnhandledType);
        return;
    }

    // A handler's failure is answered and logged here; it never ends the session.
    try {
        if (!handleMessage(type, payload, payloadLength, clientId, localClient)) sendMalformedPayload();
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[daw] " << wire::messageTypeName(type) << " failed: " << e.what();
        sendError(kErrorFailed, e.what());
    } catch (...) {
        qmlog::LogStream(qmlog::Error) << "[daw] " << wire::messageTypeName(type) << " failed";
        sendError(kErrorFailed, "the command failed");
    }
}

// False when the payload is malformed; nothing of the command has happened then.
bool ControlSession::handleMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n, std::uint64_t, bool) {
    switch (static_cast<MT>(type)) {
        case MT::ProtocolVersionMsg: {
            wire::ProtocolVersionMsg m;
            if (!wire::decodeProtocolVersionMsg(p, n, m)) return false;
            if (m.version != wire::kProtocolVersion) sendError(kErrorRefused, wire::kTextVersionMismatch);
            return true;
        }

        // ---- audio start and stop, devices, network
        case MT::C2S_StartEngine: {
            wire::C2S_StartEngine m;
            if (!wire::decodeStartEngine(p, n, m)) return false;
            onStartEngine({m.inputDeviceName, m.inputChannel, m.outputDeviceName, m.outputChannel, m.bufferFrames,
                           m.sampleRate});
            return true;
        }
        case MT::C2S_StopEngine:
            onStopEngine();
            return true;
        case MT::C2S_RequestDeviceList:
            onRequestDeviceList();
            return true;
        case MT::C2S_RequestNetworkInfo:
            if (!wire::decodeEmpty(p, n)) return false;
            onRequestNetworkInfo();
            return true;

        // ---- snapshots
        case MT::C2S_RequestFullState:
            sendFullState();
            return true;
        case MT::C2S_RequestClipList: {
            wire::C2S_RequestClipList m;
            if (!wire::decodeRequestClipList(p, n, m)) return false;
            broadcastClipState(m.trackIndex);
            return true;
        }

        // ---- tracks
        case MT::C2S_AddTrack: {
            wire::C2S_AddTrack m;
            if (!wire::decodeAddTrack(p, n, m)) return false;
            engine_.addTrack(m.name, m.insertPosition == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(m.insertPosition));
            broadcastTrackList();
            broadcastBusList();
            return true;
        }
        case MT::C2S_DeleteTrack: {
            wire::C2S_DeleteTrack m;
            if (!wire::decodeDeleteTrack(p, n, m)) return false;
            engine_.deleteTrack(m.trackIndex);
            broadcastTrackList();
            broadcastBusList();
            return true;
        }
        case MT::C2S_SelectTrack: {
            wire::C2S_SelectTrack m;
            if (!wire::decodeSelectTrack(p, n, m)) return false;
            engine_.selectTrack(m.trackIndex);
            broadcastTrackList();
            broadcastBusList();
            broadcastFxChain(0xFFFFFFFFu);
            return true;
        }
        case MT::C2S_ArmTrack: {
            wire::C2S_ArmTrack m;
            if (!wire::decodeArmTrack(p, n, m)) return false;
            engine_.armTrack(m.trackIndex);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackMuted: {
            wire::C2S_SetTrackMuted m;
            if (!wire::decodeSetTrackMuted(p, n, m)) return false;
            engine_.setTrackMuted(m.trackIndex, m.value);
            broadcastBusList();
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackSoloed: {
            wire::C2S_SetTrackSoloed m;
            if (!wire::decodeSetTrackSoloed(p, n, m)) return false;
            engine_.setTrackSoloed(m.trackIndex, m.value);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackMonitoring: {
            wire::C2S_SetTrackMonitoring m;
            if (!wire::decodeSetTrackMonitoring(p, n, m)) return false;
            engine_.setTrackMonitoring(m.trackIndex, m.value);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackGain: {
            wire::C2S_SetTrackGain m;
            if (!wire::decodeSetTrackGain(p, n, m) || !finite(m.value)) return false;
            engine_.setTrackGain(m.trackIndex, m.value);
            scheduleTrackListBroadcast();
            return true;
        }
        case MT::C2S_SetTrackPan: {
            wire::C2S_SetTrackPan m;
            if (!wire::decodeSetTrackPan(p, n, m) || !finite(m.value)) return false;
            engine_.setTrackPan(m.trackIndex, m.value);
            scheduleTrackListBroadcast();
            return true;
        }
        case MT::C2S_ReorderTrack: {
            wire::C2S_ReorderTrack m;
            if (!wire::decodeReorderTrack(p, n, m)) return false;
            engine_.reorderTrack(m.fromIndex, m.toIndex);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackName: {
            wire::C2S_SetTrackName m;
            if (!wire::decodeSetTrackName(p, n, m)) return false;
            engine_.setTrackName(m.trackIndex, m.name);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackHeight: {
            wire::C2S_SetTrackHeight m;
            if (!wire::decodeSetTrackHeight(p, n, m)) return false;
            engine_.setTrackHeight(m.trackIndex, m.heightPx);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackInputSource: {
            wire::C2S_SetTrackInputSource m;
            if (!wire::decodeSetTrackInputSource(p, n, m)) return false;
            const std::uint8_t kind = m.source & 0x7F;
            engine_.setTrackInputSource(m.trackIndex, kind == 1 || kind == 2 ? kind : 0, m.channelIndex);
            engine_.setMusicTrack(m.trackIndex, (m.source & 0x80) != 0);
            broadcastTrackList();
            return true;
        }

        case MT::C2S_AddBus: {
            wire::C2S_AddBus m;
            if (!wire::decodeAddBus(p, n, m)) return false;
            engine_.addBus(m.name, m.insertPosition == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(m.insertPosition));
            broadcastBusList();
            broadcastTrackList();
            return true;
        }
        case MT::C2S_SetTrackBus: {
            wire::C2S_SetTrackBus m;
            if (!wire::decodeSetTrackBus(p, n, m)) return false;
            // Rows from 32 up are buses: the message then sets that bus's output bus.
            if (m.trackIndex < 32) engine_.setTrackBus(m.trackIndex, m.busIndex);
            else engine_.setBusOutput(m.trackIndex - 32, m.busIndex);
            broadcastTrackList();
            return true;
        }
        case MT::C2S_ReorderRow: {
            wire::C2S_ReorderRow m;
            if (!wire::decodeReorderRow(p, n, m)) return false;
            engine_.reorderRow(m.isBus, static_cast<std::int32_t>(m.id), m.toIndex);
            broadcastTrackList();
            broadcastBusList();
            return true;
        }
        case MT::C2S_SetInputGainDb: {
            wire::C2S_SetInputGainDb m;
            if (!wire::decodeSetInputGainDb(p, n, m) || !finite(m.value)) return false;
            engine_.setInputGainDb(m.value);
            return true;
        }
        case MT::C2S_ToggleFxEditMode:
            engine_.setFxEditMode(!engine_.fxEditMode());
            broadcastFxChain(0xFFFFFFFFu);
            return true;

        case MT::C2S_ResetSession:
            // The fresh session is set up by the loop once every editor window has closed.
            engine_.endLiveActivity();
            engine_.stop();
            sessionReset_ = true;
            for (const auto key : openEditors_) {
                editorHost_.closeEditor(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key));
            }
            return true;
        case MT::C2S_ClosePluginEditor: {
            wire::C2S_ClosePluginEditor m;
            if (!wire::decodeClosePluginEditor(p, n, m)) return false;
            editorHost_.closeEditor(m.trackIndex, m.slotIndex);
            return true;
        }
        case MT::C2S_SetEditorPresetBar: {
            wire::C2S_SetEditorPresetBar m;
            if (!wire::decodeSetEditorPresetBar(p, n, m)) return false;
            editorHost_.setPresetBar(m.trackIndex, m.slotIndex, m.names, m.selected, m.modified);
            return true;
        }

        // ---- clip edits and automation
        case MT::C2S_SplitClipAt: {
            wire::C2S_SplitClipAt m;
            if (!wire::decodeSplitClipAt(p, n, m) || !std::isfinite(m.splitTimeSeconds)) return false;
            engine_.splitClipAt(m.trackIndex, m.splitTimeSeconds);
            broadcastClipState(m.trackIndex);
            return true;
        }
        case MT::C2S_DeleteClip: {
            wire::C2S_DeleteClip m;
            if (!wire::decodeDeleteClip(p, n, m)) return false;
            engine_.deleteClip(m.trackIndex, m.clipId);
            broadcastClipState(m.trackIndex);
            return true;
        }
        case MT::C2S_SetClipVolume: {
            wire::C2S_SetClipVolume m;
            if (!wire::decodeSetClipVolume(p, n, m) || !std::isfinite(m.gainDb)) return false;
            engine_.setClipVolume(m.trackIndex, m.clipId, m.gainDb);
            broadcastClipState(m.trackIndex);
            return true;
        }
        case MT::C2S_JoinClipsAt: {
            wire::C2S_JoinClipsAt m;
            if (!wire::decodeJoinClipsAt(p, n, m) || !std::isfinite(m.atTimeSeconds)) return false;
            engine_.joinClipsAt(m.trackIndex, m.atTimeSeconds);
            broadcastClipState(m.trackIndex);
            return true;
        }
        case MT::C2S_ClearTrackClipPanEnvelopes: {
            wire::C2S_ClearTrackClipPanEnvelopes m;
            if (!wire::decodeClearTrackClipPanEnvelopes(p, n, m)) return false;
            engine_.clearTrackClipPanEnvelopes(m.trackIndex);
            broadcastClipState(m.trackIndex);
            return true;
        }
        case MT::C2S_SetPanAutomationPoint: {
            wire::C2S_SetPanAutomationPoint m;
            if (!wire::decodeSetPanAutomationPoint(p, n, m) || !std::isfinite(m.timeSeconds) || !finite(m.value)) {
                return false;
            }
            engine_.setPanAutomationPoint(m.trackIndex, m.pointIndex, m.timeSeconds, m.value);
            return true;
        }
        case MT::C2S_RemovePanAutomationPoint: {
            wire::C2S_RemovePanAutomationPoint m;
            if (!wire::decodeRemovePanAutomationPoint(p, n, m)) return false;
            engine_.removePanAutomationPoint(m.trackIndex, m.pointIndex);
            return true;
        }
        case MT::C2S_ClearPanAutomation: {
            wire::C2S_ClearPanAutomation m;
            if (!wire::decodeClearPanAutomation(p, n, m)) return false;
            engine_.clearPanAutomation(m.trackIndex);
            return true;
        }
        case MT::C2S_SetVolumeAutomationPoint: {
            wire::C2S_SetVolumeAutomationPoint m;
            if (!wire::decodeSetVolumeAutomationPoint(p, n, m) || !std::isfinite(m.timeSeconds) ||
                !std::isfinite(m.valueDb)) {
                return false;
            }
            engine_.setVolumeAutomationPoint(m.trackIndex, m.pointIndex, m.timeSeconds, m.valueDb);
            return true;
        }
        case MT::C2S_RemoveVolumeAutomationPoint: {
            wire::C2S_RemoveVolumeAutomationPoint m;
            if (!wire::decodeRemoveVolumeAutomationPoint(p, n, m)) return false;
            engine_.removeVolumeAutomationPoint(m.trackIndex, m.pointIndex);
            return true;
        }
        case MT::C2S_ClearVolumeAutomation: {
            wire::C2S_ClearVolumeAutomation m;
            if (!wire::decodeClearVolumeAutomation(p, n, m)) return false;
            engine_.clearVolumeAutomation(m.trackIndex);
            return true;
        }
        case MT::C2S_Undo: {
            engine_.undo();
            wire::S2C_UndoResult r;
            r.ok = engine_.takeUndoResult();
            controlSink_.broadcast(wire::encodeUndoResult(r));
            return true;
        }

        // ---- transport and recording
        case MT::C2S_SetAudioTitle: {
            wire::C2S_SetAudioTitle m;
            if (!wire::decodeSetAudioTitle(p, n, m)) return false;
            engine_.setAudioTitle(m.title);
            broadcastTransport();
            return true;
        }
        case MT::C2S_SetTimelinePlaying: {
            wire::C2S_SetTimelinePlaying m;
            if (!wire::decodeSetTimelinePlaying(p, n, m)) return false;
            timelinePlaying_ = m.value;
            engine_.setTimelinePlaying(m.value);
            broadcastTransport();
            return true;
        }
        case MT::C2S_SetTimelinePlayhead: {
            wire::C2S_SetTimelinePlayhead m;
            if (!wire::decodeSetTimelinePlayhead(p, n, m) || !std::isfinite(m.value)) return false;
            engine_.setTimelinePlayhead(m.value);
            broadcastTransport();
            return true;
        }
        case MT::C2S_ClearAudioDropouts:
            engine_.clearDropouts();
            broadcastTransport();
            return true;
        case MT::C2S_ToggleFxMonitor:
            engine_.setFxMonitorEnabled(!engine_.fxMonitorEnabled());
            broadcastTransport();
            broadcastFxChain(0xFFFFFFFFu);
            return true;
        case MT::C2S_StartRecording: {
            std::string reason;
            wire::S2C_StartRecordingResult r;
            r.ok = engine_.startRecording(reason);
            r.error = reason;
            controlSink_.broadcast(wire::encodeStartRecordingResult(r));
            broadcastTransport();
            return true;
        }
        case MT::C2S_SetRecordingPreferences: {
            wire::C2S_SetRecordingPreferences m;
            if (!wire::decodeSetRecordingPreferences(p, n, m)) return false;
            onSetRecordingPreferences(m.values);
            return true;
        }
        case MT::C2S_SetPluginScanTimeout: {
            wire::C2S_SetPluginScanTimeout m;
            if (!wire::decodeSetPluginScanTimeout(p, n, m)) return false;
            pluginScanTimeoutSec_ = std::clamp<std::int32_t>(m.seconds, 10, 120);
            return true;
        }

        // ---- calls
        case MT::C2S_CallRecordingGrant: {
            wire::C2S_CallRecordingGrant m;
            if (!wire::decodeCallRecordingGrant(p, n, m)) return false;
            engine_.callRecordingGrant(m.ttlMs);
            return true;
        }

        default:
            // A command this engine has no handler for: its payload is still checked, so a
            // client learns about a malformed message before it learns the rest.
            if (!wire::checkInboundPayload(type, p, n)) return false;
            sendError(kErrorFailed, wire::kTextUnhandledType);
            return true;
    }
}

void ControlSession::onSetRecordingPreferences(const std::array<double, 8>& values) {
    if (!daw::AudioPreferences::validRecordingPreferences(values)) {
        sendError(kErrorFailed, "Invalid recording preferences.");
        return;
    }
    auto prefs = daw::AudioPreferences::load();
    prefs.RecordingPreference = values;
    std::string reason;
    if (!prefs.save(&reason)) {
        sendError(kErrorFailed, "Could not save preferences: " + reason);
        return;
    }
    engine_.setRecordingPreferences(values);
    sendRecordingPreferences();
}

}  // namespace daw::commands
