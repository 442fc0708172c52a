#include <gtest/gtest.h>

#include <set>

#include "golden.h"

namespace qm::protocol::testing {
namespace {

TEST(MessageRegistry, HoldsThe244TypesWithTheirDirections) {
  const auto all = allMessageTypes();
  ASSERT_EQ(all.size(), 244u);
  int c2s = 0, s2c = 0, both = 0;
  std::set<uint32_t> ids;
  for (MessageType t : all) {
    ids.insert(messageTypeId(t));
    const std::string_view name = messageTypeName(t);
    EXPECT_EQ(messageTypeFromId(messageTypeId(t)), t);
    EXPECT_EQ(messageTypeFromName(name), t);
    switch (messageTypeDirection(t)) {
      case MessageDirection::c2s: ++c2s; EXPECT_TRUE(name.starts_with("C2S_")) << name; break;
      case MessageDirection::s2c: ++s2c; EXPECT_TRUE(name.starts_with("S2C_")) << name; break;
      case MessageDirection::both: ++both; EXPECT_EQ(name, "ProtocolVersion"); break;
    }
  }
  EXPECT_EQ(c2s, 164);
  EXPECT_EQ(s2c, 79);
  EXPECT_EQ(both, 1);

  std::set<uint32_t> unassigned;
  for (uint32_t id = 0; id < 256; ++id)
    if (!ids.count(id)) unassigned.insert(id);
  EXPECT_EQ(unassigned, (std::set<uint32_t>{18, 58, 59, 63, 64, 65, 66, 67, 68, 69, 88, 98}));
  for (uint32_t id : unassigned) EXPECT_FALSE(messageTypeFromId(id).has_value());
  EXPECT_FALSE(messageTypeFromId(256).has_value());

  // A few ids both sides must agree on.
  EXPECT_EQ(messageTypeId(MessageType::C2S_SetTrackGain), 27);
  EXPECT_EQ(messageTypeId(MessageType::S2C_DeviceList), 11);
  EXPECT_EQ(messageTypeId(MessageType::S2C_TransportSnapshot), 86);
  EXPECT_EQ(messageTypeId(MessageType::S2C_ParticipantsUpdate), 255);
  EXPECT_EQ(messageTypeId(MessageType::C2S_SetMidiProject), 52);
  EXPECT_EQ(messageTypeId(MessageType::S2C_MidiProject), 54);
  EXPECT_EQ(messageTypeId(MessageType::C2S_MidiLive), 55);
}

TEST(MessageRegistry, NamesAndTextForms) {
  EXPECT_EQ(messageTypeFromName("ProtocolVersion"), MessageType::ProtocolVersion);
  EXPECT_FALSE(messageTypeFromName("ProtocolVersionMsg").has_value()) << "the class name is not the type's";
  EXPECT_FALSE(messageTypeFromName("c2s_settrackgain").has_value());
  EXPECT_FALSE(messageTypeFromName("").has_value());
  EXPECT_EQ(toString(MessageType::C2S_SetTrackGain), "MessageType.C2S_SetTrackGain");
  EXPECT_EQ(toString(MessageDirection::both), "MessageDirection.both");
}

TEST(DecodeFrame, AcceptsOnlyAppBoundMessagesThatDecode) {
  // Unassigned id, engine-bound type (its decoder would accept the payload), handshake.
  EXPECT_EQ(decodeFrame(fromHex("1200000000")), nullptr);
  const Bytes gain = fromHex("1b08000000020000000000003f");
  EXPECT_EQ(decodeFrame(gain), nullptr);
  EXPECT_NE(decodePayload(27, parseFrame(gain)->payload), nullptr);
  const MessagePtr hello = decodeFrame(fromHex("000400000016000000"));
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->type(), MessageType::ProtocolVersion);
  EXPECT_EQ(static_cast<const ProtocolVersionMsg&>(*hello).version, 22u);
  // Length mismatch and a refused payload.
  EXPECT_EQ(decodeFrame(fromHex("000500000016000000")), nullptr);
  EXPECT_EQ(decodeFrame(fromHex("0003000000160000")), nullptr);
}

TEST(ProtocolMessage, EmptyMessagesAreOneSharedFiveByteFrame) {
  EXPECT_EQ(toHex(C2S_StopEngine::instance()->encode()), "0200000000");
  EXPECT_EQ(C2S_StopEngine::decode({}), C2S_StopEngine::instance());
  EXPECT_EQ(C2S_StopEngine::fromMap({{"anything", 1}}), C2S_StopEngine::instance());
  const Bytes one = {0};
  EXPECT_EQ(C2S_RequestFullState::decode(one), nullptr);
}

TEST(ProtocolMessage, ValueEqualityHashAndTextForm) {
  const auto device = [](std::vector<uint32_t> rates) {
    DeviceInfoDto d;
    d.name = "Built-in";
    d.inputChannels = 2;
    d.outputChannels = 2;
    d.sampleRates = std::move(rates);
    d.preferredSampleRate = 48000;
    return d;
  };
  S2C_DeviceList a, b, c;
  a.devices = {device({44100, 48000})};
  b.devices = {device({44100, 48000})};
  c.devices = {device({44100, 96000})};
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(static_cast<const ProtocolValue&>(a) == static_cast<const ProtocolValue&>(*C2S_StopEngine::instance()));

  C2S_SetTrackGain g;
  g.trackIndex = 2;
  g.value = 0.5;
  EXPECT_EQ(g.toString(), "C2S_SetTrackGain(trackIndex: 2, value: 0.5)");

  S2C_MeterUpdate m;
  m.trackPeakDbfs.assign(17, -6.0f);
  m.trackFillActive.assign(16, true);
  const std::string text = m.toString();
  EXPECT_NE(text.find("trackPeakDbfs: [17 items]"), std::string::npos) << text;
  EXPECT_NE(text.find("trackFillActive: [true, true"), std::string::npos) << text;
}

TEST(PayloadDecodeException, NamesTheTypeOrTheBareId) {
  EXPECT_STREQ(PayloadDecodeException(11, "boom").what(), "PayloadDecodeException(S2C_DeviceList): boom");
  EXPECT_STREQ(PayloadDecodeException(18, "boom").what(), "PayloadDecodeException(18): boom");
}

TEST(MessageRegistry, EveryTypeHasTheCodecItsDirectionNeeds) {
  for (MessageType t : allMessageTypes()) {
    const uint8_t id = messageTypeId(t);
    const std::string name(messageTypeName(t));
    EXPECT_NE(messageDecoder(id), nullptr) << name;
    EXPECT_NE(messageFactory(name), nullptr) << name;
    EXPECT_EQ(hasCommandEncoder(name), messageTypeDirection(t) != MessageDirection::s2c) << name;
  }
}

}  // namespace
}  // namespace qm::protocol::testing
