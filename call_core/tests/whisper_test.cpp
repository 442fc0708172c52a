// The whisper stream on a core built here, with the clock handed in: packets are admitted at
// chosen times and the 20 ms tick is called directly, so every release is deterministic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "call_core_internal.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

struct WhisperCore {
  CallCore* core = allocateCallCore();
  static constexpr uint32_t kSlot = 2;
  WhisperCore() {
    core->receiveRunning.store(1);
    core->analysisSource.store(kSlot);
  }
  ~WhisperCore() {
    core->~CallCore();
    ::operator delete(core, std::align_val_t{64});
  }
  int32_t admit(const std::vector<Packet>& packets, double now) {
    const auto records = whisperRecords(packets);
    return enqueueWhisperBatch(core, kSlot, records.data(), static_cast<int32_t>(records.size()), now, false);
  }
  const ReorderBuffer& reorder() const { return core->rx.reorder[kSlot]; }
  const SequenceStats& stats() const { return core->rx.sequenceStats[kSlot]; }
  // First sample of each block in the analysis reader, in arrival order.
  std::vector<int16_t> blockHeads() const {
    const DecodedRoomRing& r = core->rx.readers[1];
    std::vector<int16_t> out;
    for (uint64_t at = 0; at < r.written.load(); at += 960) out.push_back(r.samples[at]);
    return out;
  }
  void tick(double now) { releaseWhisperPackets(core, kSlot, now, reorder().holdMs, 9); }
};

TEST(Whisper, PacketsOneThreeTwoLeaveInOrder) {
  WhisperCore w;
  ASSERT_GT(w.admit({pcmPacket(1, 0.01f)}, 0.0), 0);
  ASSERT_GT(w.admit({pcmPacket(3, 0.03f)}, 2.0), 0);
  EXPECT_EQ(w.stats().lost, 1u);
  EXPECT_EQ(w.reorder().queued, 1u) << "3 waits for 2";
  ASSERT_GT(w.admit({pcmPacket(2, 0.02f)}, 4.0), 0);
  EXPECT_EQ(w.stats().lost, 0u);
  EXPECT_EQ(w.reorder().queued, 0u);
  const std::vector<int16_t> expected = {327, 655, 983};
  EXPECT_EQ(w.blockHeads(), expected);
  EXPECT_EQ(w.reorder().skipped, 0u);
}

TEST(Whisper, DuplicateAndLatePacketsAreCounted) {
  WhisperCore w;
  ASSERT_GT(w.admit({pcmPacket(1, 0.1f), pcmPacket(2, 0.1f), pcmPacket(3, 0.1f)}, 0.0), 0);
  ASSERT_GT(w.admit({pcmPacket(2, 0.1f), pcmPacket(3, 0.1f), pcmPacket(5, 0.1f), pcmPacket(5, 0.1f)}, 1.0), 0);
  EXPECT_EQ(w.reorder().late, 1u) << "2 after 3 was released";
  EXPECT_EQ(w.reorder().duplicates, 2u) << "3 again, and 5 while queued";
  EXPECT_EQ(w.reorder().queued, 1u);
  Packet bad = pcmPacket(6, 0.1f);
  bad.channels = 3;
  ASSERT_GT(w.admit({bad}, 2.0), 0);
  EXPECT_EQ(w.reorder().rejected, 1u);
  bad.payload.push_back(0);
  const auto malformed = whisperRecords({bad});
  EXPECT_EQ(enqueueWhisperBatch(w.core, 9, malformed.data(), static_cast<int32_t>(malformed.size()), 3.0, false), -1);
  EXPECT_EQ(enqueueWhisperBatch(w.core, 2, malformed.data(), 20, 3.0, false), -1) << "record cut short";
}

// Twenty Opus frames of 20 ms with in-band FEC.
std::vector<std::vector<uint8_t>> fecPackets() {
  const auto pcm = speech48k(1.0, "whisper test one two three");
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(20));
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> packet(1275);
  for (size_t at = 0; at + 960 <= pcm.size(); at += 960) {
    const int n = opus_encode(e, pcm.data() + at, 960, packet.data(), 1275);
    out.emplace_back(packet.begin(), packet.begin() + n);
  }
  opus_encoder_destroy(e);
  return out;
}

