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
}

}  // namespace daw::commands
