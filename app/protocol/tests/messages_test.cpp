// Per-family rules that the golden vectors do not show: list limits, optional trailing
// fields, fixed sizes, precision, and the pure helpers beside the messages.

#include <gtest/gtest.h>

#include "golden.h"
#include "protocol/call_audio.h"
#include "protocol/handshake.h"
#include "protocol/track_input.h"

namespace qm::protocol::testing {
namespace {

template <class M>
Bytes payloadOf(const M& m) {
  const Frame f = m.encode();
  return Bytes(f.begin() + 5, f.end());
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Handshake, VersionMismatchTextAndTokenInAddress) {
  EXPECT_FALSE(protocolVersionError(22).has_value());
  EXPECT_EQ(protocolVersionError(21).value(),
            "This engine speaks protocol version 21; this app needs 22. Update the engine.");
  EXPECT_EQ(protocolVersionError(23).value(), "This engine speaks protocol version 23; this app needs 22. Update the app.");

  const struct {
    const char* address;
    const char* token;
    const char* expected;
  } cases[] = {
      {"ws://127.0.0.1:39999/", "", "ws://127.0.0.1:39999/"},
      {"ws://127.0.0.1:39999/", "abc", "ws://127.0.0.1:39999/?token=abc"},
      {"ws://h:1/x?a=1&token=old&b=2", "new", "ws://h:1/x?a=1&token=new&b=2"},
      {"ws://h:1/x?a=1", "a b+c/", "ws://h:1/x?a=1&token=a%20b%2Bc%2F"},
  };
  for (const auto& c : cases) EXPECT_EQ(withSessionToken(c.address, c.token), c.expected);
}

TEST(EngineMessages, DeviceAndAdapterListsAreBounded) {
  DeviceInfoDto device;
  device.name = "A";
  S2C_DeviceList list;
  list.devices = {device};
  Bytes p = payloadOf(list);
  EXPECT_TRUE(S2C_DeviceList::decode(p)->devices[0].sampleRates.empty());
  p[0] = 2;  // claims two devices, holds one
  EXPECT_EQ(S2C_DeviceList::decode(p), nullptr);

  S2C_NetworkInfo info;
  info.adapters.resize(1024);
  EXPECT_NE(S2C_NetworkInfo::decode(payloadOf(info)), nullptr);
  info.adapters.resize(1025);
  EXPECT_EQ(S2C_NetworkInfo::decode(payloadOf(info)), nullptr);
}

TEST(TransportMessages, SnapshotInputGainIsAnOptionalTail) {
  S2C_TransportSnapshot s;
  s.audioTitle = "Take";
  s.inputGainDb = -3.5;
  const Bytes full = payloadOf(s);
  const Bytes withoutGain(full.begin(), full.end() - 4);
  EXPECT_EQ(S2C_TransportSnapshot::decode(full)->inputGainDb, -3.5);
  EXPECT_EQ(S2C_TransportSnapshot::decode(withoutGain)->inputGainDb, 0.0);
  for (size_t extra = 1; extra <= 3; ++extra)
    EXPECT_EQ(S2C_TransportSnapshot::decode(Bytes(full.begin(), full.end() - 4 + extra)), nullptr) << extra;
}

TEST(TransportMessages, TakeListCountMustFitTheBytes) {
  EXPECT_TRUE(S2C_TakeListSnapshot::decode(fromHex("00000000"))->takes.empty());
  S2C_TakeListSnapshot list;
  list.takes.resize(2);
  Bytes p = payloadOf(list);
  ASSERT_EQ(p.size(), 4u + 2 * 22);
  p[0] = 3;
  EXPECT_EQ(S2C_TakeListSnapshot::decode(p), nullptr);
}

TEST(TrackMessages, SnapshotSizesAndInputSource) {
  EXPECT_EQ(payloadOf(S2C_TrackListSnapshot()).size(), 12u);
  EXPECT_EQ(payloadOf(S2C_BusList()).size(), 4u);
  S2C_TrackListSnapshot s;
  s.tracks.resize(1);
  const Bytes p = payloadOf(s);
  ASSERT_EQ(p.size(), 12u + 44);
  EXPECT_NE(S2C_TrackListSnapshot::decode(p), nullptr);
  EXPECT_EQ(S2C_TrackListSnapshot::decode(Bytes(p.begin(), p.end() - 1)), nullptr);
  EXPECT_EQ(S2C_TrackListSnapshot::decode(cat(p, {0})), nullptr);

  EXPECT_EQ(inputSourceKind(0x82), static_cast<uint8_t>(TrackInputKind::ambient));
  EXPECT_TRUE(isMusicTrack(0x82));
  EXPECT_EQ(inputSourceKind(0x80), static_cast<uint8_t>(TrackInputKind::deviceChannel));
  EXPECT_FALSE(isMusicTrack(0x01));
  EXPECT_EQ(makeInputSource(TrackInputKind::ambient, true), 0x82);
}

TEST(ClipMessages, ClipRecordsAndFixedSizes) {
  EXPECT_TRUE(S2C_ClipListSnapshot::decode(fromHex("0700000000000000"))->clips.empty());
  S2C_ClipListSnapshot s;
  s.clips.resize(1);
  s.clips[0].loop = true;
  s.clips[0].gain = 0.1;
  Bytes p = payloadOf(s);
  ASSERT_EQ(p.size(), 8u + 61);
  EXPECT_EQ(S2C_ClipListSnapshot::decode(cat(p, {0})), nullptr) << "62 bytes of clip data";
  Bytes two = p;
  two[4] = 2;
  EXPECT_EQ(S2C_ClipListSnapshot::decode(two), nullptr);

  p.back() = 2;  // loop byte
  const auto back = S2C_ClipListSnapshot::decode(p);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->clips[0].loop);
  EXPECT_EQ(payloadOf(*back).back(), 1) << "written back as 1";
  EXPECT_EQ(back->clips[0].gain, static_cast<double>(0.1f));
  EXPECT_FALSE(back->clips[0] == s.clips[0]) << "0.1 does not survive single precision";
}

TEST(AutomationMessages, PointListsMustFitTheirRecordSize) {
  S2C_PanAutomationSnapshot pan;
  pan.points.resize(3);
  Bytes p = payloadOf(pan);
  ASSERT_EQ(p.size(), 8u + 36);
  EXPECT_NE(S2C_PanAutomationSnapshot::decode(p), nullptr);
  p.pop_back();
  EXPECT_EQ(S2C_PanAutomationSnapshot::decode(p), nullptr);
  EXPECT_TRUE(S2C_VolumeAutomationSnapshot::decode(fromHex("0100000000000000"))->points.empty());

  C2S_SetVolumeAutomationPoint add;
  add.pointIndex = 0xFFFFFFFF;
  EXPECT_EQ(add.toMap().find("pointIndex")->asInt(), 4294967295);
  EXPECT_EQ(C2S_SetVolumeAutomationPoint::fromMap(add.toMap())->pointIndex, 0xFFFFFFFFu);
}

TEST(ProjectMessages, ExportListHoldsAtMost64Jobs) {
  S2C_ExportList list;
  list.jobs.resize(64);
  EXPECT_NE(S2C_ExportList::decode(payloadOf(list)), nullptr);
  list.jobs.resize(65);
  EXPECT_EQ(S2C_ExportList::decode(payloadOf(list)), nullptr);
  EXPECT_NE(C2S_ExportAudio::decode(fromHex("000000")), nullptr) << "choosing a format is the sender's check";
}

TEST(ImportMessages, ErrorsAndUploadChunks) {
  const auto error = S2C_Error::decode(fromHex("08000000"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 8);
  EXPECT_EQ(error->message, "");
  EXPECT_EQ(S2C_Error::decode(fromHex("080000")), nullptr);

  C2S_UploadAudioChunk chunk;
  chunk.uploadId = "u";
  chunk.totalChunks = 1;
  Bytes p = payloadOf(chunk);
  EXPECT_NE(C2S_UploadAudioChunk::decode(p), nullptr);
  p[p.size() - 4] = 1;  // blob claims a byte that is not there
  EXPECT_EQ(C2S_UploadAudioChunk::decode(p), nullptr);

  chunk.data = {0, 1, 254, 255};
  const FieldMap map = chunk.toMap();
  FieldMap asIntList = map;
  asIntList.set("data", ValueList{0, 1, 254, 255});
  EXPECT_TRUE(*C2S_UploadAudioChunk::fromMap(map) == chunk);
  EXPECT_TRUE(*C2S_UploadAudioChunk::fromMap(asIntList) == chunk);
}

TEST(CallAudioMessages, BridgeStateTailIsOptional) {
  S2C_CallAudioBridgeState state;
  state.active = true;
  state.packetMode = true;
  state.capabilities = call_capability::callPacketBatch | call_capability::callRecordingGrant;
  const Bytes full = payloadOf(state);
  const Bytes older(full.begin(), full.end() - 5), noCaps(full.begin(), full.end() - 4);
  const auto a = S2C_CallAudioBridgeState::decode(older);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->packetMode);
  EXPECT_EQ(a->capabilities, 0u);
  const auto b = S2C_CallAudioBridgeState::decode(noCaps);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->packetMode);
  EXPECT_EQ(b->capabilities, 0u);
  EXPECT_EQ(S2C_CallAudioBridgeState::decode(full)->capabilities, 0x2800u);
  EXPECT_EQ(S2C_CallAudioBridgeState::decode(Bytes(full.begin(), full.end() - 2)), nullptr);
}

