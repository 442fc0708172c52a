#include "connection/guarded_engine_connection.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "protocol/message_type.h"

namespace qm::connection {

const std::set<std::string, std::less<>>& RecordingStartGate::guardedTypeNames() {
  static const std::set<std::string, std::less<>> names = {
      "C2S_FoleySourceTakeStart", "C2S_ToggleFillGaps", "C2S_StartRecording",  "C2S_GotoEndAndRecord",
      "C2S_TestLivestream",       "C2S_StartLivestream", "C2S_RedoTake",       "C2S_RedoTakeWithRoll",
      "C2S_RedoTakeAndStop",      "C2S_InsertAndRecord", "C2S_RequestParticipantRoomTone",
      "C2S_RequestParticipantSnapshot"};
  return names;
}

bool RecordingStartGate::isGuardedId(uint8_t id) {
  static const std::set<uint8_t> ids = [] {
    std::set<uint8_t> out;
    for (auto t : protocol::allMessageTypes()) {
      if (guardedTypeNames().count(protocol::messageTypeName(t))) out.insert(protocol::messageTypeId(t));
    }
    return out;
  }();
  return ids.count(id) > 0;
}

bool RecordingStartGate::allowsCommand(std::string_view typeName) {
  if (!policy) return true;
  if (guardedTypeNames().count(typeName) && policy->onCall() && engineShared && engineShared()) {
    refusals.publish(std::string(typeName));
    return false;
  }
  return policy->check(typeName);
}

bool RecordingStartGate::allowsFrame(const protocol::Frame& frame) {
  if (!policy || frame.empty()) return true;
  if (isGuardedId(frame[0])) {
    if (auto t = protocol::messageTypeFromId(frame[0])) return allowsCommand(protocol::messageTypeName(*t));
  }
  return true;
}

bool RecordingStartGate::needsGrant(std::string_view typeName) const {
  return policy && guardedTypeNames().count(typeName) && policy->onCall() &&
         (engineCapabilities & kCapabilityCallRecordingGrant) != 0;
}

GuardedEngineConnection::GuardedEngineConnection(std::shared_ptr<EngineConnectionBase> inner,
                                                 std::shared_ptr<RecordingStartGate> gate)
    : inner_(std::move(inner)), gate_(std::move(gate)) {
  std::weak_ptr<RecordingStartGate> weakGate = gate_;
  caps_ = inner_->messages().listen([weakGate](const protocol::MessagePtr& m) {
    if (const auto* bridge = dynamic_cast<const protocol::S2C_CallAudioBridgeState*>(m.get())) {
      if (auto g = weakGate.lock()) g->engineCapabilities = bridge->capabilities;
    }
  });
}

GuardedEngineConnection::~GuardedEngineConnection() { inner_->messages().cancel(caps_); }

void GuardedEngineConnection::grantFor(std::string_view typeName) {
  if (!gate_->needsGrant(typeName)) return;
  protocol::C2S_CallRecordingGrant grant;
  grant.ttlMs = kRecordingGrantTtlMs;
  inner_->sendMessage(grant);
}

bool GuardedEngineConnection::sendMessage(const protocol::ProtocolMessage& message) {
  const std::string_view name = protocol::messageTypeName(message.type());
  if (!gate_->allowsCommand(name)) return false;
  grantFor(name);
  return inner_->sendMessage(message);
}

bool GuardedEngineConnection::sendCommand(std::string_view name, const protocol::FieldMap& fields) {
  if (!gate_->allowsCommand(name)) return false;
  grantFor(name);
  return inner_->sendCommand(name, fields);
}

bool GuardedEngineConnection::send(const protocol::Frame& frame) {
  if (!gate_->allowsFrame(frame)) return false;
  if (!frame.empty()) {
    if (auto t = protocol::messageTypeFromId(frame[0])) grantFor(protocol::messageTypeName(*t));
  }
  return inner_->send(frame);
}

EngineConnection* GuardedEngineConnection::unwrap(EngineConnection* connection) {
  while (auto* guarded = dynamic_cast<GuardedEngineConnection*>(connection)) connection = guarded->inner_.get();
  return connection;
}

bool engineIsShared(EngineConnection& connection, std::string_view bindAddress) {
  const EngineConnection* transport = GuardedEngineConnection::unwrap(&connection);
  if (transport->state().target && !transport->state().target->isLoopback()) return true;
  return !isLoopbackBindAddress(bindAddress);
}

bool isLoopbackBindAddress(std::string_view address) {
  std::string a(address);
  a.erase(0, a.find_first_not_of(" \t\r\n"));
  a.erase(a.find_last_not_of(" \t\r\n") + 1);
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::regex v4(R"(^127(\.\d{1,3}){3}$)");
  return a == "localhost" || a == "::1" || a == "[::1]" || std::regex_match(a, v4);
}

}  // namespace qm::connection
