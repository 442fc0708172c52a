#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "golden.h"
#include "protocol/map_util.h"

namespace qm::protocol::testing {
namespace {

std::string encodeHex(std::string_view name, const FieldMap& fields) {
  const auto frame = encodeCommand(name, fields);
  return frame ? toHex(*frame) : "<nothing>";
}

std::string formatErrorOf(std::string_view name, const FieldMap& fields) {
  try {
    encodeCommand(name, fields);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "<no format error>";
}

TEST(EncodeCommand, EncodesEngineBoundTypesAndTheHandshakeOnly) {
  EXPECT_EQ(encodeHex("C2S_SetTrackGain", {{"trackIndex", 2}, {"value", 0.5}}), "1b08000000020000000000003f");
  EXPECT_EQ(encodeHex("ProtocolVersion", {{"version", 22}}), "000400000016000000");
  EXPECT_EQ(encodeHex("ProtocolVersionMsg", {{"version", 22}}), "<nothing>");
  EXPECT_EQ(encodeHex("S2C_TrackListSnapshot", {{"selectedIndex", 0}, {"armedIndex", 0}, {"tracks", ValueList{}}}),
            "<nothing>");
  EXPECT_EQ(encodeHex("C2S_NoSuchThing", {}), "<nothing>");
  EXPECT_EQ(encodeHex("C2S_StopEngine", {}), "0200000000");
  // Keys the message does not have are ignored.
  EXPECT_EQ(encodeHex("C2S_CrossfadeClips", {{"trackIndex", 0}, {"clipAId", 1}, {"clipBId", 2},
                                            {"overlapDuration", 0.5}, {"fadeType", "equal_power"}}),
            "701c000000" "00000000" "0100000000000000" "0200000000000000" "000000000000e03f");
}

TEST(EncodeCommand, ConvertsLooselyTypedValues) {
  const struct {
    Value value;
    const char* payloadHex;  // C2S_SetTrackHeight: trackIndex 1, heightPx <value>
  } cases[] = {
      {Value(12), "010000000c000000"},
      {Value("12"), "010000000c000000"},
      {Value(" -1 "), "01000000ffffffff"},
      {Value(12.9), "010000000c000000"},
      {Value(-3.7), "01000000fdffffff"},
      {Value(true), "0100000001000000"},
      {Value("18446744073709551617"), "0100000001000000"},  // low 64 bits of 2^64 + 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeHex("C2S_SetTrackHeight", {{"trackIndex", 1}, {"heightPx", c.value}}),
              std::string("2308000000") + c.payloadHex)
        << c.value.toString();
  }
  EXPECT_EQ(encodeHex("C2S_SetTrackMuted", {{"trackIndex", 0}, {"value", 0}}), "18050000000000000000");
  EXPECT_EQ(encodeHex("C2S_SetTrackMuted", {{"trackIndex", 0}, {"value", 2}}), "18050000000000000001");
  EXPECT_EQ(encodeHex("C2S_SetTimelinePlayhead", {{"value", "1.5"}}), "5308000000000000000000f83f");
  EXPECT_EQ(encodeHex("C2S_CallAudioBridge", {{"action", 2}, {"announcement", ValueList{1, 2, 300}}}),
            "b108000000020300000001022c");
  EXPECT_EQ(encodeHex("C2S_MoveClipToTrack", {{"trackIndex", 0}, {"clipId", "9007199254740993"},
                                             {"targetTrackIndex", 1}, {"newTimelineStart", 0}}),
            "6d1800000000000000010000000000200001000000" "0000000000000000");
}

TEST(EncodeCommand, FormatErrorsNameTheKeyOrTheValue) {
  const struct {
    const char* name;
    FieldMap fields;
    const char* error;
  } cases[] = {
      {"C2S_SetTrackHeight", {{"trackIndex", 1}}, "missing field \"heightPx\""},
      {"C2S_SetTrackHeight", {{"trackIndex", 1}, {"heightPx", nullptr}}, "missing field \"heightPx\""},
      {"C2S_SetTrackHeight", {{"trackIndex", 1}, {"heightPx", "abc"}}, "expected integer, got String: abc"},
      {"C2S_SetTrackHeight", {{"trackIndex", 1}, {"heightPx", "3.5"}}, "expected integer, got String: 3.5"},
      {"C2S_SetTrackMuted", {{"trackIndex", 0}, {"value", "true"}}, "expected bool, got String: true"},
      {"C2S_SetTrackName", {{"trackIndex", 0}, {"name", 5}}, "expected string, got int: 5"},
      {"C2S_SetTimelinePlayhead", {{"value", "soon"}}, "expected number, got String: soon"},
      {"C2S_SetTimelinePlayhead", {{"value", ValueList{1}}}, "expected number, got List: [1]"},
      {"C2S_CallAudioBridge", {{"action", 1}, {"announcement", "0102"}}, "expected byte list, got String"},
      {"C2S_CallAudioPacketsMulti", {{"entries", 3}}, "expected list for \"entries\", got int"},
      {"C2S_CallAudioPacketsMulti", {{"entries", ValueList{7}}}, "expected map, got int"},
      {"C2S_CallAudioPacketsMulti", {{"entries", ValueList{FieldMap{{"slot", 1}}}}}, "missing field \"packets\""},
      {"C2S_SetAudioTitle", {{"title", std::string(70000, 'x')}}, "text field title exceeds 65535 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatErrorOf(c.name, c.fields), c.error) << c.name;
}

TEST(EncodeCommand, OtherFailuresAreNotFormatErrors) {
  EXPECT_THROW(encodeCommand("C2S_SetTrackHeight", {{"trackIndex", 1}, {"heightPx", std::nan("")}}),
               std::invalid_argument);
  EXPECT_THROW(encodeCommand("C2S_SetTrackHeight",
                             {{"trackIndex", 1}, {"heightPx", std::numeric_limits<double>::infinity()}}),
               std::invalid_argument);
  EXPECT_THROW(encodeCommand("C2S_CallAudioBridge", {{"action", 2}, {"announcement", ValueList{1, "x"}}}),
               std::invalid_argument);
}

TEST(MapDefaults, AbsentAndNullTakeTheDefault) {
  EXPECT_EQ(encodeHex("C2S_AddTrack", {{"name", "A"}}), "14070000000100" "41ffffffff");
  EXPECT_EQ(encodeHex("C2S_AddTrack", {{"name", "A"}, {"insertPosition", nullptr}}), "14070000000100" "41ffffffff");
  EXPECT_EQ(encodeHex("C2S_SetTrackInputSource", {{"trackIndex", 1}, {"source", 0x82}}),
            "da0900000001000000" "82" "00000000");

  const auto track = TrackInfoDto::fromMap({{"id", 5}, {"name", "Vox"}, {"armed", false}, {"muted", false},
                                            {"soloed", false}, {"monitoring", false}, {"gainLinear", 1.0},
                                            {"pan", 0.0}, {"clipCount", 0}, {"fxSlotCount", 0}});
  EXPECT_EQ(track.heightPx, 156u);
  EXPECT_EQ(track.busIndex, 0u);
  EXPECT_EQ(track.order, 0u);
  EXPECT_EQ(track.inputSource, 0u);
  EXPECT_EQ(track.inputChannelIndex, 0u);
  EXPECT_TRUE(track.supportsMicArm);

  const auto bus = BusInfoDto::fromMap({{"id", 1}, {"name", "FX"}, {"fxSlotCount", 2}});
  EXPECT_EQ(bus.gainLinear, 1.0);
  EXPECT_EQ(bus.pan, 0.0);
  EXPECT_FALSE(bus.muted);
  EXPECT_FALSE(bus.monitoring);
  EXPECT_EQ(bus.peakDbfs, -100.0);

  const auto project = ProjectSummary::fromMap({{"name", "song"}, {"durationSeconds", 3}, {"trackCount", 2}});
  EXPECT_TRUE(project.hasSaved);
  EXPECT_FALSE(project.hasRecovery);
  EXPECT_FALSE(project.isDirectory);
  EXPECT_EQ(project.modifiedAt, 0.0);

  const FieldMap meters = {{"inputPeakDbfs", -1}, {"outputPeakDbfs", -1}, {"sttPeakDbfs", -1},
                           {"momentaryLufs", -1}, {"integratedLufs", -1}, {"truePeakDbfs", -1}};
  const auto m = S2C_MeterUpdate::fromMap(meters);
  EXPECT_TRUE(m->trackPeakDbfs.empty());
  EXPECT_TRUE(m->trackFillActive.empty());
  FieldMap noInput = meters;
  noInput.set("inputPeakDbfs", nullptr);
  EXPECT_THROW(S2C_MeterUpdate::fromMap(noInput), FormatError);

  EXPECT_TRUE(S2C_ProjectList::fromMap({{"names", ValueList{"a"}}})->summaries.empty());
  EXPECT_THROW(S2C_ProjectList::fromMap({}), FormatError);
}

TEST(FieldMap, EqualityIgnoresKeyOrder) {
  const FieldMap a = {{"trackIndex", 2}, {"value", 0.5}};
  const FieldMap b = {{"value", 0.5}, {"trackIndex", 2.0}};
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == FieldMap({{"trackIndex", 2}}));
  EXPECT_EQ(a.toString(), "{trackIndex: 2, value: 0.5}");
}

}  // namespace
}  // namespace qm::protocol::testing