TEST(CallAudioMessages, PacketBatchesAndTheSinglePacketFrame) {
  Bytes batch;
  appendToPacketBatch(batch, Bytes{1, 2});
  appendToPacketBatch(batch, Bytes(1276, 7));
  appendToPacketBatch(batch, Bytes{3});
  const auto packets = readPacketBatch(batch);
  ASSERT_EQ(packets.size(), 1u) << "the 1276-byte entry stops the walk";
  EXPECT_EQ(Bytes(packets[0].begin(), packets[0].end()), (Bytes{1, 2}));
  EXPECT_TRUE(readPacketBatch(fromHex("00000000" "0100000001")).empty());
  EXPECT_TRUE(readPacketBatch(fromHex("05000000" "0102")).empty());
  Bytes max;
  appendToPacketBatch(max, Bytes(1275, 9));
  EXPECT_EQ(readPacketBatch(max).size(), 1u);

  const Bytes packet(60, 0x5A);
  C2S_CallAudioPackets m;
  m.slot = 3;
  appendToPacketBatch(m.packets, packet);
  const Frame direct = singlePacketFrame(3, packet);
  EXPECT_EQ(direct.size(), packet.size() + 15);
  EXPECT_EQ(direct, m.encode());

  C2S_CallAudioPacketsMulti multi;
  EXPECT_NE(C2S_CallAudioPacketsMulti::decode(payloadOf(multi)), nullptr);
  multi.entries.resize(9);
  EXPECT_EQ(C2S_CallAudioPacketsMulti::decode(payloadOf(multi)), nullptr);
}


