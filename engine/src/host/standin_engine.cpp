#include "host/standin_engine.h"

#include "base/qmlog.h"
#include "host/engine_host.h"
#include "net/core_frames.h"
#include "net/message_types.h"

#include <chrono>
#include <thread>

namespace engine_host::standin {

void CallBridge::pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets) {
    if (slot >= 8) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_[slot] += packets.size();
    ended_[slot] = false;
}

void CallBridge::endGuestStream(std::uint8_t slot) {
    if (slot >= 8) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[slot] = true;
}

std::uint64_t CallBridge::bytesPushed(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < 8 ? bytes_[slot] : 0;
}

bool CallBridge::ended(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < 8 && ended_[slot];
}

void Engine::startAudio() {
    if (audio_.nullAudio) {
        audio_.running = true;
        qmlog::LogStream(qmlog::Info) << "[daw] engine started (null audio)";
    } else {
        qmlog::LogStream(qmlog::Warning) << "[daw] failed to auto-start audio: no audio device support in this build";
    }
}

void Engine::stop() {
    qmlog::LogStream(qmlog::Info) << "DawEngine::stop";
    audio_.running = false;
}

void ControlSession::dispatch(daw::net::FrameSink& control, std::uint64_t clientId,
                              const std::vector<std::uint8_t>& frame) {
    namespace wire = daw::wire;
    std::uint8_t type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
    if (!wire::parseFrame(frame.data(), frame.size(), type, payload, length)) {
        control.sendTo(clientId, wire::encodeError(wire::kErrorMalformed, wire::kTextBadFrame));
        return;
    }
    if (type == wire::typeId(wire::MessageType::ProtocolVersionMsg)) {
        std::uint32_t version = 0;
        if (!wire::decodeProtocolVersion(payload, length, version)) {
            control.sendTo(clientId, wire::encodeError(wire::kErrorMalformed, wire::kTextMalformedPayload));
        } else if (version != wire::kProtocolVersion) {
            control.sendTo(clientId, wire::encodeError(wire::kErrorVersionMismatch, wire::kTextVersionMismatch));
        }
        return;
    }
    // No command handlers exist in this stand-in.
    control.sendTo(clientId, wire::encodeError(wire::kErrorUnhandledType, wire::kTextUnhandledType));
}

void ControlSession::run(Engine& engine, daw::net::FrameSink& control, daw::net::FrameSink&,
                         BlockQueue<InboundFrame>& inbound, BlockQueue<std::uint64_t>& connects,
                         std::atomic<bool>& stop, const SessionSettings& settings) {
    if (settings.autoStart) engine.startAudio();
    const auto tick = std::chrono::milliseconds(settings.tickIntervalMs < 1 ? 1 : settings.tickIntervalMs);
    InboundFrame item;
    std::uint64_t client = 0;
    while (!stop.load()) {
        while (connects.tryDequeue(client)) control.sendTo(client, daw::wire::encodeProtocolVersion());
        while (inbound.tryDequeue(item)) dispatch(control, item.clientId, item.frame);
        std::this_thread::sleep_for(tick);
    }
}

}  // namespace engine_host::standin
