// Command handlers: tracks, buses and the mixer.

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

bool ControlSession::handleAddTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_AddTrack m;
    if (!wire::decodeAddTrack(p, n, m)) return false;
    engine_.addTrack(m.name, m.insertPosition == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(m.insertPosition));
    broadcastTrackList();
    broadcastBusList();
    return true;
}

bool ControlSession::handleDeleteTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_DeleteTrack m;
    if (!wire::decodeDeleteTrack(p, n, m)) return false;
    engine_.deleteTrack(m.trackIndex);
    broadcastTrackList();
    broadcastBusList();
    return true;
}

bool ControlSession::handleSelectTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SelectTrack m;
    if (!wire::decodeSelectTrack(p, n, m)) return false;
    engine_.selectTrack(m.trackIndex);
    broadcastTrackList();
    broadcastBusList();
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

bool ControlSession::handleArmTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ArmTrack m;
    if (!wire::decodeArmTrack(p, n, m)) return false;
    engine_.armTrack(m.trackIndex);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackMuted(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackMuted m;
    if (!wire::decodeSetTrackMuted(p, n, m)) return false;
    engine_.setTrackMuted(m.trackIndex, m.value);
    broadcastBusList();
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackSoloed(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackSoloed m;
    if (!wire::decodeSetTrackSoloed(p, n, m)) return false;
    engine_.setTrackSoloed(m.trackIndex, m.value);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackMonitoring(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackMonitoring m;
    if (!wire::decodeSetTrackMonitoring(p, n, m)) return false;
    engine_.setTrackMonitoring(m.trackIndex, m.value);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackGain(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackGain m;
    if (!wire::decodeSetTrackGain(p, n, m) || !finite(m.value)) return false;
    engine_.setTrackGain(m.trackIndex, m.value);
    scheduleTrackListBroadcast();
    return true;
}

bool ControlSession::handleSetTrackPan(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackPan m;
    if (!wire::decodeSetTrackPan(p, n, m) || !finite(m.value)) return false;
    engine_.setTrackPan(m.trackIndex, m.value);
    scheduleTrackListBroadcast();
    return true;
}

bool ControlSession::handleReorderTrack(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ReorderTrack m;
    if (!wire::decodeReorderTrack(p, n, m)) return false;
    engine_.reorderTrack(m.fromIndex, m.toIndex);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackName(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackName m;
    if (!wire::decodeSetTrackName(p, n, m)) return false;
    engine_.setTrackName(m.trackIndex, m.name);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackHeight(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackHeight m;
    if (!wire::decodeSetTrackHeight(p, n, m)) return false;
    engine_.setTrackHeight(m.trackIndex, m.heightPx);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackInputSource(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackInputSource m;
    if (!wire::decodeSetTrackInputSource(p, n, m)) return false;
    const std::uint8_t kind = m.source & 0x7F;
    engine_.setTrackInputSource(m.trackIndex, kind == 1 || kind == 2 ? kind : 0, m.channelIndex);
    engine_.setMusicTrack(m.trackIndex, (m.source & 0x80) != 0);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleAddBus(const std::uint8_t* p, std::size_t n) {
    wire::C2S_AddBus m;
    if (!wire::decodeAddBus(p, n, m)) return false;
    engine_.addBus(m.name, m.insertPosition == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(m.insertPosition));
    broadcastBusList();
    broadcastTrackList();
    return true;
}

bool ControlSession::handleSetTrackBus(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTrackBus m;
    if (!wire::decodeSetTrackBus(p, n, m)) return false;
    // Rows from 32 up are buses: the message then sets that bus's output bus.
    if (m.trackIndex < 32) engine_.setTrackBus(m.trackIndex, m.busIndex);
    else engine_.setBusOutput(m.trackIndex - 32, m.busIndex);
    broadcastTrackList();
    return true;
}

bool ControlSession::handleReorderRow(const std::uint8_t* p, std::size_t n) {
    wire::C2S_ReorderRow m;
    if (!wire::decodeReorderRow(p, n, m)) return false;
    engine_.reorderRow(m.isBus, static_cast<std::int32_t>(m.id), m.toIndex);
    broadcastTrackList();
    broadcastBusList();
    return true;
}

bool ControlSession::handleSetInputGainDb(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetInputGainDb m;
    if (!wire::decodeSetInputGainDb(p, n, m) || !finite(m.value)) return false;
    engine_.setInputGainDb(m.value);
    return true;
}

void registerTracksHandlers(HandlerTable& table) {
    table.add(MT::C2S_AddTrack, &ControlSession::handleAddTrack);
    table.add(MT::C2S_DeleteTrack, &ControlSession::handleDeleteTrack);
    table.add(MT::C2S_SelectTrack, &ControlSession::handleSelectTrack);
    table.add(MT::C2S_ArmTrack, &ControlSession::handleArmTrack);
    table.add(MT::C2S_SetTrackMuted, &ControlSession::handleSetTrackMuted);
    table.add(MT::C2S_SetTrackSoloed, &ControlSession::handleSetTrackSoloed);
    table.add(MT::C2S_SetTrackMonitoring, &ControlSession::handleSetTrackMonitoring);
    table.add(MT::C2S_SetTrackGain, &ControlSession::handleSetTrackGain);
    table.add(MT::C2S_SetTrackPan, &ControlSession::handleSetTrackPan);
    table.add(MT::C2S_ReorderTrack, &ControlSession::handleReorderTrack);
    table.add(MT::C2S_SetTrackName, &ControlSession::handleSetTrackName);
    table.add(MT::C2S_SetTrackHeight, &ControlSession::handleSetTrackHeight);
    table.add(MT::C2S_SetTrackInputSource, &ControlSession::handleSetTrackInputSource);
    table.add(MT::C2S_AddBus, &ControlSession::handleAddBus);
    table.add(MT::C2S_SetTrackBus, &ControlSession::handleSetTrackBus);
    table.add(MT::C2S_ReorderRow, &ControlSession::handleReorderRow);
    table.add(MT::C2S_SetInputGainDb, &ControlSession::handleSetInputGainDb);
}

}  // namespace daw::commands
