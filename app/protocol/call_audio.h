#pragma once
// Call audio packet batches and the engine's call capability bits.
//
// A batch is Opus packets back to back, each a u32 little-endian length and that many
// bytes. It carries no sequence numbers: the packets stand in playing order.

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/wire.h"

namespace qm::protocol {

inline constexpr size_t kMaxOpusPacketBytes = 1275;

// Capability bits of S2C_CallAudioBridgeState::capabilities.
namespace call_capability {
inline constexpr uint32_t callPacketBatch = 0x800;
inline constexpr uint32_t callInput = 0x1000;
inline constexpr uint32_t callRecordingGrant = 0x2000;
inline constexpr uint32_t callMusicProfile = 0x4000;
inline constexpr uint32_t callEncoderTuning = 0x8000;
inline constexpr uint32_t livestreamOpusOptions = 0x10000;
inline constexpr uint32_t callAecMode = 0x20000;
inline constexpr uint32_t callStereoSend = 0x100000;
inline constexpr uint32_t callDriveMode = 0x200000;
}  // namespace call_capability

// The packets of a batch, as views into it. Reading stops at the first entry whose
// length is 0, above 1275 or past the end; the packets before it are delivered.
std::vector<ByteView> readPacketBatch(ByteView batch);

// Appends one packet (length and bytes) to a batch.
void appendToPacketBatch(Bytes& batch, ByteView packet);

// The C2S_CallAudioPackets frame for one packet of one peer (release false), written in
// one buffer of n + 15 bytes without building a message.
Frame singlePacketFrame(uint8_t slot, ByteView packet);

}  // namespace qm::protocol
