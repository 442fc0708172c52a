#pragma once
// Call audio packet batches and the engine's call capability bits.
//
// A batch is Opus packets back to back, each a u32 little-endian length and that many
// bytes. It carries no sequence numbers: the packets stand in playing order.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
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

// ---- C2S_CallAudioBridge actions and their argument bytes ----

namespace call_action {
inline constexpr uint8_t stop = 0, start = 1, announce = 2, mute = 3, unmute = 4, musicProfileOff = 5,
                         musicProfileOn = 6, encoderTuning = 7, audienceQuality = 8, aecMode = 9,
                         stereoSend = 12, driveMode = 13;
}  // namespace call_action

// Encoder tuning: flags (1, or 3 with in-band FEC), bit rate kbit/s clamped to 6..160,
// expected loss clamped to 0..100 %.
Bytes encoderTuningArgument(bool fec, int64_t bitrateKbps, int64_t expectedLossPct);
// Echo-cancellation mode, clamped to 0..2.
Bytes aecModeArgument(int64_t mode);
// Stereo send: channels (2 for a channel pair or the program mix), program, pair.
Bytes stereoSendArgument(bool channelPair, bool programMix);
// Drive mode: this user's drive mode on or off.
Bytes driveSenderArgument(bool on);
// Drive mode: whether the peer in a slot is listened to.
Bytes driveListenArgument(uint8_t slot, bool listening);
// Drive mode parameters: floor dB clamped to -60..-6, hold ms clamped to 0..2000, and
// the high-pass frequency in 2 Hz steps (half the frequency, rounded, clamped to 30..125).
Bytes driveParamsArgument(int64_t floorDb, int64_t holdMs, double highPassHz);
// The input channel for C2S_SetCallInput: anything below -1 is the default input (-1).
int32_t callInputChannel(int64_t channel);

// ---- received packets on their way to the engine ----

inline constexpr uint8_t kCallPeerSlots = 8;

// The engine slot of each peer of a call: the lowest free one, 0 to 7, from the peer's
// first packet until it leaves. A ninth peer gets none.
class CallPeerSlots {
 public:
  std::optional<uint8_t> slotFor(const std::string& peer);
  // Frees the peer's slot and says which it was.
  std::optional<uint8_t> release(const std::string& peer);

 private:
  std::array<std::optional<std::string>, kCallPeerSlots> peers_;
};

// Puts one peer's frames back in sequence order: a frame below the expected number is
// dropped, the expected one passes with the held frames that follow it without a gap,
// later ones are held; with more than 3 held the expected number jumps to the lowest
// held frame. The first frame sets the expected number.
class PeerSequenceOrder {
 public:
  std::vector<Bytes> push(uint32_t sequence, Bytes frame);

 private:
  std::vector<Bytes> passFromExpected();

  std::optional<uint32_t> expected_;
  std::map<uint32_t, Bytes> held_;
};

// Turns received packets into engine frames: one frame per packet while a single peer
// talks, short batches (at most 3 ms, at most about 6000 bytes a slot) once several do.
// Time is the caller's monotonic clock in milliseconds; the caller polls at deadline().
class CallPacketBatcher {
 public:
  static constexpr double kHoldMs = 3.0;
  static constexpr double kActivePeerWindowMs = 100.0;
  static constexpr size_t kFlushBytes = 6000;

  // Whether the engine reads batches (the callPacketBatch capability).
  explicit CallPacketBatcher(bool engineReadsBatches) : batches_(engineReadsBatches) {}

  // Frames to send now for one packet; nothing when the packet is dropped (bridge not
  // active, slot above 7, or a packet outside 2..1275 bytes).
  std::vector<Frame> add(uint8_t slot, ByteView packet, double nowMs, bool bridgeActive);
  // The pending batches once their time has come.
  std::vector<Frame> poll(double nowMs);
  // When poll has something to send, if anything is pending.
  std::optional<double> deadline() const;
  // What is pending, then the slot's release.
  std::vector<Frame> release(uint8_t slot);

 private:
  std::vector<Frame> flush();

  bool batches_;
  std::array<std::optional<double>, kCallPeerSlots> lastPacketMs_;
  std::vector<std::pair<uint8_t, Bytes>> pending_;  // in the order the slots became pending
  std::optional<double> firstQueuedMs_;
};

}  // namespace qm::protocol
