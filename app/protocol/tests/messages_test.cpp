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

}  // namespace
}  // namespace qm::protocol::testing