TEST(CallAudioMessages, ActionArgumentsAreClamped) {
  EXPECT_EQ(toHex(encoderTuningArgument(true, 200, 5)), "03a00005");
  EXPECT_EQ(toHex(encoderTuningArgument(false, 1, 150)), "01060064");
  EXPECT_EQ(toHex(aecModeArgument(5)), "02");
  EXPECT_EQ(toHex(aecModeArgument(-1)), "00");
  EXPECT_EQ(toHex(stereoSendArgument(true, false)), "020001");
  EXPECT_EQ(toHex(stereoSendArgument(true, true)), "020100");
  EXPECT_EQ(toHex(stereoSendArgument(false, false)), "010000");
  EXPECT_EQ(toHex(driveParamsArgument(-80, 5000, 301)), "02c4d0077d");
  EXPECT_EQ(toHex(driveParamsArgument(-20, 150, 100)), "02ec960032");
  EXPECT_EQ(toHex(driveListenArgument(7, true)), "010701");
  EXPECT_EQ(callInputChannel(-7), -1);
  EXPECT_EQ(callInputChannel(3), 3);
}

TEST(CallAudioPackets, SlotsAndSequenceOrder) {
  CallPeerSlots slots;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(slots.slotFor("p" + std::to_string(i)), i);
  EXPECT_FALSE(slots.slotFor("ninth").has_value());
  EXPECT_EQ(slots.slotFor("p3"), 3) << "a peer keeps its slot";
  EXPECT_EQ(slots.release("p2"), 2);
  EXPECT_EQ(slots.slotFor("ninth"), 2) << "the lowest free slot";

  PeerSequenceOrder order;
  const auto pass = [&](uint32_t seq) {
    std::string out;
    for (const Bytes& b : order.push(seq, Bytes{static_cast<uint8_t>(seq)})) out += std::to_string(b[0]) + " ";
    return out;
  };
  EXPECT_EQ(pass(10), "10 ");
  EXPECT_EQ(pass(12), "");
  EXPECT_EQ(pass(11), "11 12 ");
  EXPECT_EQ(pass(9), "") << "late frames are dropped";
  EXPECT_EQ(pass(15), "");
  EXPECT_EQ(pass(16), "");
  EXPECT_EQ(pass(18), "");
  EXPECT_EQ(pass(19), "15 16 ") << "a fourth held frame gives up on 13 and 14";
  EXPECT_EQ(pass(17), "17 18 19 ");
}

