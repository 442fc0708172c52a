#pragma once
// What the app state needs of the engine connection: its status, the command road and the two
// message streams. The WebSocket and in-process transports implement it; tests use a fake.

#include "protocol/base.h"
#include "protocol/value.h"
#include "state/broadcast.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qm::state {

enum class ConnectionStatus { disconnected, connecting, connected, reconnecting, failed, versionMismatch };

struct ConnectionSnapshot {
    ConnectionStatus status = ConnectionStatus::disconnected;
};

class EngineConnection {
public:
    virtual ~EngineConnection() = default;
    virtual bool isConnected() const = 0;
    // True when the frame left; false when not connected or the command does not encode.
    virtual bool sendCommand(const std::string& name, const protocol::FieldMap& fields) = 0;
    virtual bool sendMessage(const protocol::ProtocolMessage& message) = 0;
    // The current snapshot first, then every change.
    [[nodiscard]] virtual Subscription listenConnectionStates(std::function<void(const ConnectionSnapshot&)> listener) = 0;
    // Every decoded engine message, control and telemetry alike, in arrival order.
    [[nodiscard]] virtual Subscription listenAllMessages(std::function<void(const protocol::MessagePtr&)> listener) = 0;
};

// Refuses the capture-starting commands during a call whose recording policy does not allow
// recording, and tells its listeners which command it refused. Without a policy it refuses nothing.
class RecordingStartGate {
public:
    using Policy = std::function<bool(const std::string& command)>;
    static bool guards(const std::string& command);

    void setPolicy(Policy policy) { policy_ = std::move(policy); }
    bool allowsCommand(const std::string& command);
    void setCapabilityBits(std::uint32_t bits) { bits_ = bits; }
    std::uint32_t capabilityBits() const { return bits_; }
    Broadcast<std::string>& refusals() { return refusals_; }

private:
    Policy policy_;
    std::uint32_t bits_ = 0;
    Broadcast<std::string> refusals_;
};

}  // namespace qm::state
