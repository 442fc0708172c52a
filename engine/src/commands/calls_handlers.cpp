// Command handlers of a Friends call: the call audio bridge's actions and state, the call's
// packets in both directions, the call input and the call owner's recording grant.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "base/qmlog.h"
#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

// The engine's capability bits, sent with every bridge state.
constexpr std::uint32_t kCallCapabilities = 0x3BFDBF;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool ControlSession::handleCallRecordingGrant(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CallRecordingGrant m;
    if (!wire::decodeCallRecordingGrant(p, n, m)) return false;
    engine_.callRecordingGrant(m.ttlMs);
    return true;
}

bool ControlSession::handleCallAudioBridge(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CallAudioBridge m;
    if (!wire::decodeCallAudioBridge(p, n, m)) return false;
    daw::CallBridge& bridge = engine_.callBridge();
    const auto& b = m.announcement;
    std::string error;
    switch (m.action) {
        case 0: engine_.stopCallAudioBridge(); break;
        case 1: engine_.startCallAudioBridge(error); break;
        case 2: {
            if (b.size() < 2 || b.size() % 2 != 0) return false;
            std::vector<float> samples(b.size() / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(&b[2 * i]))) / 32768.0f;
            std::uint64_t id = 0;
            engine_.playCallAnnouncement(samples.data(), samples.size(), id, error);
            break;
        }
        case 3:
        case 4: bridge.setMuted(m.action == 3); break;
        case 5:
        case 6: bridge.setMusicProfile(m.action == 6); break;
        case 7: {
            if (b.empty()) {
                bridge.resetEncoderTuning();
                break;
            }
            if (b.size() != 4) return false;
            const std::uint16_t kbps = le16(&b[1]);
            if (kbps != 0 && (kbps < 6 || kbps > 160)) return false;
            bridge.setEncoderTuning((b[0] & 1) != 0, kbps, std::min<std::uint32_t>(b[3], 100), (b[0] & 2) != 0);
            break;
        }
        case 8: {
            // The live audience quality is for a livestream; this engine checks it and keeps nothing.
            if (b.empty()) break;
            if (b.size() != 5) return false;
            const std::uint16_t kbps = le16(&b[1]);
            if ((kbps != 0 && (kbps < 32 || kbps > 256)) || b[3] > 2 || b[4] > 100) return false;
            break;
        }
        case 9:
            if (b.size() != 1 || b[0] > 2) return false;
            bridge.setAecMode(b[0]);
            break;
        case 11:
            if (b.size() != 1 || b[0] > 1) return false;
            bridge.setVoiceDspBypass(b[0] == 1);
            break;
        case 12: {
            // The program flag is taken before the check, as the app expects.
            const bool program = b.size() == 3 && b[2] == 1 && b[1] == 0;
            engine_.setCallProgramInput(program);
            if ((b.size() != 2 && b.size() != 3) || (b[0] != 1 && b[0] != 2) || b[1] > 1 || (b.size() == 3 && b[2] > 1))
                return false;
            if (!bridge.setStereoSend(b[0], b[1] == 0))
                error = "stereo call send is not available (needs a 48 kHz device and the stereo core)";
            break;
        }
        case 13:
            if (b.size() == 2 && b[0] == 0 && b[1] <= 1) bridge.setDriveSender(b[1] == 1);
            else if (b.size() == 3 && b[0] == 1 && b[1] < 8 && b[2] <= 1) bridge.setDriveListener(b[1], b[2] == 1);
            else if (b.size() == 5 && b[0] == 2)
                bridge.setDriveParams(static_cast<float>(static_cast<std::int8_t>(b[1])), static_cast<float>(le16(&b[2])), 2.0f * b[4]);
            else return false;
            break;
        default: return false;
    }
    sendCallAudioBridgeState(error);
    return true;
}

void ControlSession::sendCallAudioBridgeState(std::string_view error) {
    const daw::CallBridge& bridge = engine_.callBridge();
    wire::S2C_CallAudioBridgeState m;
    m.active = bridge.active();
    m.error = std::string(error);
    m.announcementRequested = bridge.lastIssuedId();
    m.announcementCompleted = bridge.lastCompletedId();
    m.announcementFailed = bridge.lastFailedId();
    m.packetMode = bridge.packetMode();
    m.capabilities = kCallCapabilities;
    if (!error.empty() || m.announcementFailed != callBridgeSent_.failed) {
        qmlog::LogStream(qmlog::Info) << "[call-bridge] state: active=" << (m.active ? 1 : 0) << " error='" << error
                                      << "' announcement requested=" << m.announcementRequested
                                      << " completed=" << m.announcementCompleted
                                      << " failed=" << m.announcementFailed
                                      << " failReason=" << bridge.lastFailReason()
                                      << " packetMode=" << (m.packetMode ? 1 : 0);
    }
    callBridgeSent_ = {m.active, m.packetMode, m.announcementCompleted, m.announcementFailed};
    controlSink_.broadcast(wire::encodeCallAudioBridgeState(m));
}

void ControlSession::sendCallAudioPackets() {
    daw::CallBridge& bridge = engine_.callBridge();
    if (bridge.packetMode()) {
        for (int i = 0; i < 16; ++i) {
            wire::S2C_CallAudioPackets m;
            if (!bridge.takeOutgoingPackets(m.packets)) break;
            controlSink_.broadcast(wire::encodeCallAudioPackets(m));
            bridge.recycleBuffer(std::move(m.packets));
        }
    }
    const CallBridgeMemory now{bridge.active(), bridge.packetMode(), bridge.lastCompletedId(), bridge.lastFailedId()};
    if (now.active != callBridgeSent_.active || now.packetMode != callBridgeSent_.packetMode ||
        now.completed != callBridgeSent_.completed || now.failed != callBridgeSent_.failed)
        sendCallAudioBridgeState({});
}

bool ControlSession::handleCallAudioPackets(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CallAudioPackets m;
    if (!wire::decodeCallAudioPackets(p, n, m) || m.slot >= 8) return false;
    if (m.release) engine_.callBridge().releaseRemoteSlot(m.slot);
    else if (!m.packets.empty()) engine_.callBridge().pushRemoteFrames(m.slot, m.packets.data(), m.packets.size());
    return true;
}

bool ControlSession::handleCallAudioPacketsMulti(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CallAudioPacketsMulti m;
    if (!wire::decodeCallAudioPacketsMulti(p, n, m)) return false;
    for (const auto& entry : m.entries)
        if (entry.slot >= 8) return false;
    for (const auto& entry : m.entries)
        if (!entry.packets.empty())
            engine_.callBridge().pushRemoteFrames(entry.slot, entry.packets.data(), entry.packets.size());
    return true;
}

bool ControlSession::handleSetCallInput(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetCallInput m;
    if (!wire::decodeSetCallInput(p, n, m)) return false;
    const std::int32_t channel = m.channel;
    if (channel < -1 || channel > 255) return false;
    engine_.setCallInputChannel(channel);
    return true;
}

void registerCallsHandlers(HandlerTable& table) {
    table.add(MT::C2S_CallRecordingGrant, &ControlSession::handleCallRecordingGrant);
    table.add(MT::C2S_CallAudioBridge, &ControlSession::handleCallAudioBridge);
    table.add(MT::C2S_CallAudioPackets, &ControlSession::handleCallAudioPackets);
    table.add(MT::C2S_CallAudioPacketsMulti, &ControlSession::handleCallAudioPacketsMulti);
    table.add(MT::C2S_SetCallInput, &ControlSession::handleSetCallInput);
}

}  // namespace daw::commands
