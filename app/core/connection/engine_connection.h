#pragma once
// The app's one link to the engine, and the part both transports share: decoding what
// arrives, the version check, upload completion, command encoding and chunked uploads.

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "connection/broadcast.h"
#include "connection/connection_state.h"
#include "protocol/base.h"
#include "protocol/messages.h"
#include "protocol/value.h"

namespace qm::connection {

using LogFn = std::function<void(const std::string& line)>;
using UploadResult = protocol::S2C_UploadAudioResult;
using UploadDone = std::function<void(const UploadResult&)>;
using SnapshotListener = std::function<void(const ConnectionSnapshot&)>;

inline constexpr int kDefaultChunkBytes = 262144;
inline constexpr int kUploadTimeoutMs = 600000;

class EngineConnection {
 public:
  virtual ~EngineConnection() = default;

  // Starts connecting (the engine answers later); does nothing while already active.
  virtual void connect() = 0;
  // Closes the link; pending uploads complete with a failure.
  virtual void disconnect() = 0;
  // One encoded frame onto the control path; false when it was dropped.
  virtual bool send(const protocol::Frame& frame) = 0;
  virtual bool sendMessage(const protocol::ProtocolMessage& message) = 0;
  // Encodes the named command from its field map; true only when the frame was sent.
  virtual bool sendCommand(std::string_view name, const protocol::FieldMap& fields = {}) = 0;
  // Sends the file in chunks; done always runs once, with the engine's result or a failure.
  virtual void uploadAudioFile(const std::string& name, const protocol::Bytes& bytes, UploadDone done,
                               int chunkBytes = kDefaultChunkBytes) = 0;

  virtual Broadcast<protocol::MessagePtr>& messages() = 0;     // control channel
  virtual Broadcast<protocol::MessagePtr>& allMessages() = 0;  // both channels
  virtual Broadcast<ConnectionSnapshot>& snapshots() = 0;
  virtual const ConnectionSnapshot& state() const = 0;

  // The current snapshot at once, then every later one. Returns the id for cancelling
  // on snapshots().
  int connectionStates(SnapshotListener listener) {
    listener(state());
    return snapshots().listen(std::move(listener));
  }
  bool isConnected() const { return state().status == ConnectionStatus::connected; }
};

class EngineConnectionBase : public EngineConnection {
 public:
  explicit EngineConnectionBase(LogFn log);
  ~EngineConnectionBase() override;

  bool sendMessage(const protocol::ProtocolMessage& message) override;
  bool sendCommand(std::string_view name, const protocol::FieldMap& fields = {}) override;
  void uploadAudioFile(const std::string& name, const protocol::Bytes& bytes, UploadDone done,
                       int chunkBytes = kDefaultChunkBytes) override;

  Broadcast<protocol::MessagePtr>& messages() override { return messages_; }
  Broadcast<protocol::MessagePtr>& allMessages() override { return allMessages_; }
  Broadcast<ConnectionSnapshot>& snapshots() override { return snapshots_; }
  const ConnectionSnapshot& state() const override { return state_; }

  int codecFaultCount() const { return codecFaults_; }
  size_t pendingUploadCount() const { return pendingUploads_.size(); }
  void setUploadTimeoutMs(int ms) { uploadTimeoutMs_ = ms; }

  // One inbound binary message (one frame) of each channel.
  void handleControlBytes(protocol::ByteView bytes) { handleBytes(bytes, true); }
  void handleTelemetryBytes(protocol::ByteView bytes) { handleBytes(bytes, false); }
  // A text message on either channel: the protocol has none, so it is dropped.
  void handleTextMessage();

 protected:
  void updateState(const std::function<void(ConnectionSnapshot&)>& change);
  void setState(const ConnectionSnapshot& snapshot);
  void failPendingUploads(const std::string& reason);
  void log(const std::string& line) const;
  // The transport's reaction to an engine that speaks another protocol version; runs
  // after the message that revealed it has reached every listener.
  virtual void onProtocolMismatch() = 0;
  // Owner of timers and socket connections; everything lives on the UI event loop.
  QObject* context() { return &context_; }

 private:
  struct PendingUpload {
    UploadDone done;
    std::unique_ptr<QTimer> timeout;
  };

  void handleBytes(protocol::ByteView bytes, bool control);
  void dispatch(const protocol::MessagePtr& message, bool control);
  void onControlMessage(const protocol::ProtocolMessage& message);
  void completeUpload(const std::string& id, const UploadResult& result);
  void failUpload(const std::string& id, const std::string& reason);

  QObject context_;
  LogFn log_;
  Broadcast<protocol::MessagePtr> messages_;
  Broadcast<protocol::MessagePtr> allMessages_;
  Broadcast<ConnectionSnapshot> snapshots_;
  ConnectionSnapshot state_;
  std::map<std::string, PendingUpload> pendingUploads_;
  int codecFaults_ = 0;
  int uploadTimeoutMs_ = kUploadTimeoutMs;
  bool mismatchPending_ = false;
};

}  // namespace qm::connection