TEST(CallAudioPackets, OneTalkerGoesFrameByFrameSeveralAreBatched) {
  const Bytes a(40, 0xA1), b(50, 0xB2);
  CallPacketBatcher batcher(true);
  EXPECT_TRUE(batcher.add(0, a, 0.0, false).empty()) << "bridge not active";
  EXPECT_TRUE(batcher.add(8, a, 0.0, true).empty()) << "no such slot";
  EXPECT_TRUE(batcher.add(0, Bytes{1}, 0.0, true).empty());
  EXPECT_TRUE(batcher.add(0, Bytes(1276, 0), 0.0, true).empty());
  EXPECT_EQ(batcher.add(0, Bytes(1275, 0), 0.0, true).size(), 1u);

  const auto single = batcher.add(0, a, 20.0, true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], singlePacketFrame(0, a));

  EXPECT_TRUE(batcher.add(3, b, 60.0, true).empty()) << "a second talker within 100 ms: batched";
  EXPECT_TRUE(batcher.add(0, a, 61.0, true).empty());
  EXPECT_EQ(batcher.deadline(), 63.0);
  EXPECT_TRUE(batcher.poll(62.9).empty());
  const auto sent = batcher.poll(63.0);
  ASSERT_EQ(sent.size(), 1u);
  const auto multi = decodePayload(messageTypeId(MessageType::C2S_CallAudioPacketsMulti), parseFrame(sent[0])->payload);
  ASSERT_NE(multi, nullptr);
  const auto& entries = static_cast<const C2S_CallAudioPacketsMulti&>(*multi).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].slot, 3) << "slots in the order they became pending";
  EXPECT_EQ(readPacketBatch(entries[1].packets).size(), 1u);
  EXPECT_FALSE(batcher.deadline().has_value());

  // One slot pending goes out as a plain packets message; a large batch goes at once.
  EXPECT_TRUE(batcher.add(3, b, 70.0, true).empty());
  const auto one = batcher.poll(80.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][0], messageTypeId(MessageType::C2S_CallAudioPackets));
  std::vector<Frame> burst;
  for (int i = 0; i < 6 && burst.empty(); ++i) burst = batcher.add(3, Bytes(1275, 1), 90.0, true);
  EXPECT_EQ(burst.size(), 1u) << "flushed once the slot's batch passed 6000 bytes";

  // Releasing sends what is pending first.
  EXPECT_TRUE(batcher.add(0, a, 91.0, true).empty());
  const auto released = batcher.release(3);
  ASSERT_EQ(released.size(), 2u);
  const auto rel = C2S_CallAudioPackets::decode(parseFrame(released[1])->payload);
  ASSERT_NE(rel, nullptr);
  EXPECT_TRUE(rel->release);
  EXPECT_EQ(rel->slot, 3);

  CallPacketBatcher oldEngine(false);
  EXPECT_EQ(oldEngine.add(0, a, 0.0, true).size(), 1u);
  EXPECT_EQ(oldEngine.add(1, b, 1.0, true).size(), 1u) << "without batch support every packet goes alone";
}

}  // namespace
}  // namespace qm::protocol::testing
