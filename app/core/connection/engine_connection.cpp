#include "connection/engine_connection.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

#include "protocol/codec.h"
#include "protocol/map_util.h"

namespace qm::connection {

using protocol::MessagePtr;

namespace {

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

UploadResult failureResult(const std::string& id, const std::string& reason) {
  UploadResult r;
  r.uploadId = id;
  r.ok = false;
  r.error = reason;
  return r;
}

}  // namespace

EngineConnectionBase::EngineConnectionBase(LogFn log) : log_(std::move(log)) {}

EngineConnectionBase::~EngineConnectionBase() = default;

void EngineConnectionBase::log(const std::string& line) const {
  if (!log_) return;
  try {
    log_(line);
  } catch (...) {
    // A broken log sink must not take the connection down with it.
  }
}

void EngineConnectionBase::updateState(const std::function<void(ConnectionSnapshot&)>& change) {
  ConnectionSnapshot next = state_;
  change(next);
  setState(next);
}

void EngineConnectionBase::setState(const ConnectionSnapshot& snapshot) {
  state_ = snapshot;
  snapshots_.publish(state_, [this](const char* e) { log(std::string("listener threw while handling ConnectionSnapshot: ") + e); });
}

void EngineConnectionBase::handleTextMessage() { log("dropping non-binary inbound message"); }

void EngineConnectionBase::handleBytes(protocol::ByteView bytes, bool control) {
  MessagePtr message;
  try {
    message = protocol::decodeFrame(bytes);
  } catch (const protocol::PayloadDecodeException& e) {
    const int fault = ++codecFaults_;
    log("codec fault: " + std::string(e.what()) + " (" + std::to_string(bytes.size()) + " bytes, fault #" +
        std::to_string(fault) + ")");
    updateState([&](ConnectionSnapshot& s) { s.lastError = "codec fault: " + std::string(e.what()); });
    return;
  } catch (...) {
    message = nullptr;
  }
  if (!message) {
    log("dropping malformed or unrecognized frame (" + std::to_string(bytes.size()) + " bytes)");
    return;
  }
  dispatch(message, control);
  if (mismatchPending_) {
    // Every listener has seen the message; only now does the transport tear down.
    mismatchPending_ = false;
    onProtocolMismatch();
  }
}

void EngineConnectionBase::dispatch(const MessagePtr& message, bool control) {
  if (control) {
    try {
      onControlMessage(*message);
    } catch (const std::exception& e) {
      log(std::string("control bookkeeping failed for ") + message->typeName() + ": " + e.what());
    }
  }
  const auto onError = [&](const char* e) {
    log(std::string("listener threw while handling ") + message->typeName() + ": " + e);
  };
  if (control) messages_.publish(message, onError);
  allMessages_.publish(message, onError);
}

void EngineConnectionBase::onControlMessage(const protocol::ProtocolMessage& message) {
  if (const auto* version = dynamic_cast<const protocol::ProtocolVersionMsg*>(&message)) {
    const bool ok = version->version == protocol::kProtocolVersion;
    updateState([&](ConnectionSnapshot& s) {
      s.protocolVersionOk = ok;
      s.serverProtocolVersion = static_cast<int>(version->version);
    });
    if (!ok) {
      log("protocol version mismatch: engine " + std::to_string(version->version) + ", client " +
          std::to_string(protocol::kProtocolVersion));
      mismatchPending_ = true;
    }
  } else if (const auto* result = dynamic_cast<const protocol::S2C_UploadAudioResult*>(&message)) {
    completeUpload(result->uploadId, *result);
  }
}

bool EngineConnectionBase::sendMessage(const protocol::ProtocolMessage& message) {
  std::string error;
  const protocol::Frame frame = message.encode(&error);
  if (frame.empty()) {
    log("sendMessage(" + std::string(message.typeName()) + "): " + error);
    return false;
  }
  return send(frame);
}

bool EngineConnectionBase::sendCommand(std::string_view name, const protocol::FieldMap& fields) {
  const std::string n(name);
  std::optional<protocol::Frame> frame;
  try {
    frame = protocol::encodeCommand(name, fields);
  } catch (const protocol::FormatError& e) {
    log("sendCommand(" + n + "): invalid payload: " + e.what());
    return false;
  } catch (const std::exception& e) {
    log("sendCommand(" + n + ") failed: " + e.what());
    return false;
  }
  if (!frame) {
    log("sendCommand(" + n + "): not a client command; dropped");
    return false;
  }
  return send(*frame);
}

void EngineConnectionBase::uploadAudioFile(const std::string& name, const protocol::Bytes& bytes, UploadDone done,
                                           int chunkBytes) {
  const std::string id = hex(QRandomGenerator::global()->generate()) +
                         hex(static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()));
  auto& pending = pendingUploads_[id];
  pending.done = std::move(done);
  pending.timeout = std::make_unique<QTimer>();
  pending.timeout->setSingleShot(true);
  QObject::connect(pending.timeout.get(), &QTimer::timeout, context(), [this, id] { failUpload(id, "upload timed out"); });
  pending.timeout->start(uploadTimeoutMs_);

  const size_t chunk = chunkBytes < 1 ? kDefaultChunkBytes : static_cast<size_t>(chunkBytes);
  const size_t total = std::max<size_t>(1, (bytes.size() + chunk - 1) / chunk);
  for (size_t i = 0; i < total; ++i) {
    protocol::C2S_UploadAudioChunk c;
    c.uploadId = id;
    c.name = name;
    c.chunkIndex = static_cast<uint32_t>(i);
    c.totalChunks = static_cast<uint32_t>(total);
    const size_t begin = i * chunk, end = std::min(bytes.size(), begin + chunk);
    c.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    if (!sendMessage(c)) {
      failUpload(id, "not connected");
      return;
    }
  }
}

void EngineConnectionBase::completeUpload(const std::string& id, const UploadResult& result) {
  auto it = pendingUploads_.find(id);
  if (it == pendingUploads_.end()) return;
  UploadDone done = std::move(it->second.done);
  // The time-out may be the caller: stop it now, free it once its signal has returned.
  QTimer* timer = it->second.timeout.release();
  timer->stop();
  timer->deleteLater();
  pendingUploads_.erase(it);
  if (done) done(result);
}

void EngineConnectionBase::failUpload(const std::string& id, const std::string& reason) {
  completeUpload(id, failureResult(id, reason));
}

void EngineConnectionBase::failPendingUploads(const std::string& reason) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : pendingUploads_) ids.push_back(id);
  for (const auto& id : ids) failUpload(id, reason);
}

}  // namespace qm::connection
