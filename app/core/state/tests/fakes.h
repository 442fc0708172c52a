#pragma once
// A scripted engine connection and message builders for the state tests.

#include "protocol/codec.h"
#include "state/engine_connection.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::state::test {

class FakeConnection : public EngineConnection {
public:
    bool isConnected() const override { return status == ConnectionStatus::connected; }
    bool sendCommand(const std::string& name, const protocol::FieldMap& fields) override {
        if (!isConnected() || !protocol::hasCommandEncoder(name) || refuse.count(name)) return false;
        sent.push_back({name, fields});
        return true;
    }
    bool sendMessage(const protocol::ProtocolMessage& message) override {
        if (!isConnected()) return false;
        sent.push_back({std::string(protocol::messageTypeName(message.type())), message.toMap()});
        return true;
    }
    Subscription listenConnectionStates(std::function<void(const ConnectionSnapshot&)> listener) override {
        listener(ConnectionSnapshot{status});
        return states.listen(std::move(listener));
    }
    Subscription listenAllMessages(std::function<void(const protocol::MessagePtr&)> listener) override {
        return messages.listen(std::move(listener));
    }
    void setStatus(ConnectionStatus s) {
        status = s;
        states.publish(ConnectionSnapshot{s});
    }
    std::vector<std::string> sentNames() const {
        std::vector<std::string> out;
        for (const auto& [n, f] : sent) out.push_back(n);
        return out;
    }

    ConnectionStatus status = ConnectionStatus::connected;
    std::set<std::string> refuse;  // names whose frames "fail to leave"
    std::vector<std::pair<std::string, protocol::FieldMap>> sent;
    Broadcast<ConnectionSnapshot> states;
    Broadcast<protocol::MessagePtr> messages;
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
