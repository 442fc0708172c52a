#pragma once
// The EngineConnection the app uses: every outgoing message passes the recording-start
// gate, which keeps capture from starting during a call unless the call allows it.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "connection/engine_connection.h"

namespace qm::connection {

// The current call's recording policy, as the calls feature installs it.
class CallRecordingPolicy {
 public:
  virtual ~CallRecordingPolicy() = default;
  virtual bool onCall() = 0;
  // True (recording allowed) for every unguarded name, and for a guarded one while
  // the call allows recording; the policy announces its own refusals.
  virtual bool check(std::string_view typeName) = 0;
};

// The engine's capability bit that asks for a grant before capture starts.
inline constexpr uint32_t kCapabilityCallRecordingGrant = 0x2000;
inline constexpr uint32_t kRecordingGrantTtlMs = 5000;

class RecordingStartGate {
 public:
  std::shared_ptr<CallRecordingPolicy> policy;
  std::function<bool()> engineShared = [] { return false; };
  uint32_t engineCapabilities = 0;
  Broadcast<std::string> refusals;

  static const std::set<std::string, std::less<>>& guardedTypeNames();
  static bool isGuardedId(uint8_t id);

  bool allowsCommand(std::string_view typeName);
  bool allowsFrame(const protocol::Frame& frame);
  bool needsGrant(std::string_view typeName) const;
};

class GuardedEngineConnection : public EngineConnection {
 public:
  GuardedEngineConnection(std::shared_ptr<EngineConnectionBase> inner, std::shared_ptr<RecordingStartGate> gate);
  ~GuardedEngineConnection() override;

  void connect() override { inner_->connect(); }
  void disconnect() override { inner_->disconnect(); }
  bool send(const protocol::Frame& frame) override;
  bool sendMessage(const protocol::ProtocolMessage& message) override;
  bool sendCommand(std::string_view name, const protocol::FieldMap& fields = {}) override;
  void uploadAudioFile(const std::string& name, const protocol::Bytes& bytes, UploadDone done,
                       int chunkBytes = kDefaultChunkBytes) override {
    inner_->uploadAudioFile(name, bytes, std::move(done), chunkBytes);
  }
  Broadcast<protocol::MessagePtr>& messages() override { return inner_->messages(); }
  Broadcast<protocol::MessagePtr>& allMessages() override { return inner_->allMessages(); }
  Broadcast<ConnectionSnapshot>& snapshots() override { return inner_->snapshots(); }
  const ConnectionSnapshot& state() const override { return inner_->state(); }

  const std::shared_ptr<RecordingStartGate>& gate() const { return gate_; }
  const std::shared_ptr<EngineConnectionBase>& inner() const { return inner_; }

  // The transport inside any number of guarded wrappers.
  static EngineConnection* unwrap(EngineConnection* connection);

 private:
  void grantFor(std::string_view typeName);

  std::shared_ptr<EngineConnectionBase> inner_;
  std::shared_ptr<RecordingStartGate> gate_;
  int caps_ = 0;
};

// Whether the engine can be reached by other computers: a non-loopback target, or a
// bind address that is not a loopback one.
bool engineIsShared(EngineConnection& connection, std::string_view bindAddress);
bool isLoopbackBindAddress(std::string_view address);

}  // namespace qm::connection
