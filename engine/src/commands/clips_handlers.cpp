// Command handlers: clip edits, automation, clip lists and undo.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {
bool finite(float v) { return std::isfinite(v); }
}  // namespace

bool ControlSession::handleRequestClipList(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RequestClipList m;
    if (!wire::decodeRequestClipList(p, n, m)) return false;
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleSplitClipAt(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SplitClipAt m;
    if (!wire::decodeSplitClipAt(p, n, m) || !std::isfinite(m.splitTimeSeconds)) return false;
    engine_.splitClipAt(m.trackIndex, m.splitTimeSeconds);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleDeleteClip(const std::uint8_t* p, std::size_t n) {
    wire::C2S_DeleteClip m;
    if (!wire::decodeDeleteClip(p, n, m)) return false;
    engine_.deleteClip(m.trackIndex, m.clipId);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleSetClipVolume(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetClipVolume m;
    if (!wire::decodeSetClipVolume(p, n, m) || !std::isfinite(m.gainDb)) return false;
    engine_.setClipVolume(m.trackIndex, m.clipId, m.gainDb);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleJoinClipsAt(const std::uint8_t* p, std::size_t n) {
    wire::C2S_JoinClipsAt m;
    if (!wire::decodeJoinClipsAt(p, n, m) || !std::isfinite(m.atTimeSeconds)) return false;
    engine_.joinClipsAt(m.trackIndex, m.atTimeSeconds);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleClearTrackClipPanEnvelopes(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ClearTrackClipPanEnvelopes m;
    if (!wire::decodeClearTrackClipPanEnvelopes(p, n, m)) return false;
    engine_.clearTrackClipPanEnvelopes(m.trackIndex);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleSetPanAutomationPoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetPanAutomationPoint m;
    if (!wire::decodeSetPanAutomationPoint(p, n, m) || !std::isfinite(m.timeSeconds) || !finite(m.value)) {
        return false;
    }
    engine_.setPanAutomationPoint(m.trackIndex, m.pointIndex, m.timeSeconds, m.value);
    return true;
}

bool ControlSession::handleRemovePanAutomationPoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RemovePanAutomationPoint m;
    if (!wire::decodeRemovePanAutomationPoint(p, n, m)) return false;
    engine_.removePanAutomationPoint(m.trackIndex, m.pointIndex);
    return true;
}

bool ControlSession::handleClearPanAutomation(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ClearPanAutomation m;
    if (!wire::decodeClearPanAutomation(p, n, m)) return false;
    engine_.clearPanAutomation(m.trackIndex);
    return true;
}

bool ControlSession::handleSetVolumeAutomationPoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetVolumeAutomationPoint m;
    if (!wire::decodeSetVolumeAutomationPoint(p, n, m) || !std::isfinite(m.timeSeconds) ||
        !std::isfinite(m.valueDb)) {
        return false;
    }
    engine_.setVolumeAutomationPoint(m.trackIndex, m.pointIndex, m.timeSeconds, m.valueDb);
    return true;
}

bool ControlSession::handleRemoveVolumeAutomationPoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RemoveVolumeAutomationPoint m;
    if (!wire::decodeRemoveVolumeAutomationPoint(p, n, m)) return false;
    engine_.removeVolumeAutomationPoint(m.trackIndex, m.pointIndex);
    return true;
}

bool ControlSession::handleClearVolumeAutomation(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ClearVolumeAutomation m;
    if (!wire::decodeClearVolumeAutomation(p, n, m)) return false;
    engine_.clearVolumeAutomation(m.trackIndex);
    return true;
}

bool ControlSession::handleUndo(const std::uint8_t*, std::size_t) {
    engine_.undo();
    wire::S2C_UndoResult r;
    r.ok = engine_.takeUndoResult();
    controlSink_.broadcast(wire::encodeUndoResult(r));
    return true;
}

namespace {

// The clip's entry in the current tracks snapshot, or null.
const daw::EngineClip* clipIn(const daw::DawEngine::TracksSnapshot& snapshot, std::uint32_t track, std::uint64_t clipId) {
    if (track >= snapshot.tracks.size()) return nullptr;
    for (const auto& c : snapshot.tracks[track].clips) {
        if (c.id == clipId) return &c;
    }
    return nullptr;
}

}  // namespace

void ControlSession::broadcastClipEnvelope(std::uint32_t trackIndex, std::uint64_t clipId, bool volume) {
    const auto snapshot = engine_.tracksSnapshot();
    const daw::EngineClip* clip = clipIn(*snapshot, trackIndex, clipId);
    if (volume) {
        wire::S2C_ClipVolumeEnvelopeSnapshot m;
        m.trackIndex = trackIndex;
        m.clipId = clipId;
        if (clip != nullptr) {
            for (const auto& p : clip->volumeEnvelope) m.points.push_back({p.seconds, static_cast<double>(p.value)});
        }
        controlSink_.broadcast(wire::encodeClipVolumeEnvelopeSnapshot(m));
        return;
    }
    wire::S2C_ClipPanEnvelopeSnapshot m;
    m.trackIndex = trackIndex;
    m.clipId = clipId;
    if (clip != nullptr) {
        for (const auto& p : clip->panEnvelope) m.points.push_back({p.seconds, p.value});
    }
    controlSink_.broadcast(wire::encodeClipPanEnvelopeSnapshot(m));
}

bool ControlSession::handleMoveClip(const std::uint8_t* p, std::size_t n) {
    wire::C2S_MoveClip m;
    if (!wire::decodeMoveClip(p, n, m) || !std::isfinite(m.newTimelineStart)) return false;
    if (m.trackIndex >= engine_.trackCount()) {
        sendError(kErrorNotFound, "clip not found");
        return true;
    }
    engine_.moveClip(m.trackIndex, m.clipId, m.newTimelineStart, true);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleTrimClipLeft(const std::uint8_t* p, std::size_t n) {
    wire::C2S_TrimClipLeft m;
    if (!wire::decodeTrimClipLeft(p, n, m) || !std::isfinite(m.newTimelineStart)) return false;
    if (m.trackIndex >= engine_.trackCount()) {
        sendError(kErrorNotFound, "clip not found");
        return true;
    }
    engine_.trimClipLeft(m.trackIndex, m.clipId, m.newTimelineStart, true);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleTrimClipRight(const std::uint8_t* p, std::size_t n) {
    wire::C2S_TrimClipRight m;
    if (!wire::decodeTrimClipRight(p, n, m) || !std::isfinite(m.newDuration)) return false;
    if (m.trackIndex >= engine_.trackCount()) {
        sendError(kErrorNotFound, "clip not found");
        return true;
    }
    // A negative length asks for the loop switch instead of a trim.
    if (m.newDuration < 0.0) {
        engine_.toggleClipLoop(m.trackIndex, m.clipId);
        return true;
    }
    engine_.trimClipRight(m.trackIndex, m.clipId, m.newDuration, true);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleSlipClip(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SlipClip m;
    if (!wire::decodeSlipClip(p, n, m) || !std::isfinite(m.sourceOffset)) return false;
    const auto snapshot = engine_.tracksSnapshot();
    const daw::EngineClip* clip = clipIn(*snapshot, m.trackIndex, m.clipId);
    if (clip == nullptr) {
        sendError(kErrorNotFound, "clip not found");
        return true;
    }
    double sourceSeconds = 0.0;
    if (const auto* entry = engine_.sampleLibrary().find(clip->bufferId); entry != nullptr && entry->sampleRate > 0) {
        sourceSeconds = static_cast<double>(entry->frames()) / entry->sampleRate;
    }
    engine_.slipClip(m.trackIndex, m.clipId, m.sourceOffset, sourceSeconds, true);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleMoveClipToTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_MoveClipToTrack m;
    if (!wire::decodeMoveClipToTrack(p, n, m) || !std::isfinite(m.newTimelineStart)) return false;
    const auto count = engine_.trackCount();
    if (m.trackIndex >= count || m.targetTrackIndex >= count || m.trackIndex == m.targetTrackIndex) {
        sendError(kErrorNotFound, "invalid clip destination");
        return true;
    }
    if (clipIn(*engine_.tracksSnapshot(), m.trackIndex, m.clipId) == nullptr) {
        sendError(kErrorNotFound, "clip not found");
        return true;
    }
    engine_.moveClipToTrack(m.trackIndex, m.clipId, m.targetTrackIndex, m.newTimelineStart);
    return true;
}

bool ControlSession::handleApplyClipFade(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ApplyClipFade m;
    if (!wire::decodeApplyClipFade(p, n, m) || !std::isfinite(m.duration)) return false;
    engine_.applyClipFade(m.trackIndex, m.clipId, m.fadeIn, m.duration);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleCrossfadeClips(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CrossfadeClips m;
    if (!wire::decodeCrossfadeClips(p, n, m) || !std::isfinite(m.overlapDuration)) return false;
    engine_.crossfadeClips(m.trackIndex, m.clipAId, m.clipBId, m.overlapDuration);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleDeleteTimeRange(const std::uint8_t* p, std::size_t n) {
    wire::C2S_DeleteTimeRange m;
    if (!wire::decodeDeleteTimeRange(p, n, m) || !std::isfinite(m.startSeconds) || !std::isfinite(m.endSeconds)) {
        return false;
    }
    engine_.deleteTimeRange(m.trackIndex, m.startSeconds, m.endSeconds, m.rippleEnabled);
    broadcastClipState(m.trackIndex);
    return true;
}

bool ControlSession::handleRippleInsertAllTracks(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RippleInsertAllTracks m;
    if (!wire::decodeRippleInsertAllTracks(p, n, m) || !std::isfinite(m.atTimeSeconds) ||
        !std::isfinite(m.insertDurationSeconds)) {
        return false;
    }
    engine_.rippleInsertAllTracks(m.atTimeSeconds, m.insertDurationSeconds);
    for (std::uint32_t i = 0; i < engine_.trackCount(); ++i) broadcastClipState(i);
    return true;
}

bool ControlSession::handleSetClipVolumeEnvelopePoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetClipVolumeEnvelopePoint m;
    if (!wire::decodeSetClipVolumeEnvelopePoint(p, n, m) || !std::isfinite(m.timeSeconds) || !std::isfinite(m.valueDb)) {
        return false;
    }
    engine_.setClipVolumeEnvelopePoint(m.trackIndex, m.clipId, m.pointIndex, m.timeSeconds, m.valueDb);
    broadcastClipEnvelope(m.trackIndex, m.clipId, true);
    return true;
}

bool ControlSession::handleRemoveClipVolumeEnvelopePoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RemoveClipVolumeEnvelopePoint m;
    if (!wire::decodeRemoveClipVolumeEnvelopePoint(p, n, m)) return false;
    engine_.removeClipVolumeEnvelopePoint(m.trackIndex, m.clipId, m.pointIndex);
    broadcastClipEnvelope(m.trackIndex, m.clipId, true);
    return true;
}

bool ControlSession::handleSetClipPanEnvelopePoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetClipPanEnvelopePoint m;
    if (!wire::decodeSetClipPanEnvelopePoint(p, n, m) || !std::isfinite(m.timeSeconds) || !finite(m.value)) {
        return false;
    }
    engine_.setClipPanEnvelopePoint(m.trackIndex, m.clipId, m.pointIndex, m.timeSeconds, m.value);
    broadcastClipEnvelope(m.trackIndex, m.clipId, false);
    return true;
}

bool ControlSession::handleRemoveClipPanEnvelopePoint(const std::uint8_t* p, std::size_t n) {
    wire::C2S_RemoveClipPanEnvelopePoint m;
    if (!wire::decodeRemoveClipPanEnvelopePoint(p, n, m)) return false;
    engine_.removeClipPanEnvelopePoint(m.trackIndex, m.clipId, m.pointIndex);
    broadcastClipEnvelope(m.trackIndex, m.clipId, false);
    return true;
}

bool ControlSession::handleInsertClipFromBuffer(const std::uint8_t* p, std::size_t n) {
    wire::C2S_InsertClipFromBuffer m;
    if (!wire::decodeInsertClipFromBuffer(p, n, m)) return false;
    engine_.insertClipFromBuffer(m.trackIndex, m.bufferId, m.timelineStart, m.duration);
    broadcastTrackList();
    broadcastClipState(m.trackIndex);
    return true;
}

void registerClipsHandlers(HandlerTable& table) {
    table.add(MT::C2S_RequestClipList, &ControlSession::handleRequestClipList);
    table.add(MT::C2S_SplitClipAt, &ControlSession::handleSplitClipAt);
    table.add(MT::C2S_DeleteClip, &ControlSession::handleDeleteClip);
    table.add(MT::C2S_SetClipVolume, &ControlSession::handleSetClipVolume);
    table.add(MT::C2S_JoinClipsAt, &ControlSession::handleJoinClipsAt);
    table.add(MT::C2S_ClearTrackClipPanEnvelopes, &ControlSession::handleClearTrackClipPanEnvelopes);
    table.add(MT::C2S_SetPanAutomationPoint, &ControlSession::handleSetPanAutomationPoint);
    table.add(MT::C2S_RemovePanAutomationPoint, &ControlSession::handleRemovePanAutomationPoint);
    table.add(MT::C2S_ClearPanAutomation, &ControlSession::handleClearPanAutomation);
    table.add(MT::C2S_SetVolumeAutomationPoint, &ControlSession::handleSetVolumeAutomationPoint);
    table.add(MT::C2S_RemoveVolumeAutomationPoint, &ControlSession::handleRemoveVolumeAutomationPoint);
    table.add(MT::C2S_ClearVolumeAutomation, &ControlSession::handleClearVolumeAutomation);
    table.add(MT::C2S_Undo, &ControlSession::handleUndo);
    table.add(MT::C2S_MoveClip, &ControlSession::handleMoveClip);
    table.add(MT::C2S_TrimClipLeft, &ControlSession::handleTrimClipLeft);
    table.add(MT::C2S_TrimClipRight, &ControlSession::handleTrimClipRight);
    table.add(MT::C2S_SlipClip, &ControlSession::handleSlipClip);
    table.add(MT::C2S_MoveClipToTrack, &ControlSession::handleMoveClipToTrack);
    table.add(MT::C2S_ApplyClipFade, &ControlSession::handleApplyClipFade);
    table.add(MT::C2S_CrossfadeClips, &ControlSession::handleCrossfadeClips);
    table.add(MT::C2S_DeleteTimeRange, &ControlSession::handleDeleteTimeRange);
    table.add(MT::C2S_RippleInsertAllTracks, &ControlSession::handleRippleInsertAllTracks);
    table.add(MT::C2S_SetClipVolumeEnvelopePoint, &ControlSession::handleSetClipVolumeEnvelopePoint);
    table.add(MT::C2S_RemoveClipVolumeEnvelopePoint, &ControlSession::handleRemoveClipVolumeEnvelopePoint);
    table.add(MT::C2S_SetClipPanEnvelopePoint, &ControlSession::handleSetClipPanEnvelopePoint);
    table.add(MT::C2S_RemoveClipPanEnvelopePoint, &ControlSession::handleRemoveClipPanEnvelopePoint);
    table.add(MT::C2S_InsertClipFromBuffer, &ControlSession::handleInsertClipFromBuffer);
}

}  // namespace daw::commands
