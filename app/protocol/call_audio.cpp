#include "protocol/call_audio.h"

#include <cstring>

#include "protocol/message_type.h"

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

}  // namespace qm::protocol
