#include "protocol/call_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "protocol/messages.h"

namespace qm::protocol {

std::vector<ByteView> readPacketBatch(ByteView batch) {
  std::vector<ByteView> packets;
  size_t pos = 0;
  while (batch.size() - pos >= 4) {
    uint32_t n = 0;
    std::memcpy(&n, batch.data() + pos, 4);
    if (n == 0 || n > kMaxOpusPacketBytes || n > batch.size() - pos - 4) break;
    packets.push_back(batch.subspan(pos + 4, n));
    pos += 4 + n;
  }
  return packets;
}

void appendToPacketBatch(Bytes& batch, ByteView packet) {
  const uint32_t n = static_cast<uint32_t>(packet.size());
  const size_t at = batch.size();
  batch.resize(at + 4 + packet.size());
  std::memcpy(batch.data() + at, &n, 4);
  if (!packet.empty()) std::memcpy(batch.data() + at + 4, packet.data(), packet.size());
}

Frame singlePacketFrame(uint8_t slot, ByteView packet) {
  const uint32_t n = static_cast<uint32_t>(packet.size());
  Frame frame(packet.size() + 15);
  uint8_t* p = frame.data();
  const uint32_t payloadLength = n + 10, blobLength = n + 4;
  p[0] = messageTypeId(MessageType::C2S_CallAudioPackets);
  std::memcpy(p + 1, &payloadLength, 4);
  p[5] = slot;
  p[6] = 0;  // release
  std::memcpy(p + 7, &blobLength, 4);
  std::memcpy(p + 11, &n, 4);
  if (n) std::memcpy(p + 15, packet.data(), n);
  return frame;
}

// ---- action arguments ----

namespace {
uint8_t clampByte(int64_t v, int64_t lo, int64_t hi) { return static_cast<uint8_t>(std::clamp(v, lo, hi)); }
void putU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

Bytes encoderTuningArgument(bool fec, int64_t bitrateKbps, int64_t expectedLossPct) {
  Bytes b = {static_cast<uint8_t>(fec ? 3 : 1)};
  putU16(b, static_cast<uint16_t>(std::clamp<int64_t>(bitrateKbps, 6, 160)));
  b.push_back(clampByte(expectedLossPct, 0, 100));
  return b;
}

Bytes aecModeArgument(int64_t mode) { return {clampByte(mode, 0, 2)}; }

Bytes stereoSendArgument(bool channelPair, bool programMix) {
  return {static_cast<uint8_t>(channelPair || programMix ? 2 : 1), static_cast<uint8_t>(programMix ? 1 : 0),
          static_cast<uint8_t>(channelPair && !programMix ? 1 : 0)};
}

Bytes driveSenderArgument(bool on) { return {0, static_cast<uint8_t>(on ? 1 : 0)}; }

Bytes driveListenArgument(uint8_t slot, bool listening) { return {1, slot, static_cast<uint8_t>(listening ? 1 : 0)}; }

Bytes driveParamsArgument(int64_t floorDb, int64_t holdMs, double highPassHz) {
  Bytes b = {2, static_cast<uint8_t>(static_cast<int8_t>(std::clamp<int64_t>(floorDb, -60, -6)))};
  putU16(b, static_cast<uint16_t>(std::clamp<int64_t>(holdMs, 0, 2000)));
  const double half = std::isfinite(highPassHz) ? std::round(highPassHz / 2.0) : 30.0;
  b.push_back(static_cast<uint8_t>(std::clamp(half, 30.0, 125.0)));
  return b;
}

int32_t callInputChannel(int64_t channel) {
  return static_cast<int32_t>(std::clamp<int64_t>(channel, -1, INT32_MAX));
}

// ---- slots ----

std::optional<uint8_t> CallPeerSlots::slotFor(const std::string& peer) {
  for (uint8_t s = 0; s < kCallPeerSlots; ++s)
    if (peers_[s] == peer) return s;
  for (uint8_t s = 0; s < kCallPeerSlots; ++s) {
    if (!peers_[s]) {
      peers_[s] = peer;
      return s;
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> CallPeerSlots::release(const std::string& peer) {
  for (uint8_t s = 0; s < kCallPeerSlots; ++s) {
    if (peers_[s] == peer) {
      peers_[s].reset();
      return s;
    }
  }
  return std::nullopt;
}

// ---- sequence order ----

std::vector<Bytes> PeerSequenceOrder::passFromExpected() {
  std::vector<Bytes> out;
  for (auto it = held_.find(*expected_); it != held_.end(); it = held_.find(*expected_)) {
    out.push_back(std::move(it->second));
    held_.erase(it);
    ++*expected_;
  }
  return out;
}

std::vector<Bytes> PeerSequenceOrder::push(uint32_t sequence, Bytes frame) {
  if (!expected_) expected_ = sequence;
  if (sequence < *expected_) return {};
  held_.emplace(sequence, std::move(frame));
  if (held_.size() > 3 && !held_.count(*expected_)) expected_ = held_.begin()->first;
  return passFromExpected();
}

// ---- batching ----

std::vector<Frame> CallPacketBatcher::add(uint8_t slot, ByteView packet, double nowMs, bool bridgeActive) {
  if (!bridgeActive || slot >= kCallPeerSlots || packet.size() < 2 || packet.size() > kMaxOpusPacketBytes) {
    return {};
  }
  lastPacketMs_[slot] = nowMs;
  if (!batches_) return {singlePacketFrame(slot, packet)};
  const auto talking = std::count_if(lastPacketMs_.begin(), lastPacketMs_.end(), [&](const auto& t) {
    return t && nowMs - *t <= kActivePeerWindowMs;
  });
  if (pending_.empty() && talking <= 1) return {singlePacketFrame(slot, packet)};

  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == slot; });
  if (it == pending_.end()) {
    pending_.emplace_back(slot, Bytes());
    it = pending_.end() - 1;
  }
  appendToPacketBatch(it->second, packet);
  if (!firstQueuedMs_) firstQueuedMs_ = nowMs;
  if (it->second.size() > kFlushBytes) return flush();
  return {};
}

std::optional<double> CallPacketBatcher::deadline() const {
  if (!firstQueuedMs_) return std::nullopt;
  return *firstQueuedMs_ + kHoldMs;
}

std::vector<Frame> CallPacketBatcher::poll(double nowMs) {
  if (!firstQueuedMs_ || nowMs < *firstQueuedMs_ + kHoldMs) return {};
  return flush();
}

std::vector<Frame> CallPacketBatcher::release(uint8_t slot) {
  std::vector<Frame> out = flush();
  C2S_CallAudioPackets m;
  m.slot = slot;
  m.release = true;
  out.push_back(m.encode());
  if (slot < kCallPeerSlots) lastPacketMs_[slot].reset();
  return out;
}

std::vector<Frame> CallPacketBatcher::flush() {
  std::vector<Frame> out;
  if (pending_.size() == 1) {
    C2S_CallAudioPackets m;
    m.slot = pending_[0].first;
    m.packets = std::move(pending_[0].second);
    out.push_back(m.encode());
  } else if (pending_.size() > 1) {
    C2S_CallAudioPacketsMulti m;
    for (auto& [slot, batch] : pending_) {
      CallPeerPacketsDto e;
      e.slot = slot;
      e.packets = std::move(batch);
      m.entries.push_back(std::move(e));
    }
    out.push_back(m.encode());
  }
  pending_.clear();
  firstQueuedMs_.reset();
  return out;
}

}  // namespace qm::protocol
