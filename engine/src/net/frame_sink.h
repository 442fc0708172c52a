#pragma once
// The engine's output interface: where the command session sends replies and telemetry. One
// frame is one engine protocol frame; client id 0 is nobody in particular.
//
// Implemented by the host's per-channel sinks (which also feed the in-process queue) and by the
// WebSocket channel servers.

#include <cstdint>
#include <span>

namespace daw::net {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Sends the frame to every client of the channel; true when at least one took it.
    virtual bool broadcast(std::span<const std::uint8_t> frame) = 0;
    // Sends the frame to one client; false for an unknown client or a failed send.
    virtual bool sendTo(std::uint64_t clientId, std::span<const std::uint8_t> frame) = 0;
};

}  // namespace daw::net