TEST(Whisper, GapIsGivenUpAfterTheHoldAndConcealed) {
  WhisperCore w;
  const auto packets = fecPackets();
  ASSERT_GE(packets.size(), 20u);
  auto send = [&](uint64_t sequence, double now) { return w.admit({{sequence, packets[sequence]}}, now); };
  for (uint64_t s = 1; s <= 5; ++s) ASSERT_GT(send(s, s * 20.0), 0);
  ASSERT_GT(send(7, 140.0), 0);
  EXPECT_EQ(w.reorder().queued, 1u);
  EXPECT_DOUBLE_EQ(w.reorder().holdMs, 60.0);
  w.tick(140.0 + 59.0);
  EXPECT_EQ(w.reorder().queued, 1u) << "still within the hold";
  w.tick(140.0 + 60.0);
  EXPECT_EQ(w.reorder().queued, 0u);
  EXPECT_EQ(w.reorder().skipped, 1u);
  EXPECT_EQ(w.reorder().fecRecoveries, 1u) << "one missing frame rebuilt from the next packet";
  EXPECT_EQ(w.reorder().plcFrames, 0u);

  ASSERT_GT(send(11, 220.0), 0);
  w.tick(300.0);
  EXPECT_EQ(w.reorder().skipped, 4u);
  EXPECT_EQ(w.reorder().plcFrames, 2u);
  EXPECT_EQ(w.reorder().fecRecoveries, 2u);
  EXPECT_EQ(w.core->rx.readers[1].written.load(), (5u + 1u + 1u + 3u + 1u) * 960u);

  // More than eight queued packets release at once, without waiting for the hold.
  for (uint64_t s = 13; s <= 21; ++s) ASSERT_GT(send(s, 301.0), 0);
  EXPECT_EQ(w.reorder().lastSequence, 21u) << "12 given up when the ninth packet arrived";
  EXPECT_EQ(w.reorder().queued, 0u);

  // Concealment off: a gap is skipped and nothing is made up.
  w.core->receiveConcealment.store(0);
  const uint64_t plc = w.reorder().plcFrames, fec = w.reorder().fecRecoveries;
  ASSERT_GT(w.admit({{30, packets[10]}}, 400.0), 0);
  w.tick(500.0);
  EXPECT_EQ(w.reorder().plcFrames, plc);
  EXPECT_EQ(w.reorder().fecRecoveries, fec);
}

TEST(Whisper, FortyMillisecondFrameSetsTheHoldAndTheDelayFloor) {
  WhisperCore w;
  const auto pcm = noise16(1920, 4000);
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
  std::vector<uint8_t> packet(1275);
  packet.resize(static_cast<size_t>(opus_encode(e, pcm.data(), 1920, packet.data(), 1275)));
  opus_encoder_destroy(e);
  ASSERT_GT(w.admit({{1, packet}}, 0.0), 0);
  EXPECT_DOUBLE_EQ(w.reorder().holdMs, 80.0);
  EXPECT_DOUBLE_EQ(w.reorder().frameMs, 40.0);
  EXPECT_FLOAT_EQ(w.core->rx.slots[2].delayFloorMs.load(), 60.0f);
  EXPECT_EQ(w.core->rx.readers[1].written.load(), 1920u);
}

TEST(Whisper, StereoPcmDecodesOrPlaysSilence) {
  WhisperCore w;
  Packet good = pcmPacket(1, 0.25f);
  good.channels = 2;
  good.payload.resize(7680);
  Packet bad = good;
  bad.sequence = 2;
  bad.payload.push_back(0);
  ASSERT_GT(w.admit({good, bad}, 0.0), 0);
  EXPECT_EQ(w.core->rx.readers[1].written.load(), 1920u);
  EXPECT_EQ(w.reorder().skipped, 1u) << "7,681 bytes fail and play 960 samples of silence";
  EXPECT_EQ(w.core->rx.readers[1].samples[960], 0);
  EXPECT_EQ(w.core->rx.stereoFrames.load(), 0u) << "PCM is not counted as decoded stereo";
}

TEST(Whisper, WhisperSlotTargetFollowsStarvation) {
  WhisperCore w;
  CallSourceSlot& slot = w.core->rx.slots[kWhisperSlot];
  const auto records = whisperRecords({pcmPacket(1, 0.1f)});
  ASSERT_GT(enqueueWhisperBatch(w.core, kWhisperSlot, records.data(), static_cast<int32_t>(records.size()), 0.0, false),
            0);
  ASSERT_EQ(slot.active.load(), 1);
  const WhisperAutoTarget& t = w.core->rx.autoTarget;
  uint64_t pulled = 0, starved = 0;
  double now = 0.0;
  // One check per second with the given share of starved samples.
  auto second = [&](double share) {
    pulled += 48000;
    starved += static_cast<uint64_t>(share * 48000);
    slot.pulledSamples.store(pulled);
    slot.starvedSamples.store(starved);
    now += 1000.0;
    adjustWhisperTarget(w.core, now);
  };
  for (int i = 0; i < 12; ++i) second(0.0);
  EXPECT_DOUBLE_EQ(t.targetMs, 100.0) << "no starvation keeps 100 ms";
  second(0.02);
  EXPECT_DOUBLE_EQ(t.targetMs, 100.0) << "one vote";
  second(0.02);
  EXPECT_DOUBLE_EQ(t.targetMs, 120.0) << "two consecutive checks above 1 %";
  second(0.02);
  second(0.02);
  EXPECT_DOUBLE_EQ(t.targetMs, 120.0) << "at most one raise per 5 s";
  for (int i = 0; i < 4; ++i) second(0.02);
  EXPECT_DOUBLE_EQ(t.targetMs, 140.0);
  EXPECT_FLOAT_EQ(slot.bufferConfig.baseMs.load(), 140.0f);
  for (int i = 0; i < 9; ++i) second(0.0);
  EXPECT_DOUBLE_EQ(t.targetMs, 140.0) << "stable for less than 10 s (counted from the check before)";
  second(0.0);
  EXPECT_DOUBLE_EQ(t.targetMs, 120.0);
  for (int i = 0; i < 30; ++i) second(0.0);
  EXPECT_DOUBLE_EQ(t.targetMs, 100.0) << "lowered 20 ms per 10 s, not below 100";
}

}  // namespace
}  // namespace qm::callcore::test
