#pragma once
// A scripted engine connection, a call policy and message builders for the state tests.

#include "connection/engine_connection.h"
#include "connection/guarded_engine_connection.h"
#include "protocol/codec.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm::state::test {

using connection::ConnectionSnapshot;
using connection::ConnectionStatus;
using connection::EngineConnection;
using connection::RecordingStartGate;

class FakeConnection : public EngineConnection {
public:
    FakeConnection() { snapshot.status = ConnectionStatus::connected; }
    void connect() override { setStatus(ConnectionStatus::connected); }
    void disconnect() override { setStatus(ConnectionStatus::idle); }
    bool send(const protocol::Frame& frame) override { return isConnected() && !frame.empty(); }
    bool sendCommand(std::string_view name, const protocol::FieldMap& fields = {}) override {
        const std::string n(name);
        if (!isConnected() || !protocol::hasCommandEncoder(n) || refuse.count(n)) return false;
        sent.push_back({n, fields});
        return true;
    }
    bool sendMessage(const protocol::ProtocolMessage& message) override {
        if (!isConnected()) return false;
        sent.push_back({std::string(protocol::messageTypeName(message.type())), message.toMap()});
        return true;
    }
    void uploadAudioFile(const std::string&, const protocol::Bytes&, connection::UploadDone done, int = connection::kDefaultChunkBytes) override {
        connection::UploadResult failed;
        failed.ok = false;
        failed.error = "not supported by the fake";
        if (done) done(failed);
    }
    connection::Broadcast<protocol::MessagePtr>& messages() override { return controlMessages; }
    connection::Broadcast<protocol::MessagePtr>& allMessages() override { return allIncoming; }
    connection::Broadcast<ConnectionSnapshot>& snapshots() override { return states; }
    const ConnectionSnapshot& state() const override { return snapshot; }

    // Moves to the status and tells the snapshot listeners.
    void setStatus(ConnectionStatus s) {
        snapshot.status = s;
        states.publish(snapshot);
    }
    std::vector<std::string> sentNames() const {
        std::vector<std::string> out;
        for (const auto& [n, f] : sent) out.push_back(n);
        return out;
    }

    ConnectionSnapshot snapshot;  // connected at first; set .status directly to change it unheard
    std::set<std::string> refuse;  // names whose frames "fail to leave"
    std::vector<std::pair<std::string, protocol::FieldMap>> sent;
    connection::Broadcast<ConnectionSnapshot> states;
    connection::Broadcast<protocol::MessagePtr> controlMessages;
    connection::Broadcast<protocol::MessagePtr> allIncoming;  // what the engine "sends", both channels
};

// The real connection base over a loop that keeps the frames it is asked to send.
class LoopTransport : public connection::EngineConnectionBase {
public:
    LoopTransport() : EngineConnectionBase({}) {}
    void connect() override { updateState([](ConnectionSnapshot& s) { s.status = ConnectionStatus::connected; }); }
    void disconnect() override { updateState([](ConnectionSnapshot& s) { s.status = ConnectionStatus::idle; }); }
    bool send(const protocol::Frame& frame) override {
        if (!isConnected()) return false;
        sent.push_back(frame);
        return true;
    }
    void onProtocolMismatch() override {}
    std::vector<protocol::Frame> sent;
};

// A call whose recording policy refuses the capture-starting commands unless recording is allowed,
// and lets every other command pass.
class FakeCallPolicy : public connection::CallRecordingPolicy {
public:
    bool onCall() override { return true; }
    bool check(std::string_view typeName) override {
        return recordingAllowed || !RecordingStartGate::guardedTypeNames().count(typeName);
    }
    bool recordingAllowed = false;
};

template <class M, class F>
std::shared_ptr<const M> make(F&& fill) {
    auto m = std::make_shared<M>();
    fill(*m);
    return m;
}

template <class M>
std::shared_ptr<const M> make() {
    return std::make_shared<const M>();
}

}  // namespace qm::state::test
