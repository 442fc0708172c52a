// Decode limits, optional tails and map rules of the effect, plug-in, preset, voice,
// transcript, room, livestream, lean, participant, ambience and simulation messages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "golden.h"
#include "protocol/helpers.h"
#include "protocol/map_util.h"
#include "protocol/voice.h"

namespace qm::protocol::testing {
namespace {

template <class M>
Bytes payloadOf(const M& m) {
  const Frame f = m.encode();
  return Bytes(f.begin() + 5, f.end());
}

template <class M>
bool decodes(const M& m) {
  return M::decode(payloadOf(m)) != nullptr;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EffectMessages, ChainSnapshotAndSlotDefaults) {
  EXPECT_EQ(payloadOf(S2C_FxChainSnapshot()).size(), 9u);
  EXPECT_EQ(S2C_FxChainSnapshot::decode(fromHex("000000000001000000" "00")), nullptr) << "a slot needs 16 bytes";
  const FxSlotDto slot = FxSlotDto::fromMap({{"name", "EQ"}, {"enabled", true}, {"latencySamples", 0}});
  EXPECT_EQ(slot.presetName, "");
  EXPECT_FALSE(slot.presetModified);
  EXPECT_EQ(slot.vst3Path, "");
  EXPECT_TRUE(slot.state.empty());
  EXPECT_EQ(slot.toMap().find("state")->kind(), Value::Kind::Bytes);
  EXPECT_EQ(C2S_ToggleBypassAll::decode(Bytes{0}), nullptr);
}

TEST(PluginMessages, CatalogDiagnosticsAreAnOptionalTail) {
  const auto bare = S2C_PluginCatalog::decode(fromHex("00000000"));
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->diagnostics.has_value());
  EXPECT_EQ(payloadOf(*bare).size(), 4u) << "written only when present";
  const auto withEmpty = S2C_PluginCatalog::decode(fromHex("00000000" "0000"));
  ASSERT_NE(withEmpty, nullptr);
  EXPECT_EQ(withEmpty->diagnostics, "");
  EXPECT_EQ(S2C_PluginCatalog::decode(fromHex("00000000" "00")), nullptr);
  EXPECT_FALSE(bare->toMap().find("diagnostics"));

  C2S_SetPluginScanFolders folders;
  folders.folders.assign(16, "/usr/lib/vst3");
  EXPECT_TRUE(decodes(folders));
  folders.folders.resize(17);
  EXPECT_FALSE(decodes(folders));
  C2S_SetPluginBlocklist block;
  block.paths.assign(257, "x");
  EXPECT_FALSE(decodes(block));
}

TEST(PluginMessages, ProblemPluginsFromDiagnostics) {
  const auto problems = parsePluginProblems(
      "scan started\r\n"
      "Problem plug-in: C:/vst/Bad.vst3\\ | timed out during scan\n"
      "Problem plug-in: C:/vst/Bad.vst3 | crashed\n"
      "Problem plug-in:  | nothing\n"
      "[w] Problem plug-in: /usr/lib/vst3/Odd.vst3\n");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].path, "C:/vst/Bad.vst3\\");
  EXPECT_EQ(problems[0].reason, "timed out during scan");
  EXPECT_EQ(problems[1].path, "/usr/lib/vst3/Odd.vst3");
  EXPECT_EQ(problems[1].reason, "");

  const auto shown = visiblePluginProblems({{"/a", "crashed"}, {"/b", "Timed Out"}, {"/c", "x"}}, {"/c"});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].path, "/b");
}

TEST(PresetMessages, BarNamesLimitsAndOverwriteDefault) {
  EXPECT_EQ(editorPresetBarNames({}, ""), std::vector<std::string>{"Default"});
  EXPECT_EQ(editorPresetBarNames({"default", "Warm"}, "Bright"),
            (std::vector<std::string>{"Default", "Warm", "Bright"}));
  EXPECT_EQ(editorPresetBarNames({"Warm"}, "Warm"), (std::vector<std::string>{"Default", "Warm"}));

  C2S_SetEditorPresetBar bar;
  bar.names.assign(512, "p");
  EXPECT_TRUE(decodes(bar));
  bar.names.resize(513);
  EXPECT_FALSE(decodes(bar));
  EXPECT_FALSE(C2S_SavePreset::fromMap({{"trackIndex", 0}, {"slotIndex", 0}, {"presetName", "A"}})->overwrite);
}

TEST(VoiceMessages, TelemetryLimitAndEmptyMasterVoice) {
  S2C_VoiceFxTelemetry t;
  t.values.assign(96, 0.5f);
  EXPECT_TRUE(decodes(t));
  t.values.resize(97);
  EXPECT_FALSE(decodes(t));
  const Bytes empty = payloadOf(S2C_MasterVoiceSnapshot());
  EXPECT_EQ(empty.size(), 13u);
  EXPECT_NE(S2C_MasterVoiceSnapshot::decode(empty), nullptr);
}

TEST(VoiceMessages, TelemetryReadingsAndNetworkHint) {
  std::vector<float> values(75, 0.0f);
  values[2] = 0.5f;   // loud
  values[8] = 2.0f;   // voiced
  values[21] = 1.6f;  // tier
  values[23] = 1.0f;  // calibrated
  values[25] = -50.0f;
  values[26] = -10.0f;
  const VoiceTelemetryView live(values);
  EXPECT_TRUE(live.live());
  EXPECT_TRUE(live.voiced());
  EXPECT_EQ(live.activeTier(), 2);
  EXPECT_DOUBLE_EQ(live.levelDb(), -30.0);

  values[23] = 0.0f;
  EXPECT_DOUBLE_EQ(VoiceTelemetryView(values).levelDb(), -33.0) << "-60 to -6 before calibration";
  values[2] = 0.0f;
  values[8] = 0.5f;
  EXPECT_DOUBLE_EQ(VoiceTelemetryView(values).levelDb(), -90.0) << "unvoiced and quiet";

  std::vector<float> short40(40, 0.7f);
  const VoiceTelemetryView notLive(short40);
  EXPECT_FALSE(notLive.live());
  EXPECT_DOUBLE_EQ(notLive.levelDb(), -90.0);
  EXPECT_EQ(notLive.slot(58), 0.0);

  const auto mobile = voiceNetworkInputFor(VoiceLinkChoice::mobile);
  EXPECT_EQ(mobile.linkClass, 2);
  EXPECT_TRUE(mobile.expensive);
  EXPECT_EQ(voiceNetworkInputFor(VoiceLinkChoice::automatic).linkClass, 1);
  EXPECT_FALSE(voiceNetworkInputFor(VoiceLinkChoice::wired).expensive);
}

TEST(TranscriptMessages, RecordSizes) {
  EXPECT_EQ(payloadOf(S2C_LiveSegmentPreview()).size(), 20u);
  S2C_LiveTranscriptWords words;
  words.trackIndex = 0xFFFFFFFF;
  words.words.resize(1);
  Bytes p = payloadOf(words);
  EXPECT_EQ(p.size(), 16u + 22) << "a word with empty text is 22 bytes";
  p[12] = 2;
  EXPECT_EQ(S2C_LiveTranscriptWords::decode(p), nullptr);
}

TEST(RoomMessages, OptionalTailsAndListLimits) {
  const auto plain = S2C_RoomBlockList::decode(fromHex("00000000"));
  const auto flagged = S2C_RoomBlockList::decode(fromHex("00000000" "00"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(flagged, nullptr);
  EXPECT_FALSE(plain->authoritative.has_value());
  EXPECT_EQ(flagged->authoritative, false);
  EXPECT_EQ(payloadOf(*plain).size(), 4u);
  EXPECT_EQ(payloadOf(*flagged).size(), 5u);

  const auto noToken = C2S_SetServerSessionToken::decode({});
  ASSERT_NE(noToken, nullptr);
  EXPECT_EQ(noToken->token, "");
  EXPECT_EQ(noToken->expiresAtMs, 0u);
  const auto tokenOnly = C2S_SetServerSessionToken::decode(fromHex("0200" "6869"));
  ASSERT_NE(tokenOnly, nullptr);
  EXPECT_EQ(tokenOnly->token, "hi");
  EXPECT_EQ(C2S_SetServerSessionToken::fromMap({})->expiresAtMs, 0u);

  S2C_RoomRoster roster;
  roster.peers.resize(256);
  EXPECT_TRUE(decodes(roster));
  roster.peers.resize(257);
  EXPECT_FALSE(decodes(roster));
  C2S_RoomBlocked blocked;
  blocked.ids.assign(5000, "p");
  EXPECT_TRUE(decodes(blocked));
  blocked.ids.push_back("q");
  EXPECT_FALSE(decodes(blocked));

  const auto state = S2C_RoomSignalState::fromMap({{"connected", true}, {"participantId", "p"}, {"adult", false}});
  EXPECT_EQ(state->roomName, "");
  EXPECT_FALSE(state->isPrivate);

  EXPECT_EQ(roomRoleName(3), "performer");
  EXPECT_EQ(roomRoleName(7), "");
  EXPECT_EQ(roomTransportName(1), "relay");
  EXPECT_EQ(roomTransportName(2), "mesh");
  EXPECT_EQ(toyKindName(6), "TOY_BALL");
  EXPECT_EQ(toyRejectReasonName(11), "not_host");
  EXPECT_EQ(toyRejectReasonName(12), "rejected");
}

TEST(LivestreamMessages, ShareHashFormatAndRecordingPreferences) {
  C2S_SetLiveRoomOptions options;
  const auto absent = C2S_SetLiveRoomOptions::decode(payloadOf(options));
  ASSERT_NE(absent, nullptr);
  EXPECT_FALSE(absent->shareHash.has_value());
  const auto empty = C2S_SetLiveRoomOptions::decode(cat(payloadOf(options), {0, 0}));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->shareHash, "");

  S2C_LivestreamSettings settings;
  EXPECT_EQ(settings.audioFormat, "opus");
  EXPECT_TRUE(decodes(settings));
  settings.audioFormat = "pcmFloat32";
  EXPECT_TRUE(decodes(settings));
  settings.audioFormat = "OPUS";
  EXPECT_FALSE(decodes(settings));

  S2C_RecordingPreferences prefs;
  prefs.values = {1000, 5000, 30, 40, 3, 2, 3, 5000};
  EXPECT_EQ(S2C_RecordingPreferences::decode(payloadOf(prefs))->values, prefs.values);
  prefs.values.pop_back();
  EXPECT_FALSE(decodes(prefs)) << "seven values";
  prefs.values = {1, 2, 3, 4, 5, 6, 7, std::nan("")};
  EXPECT_FALSE(decodes(prefs));
  prefs.values.back() = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(decodes(prefs));
  prefs.values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(decodes(prefs)) << "72 bytes";
  EXPECT_EQ(C2S_SetRecordingPreferences::fromMap({{"values", ValueList{1, 2.5}}})->values,
            (std::vector<double>{1.0, 2.5}));
  try {
    C2S_SetRecordingPreferences::fromMap({{"values", 3}});
    FAIL() << "a number is not a list";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "missing field \"values\"");
  }

  C2S_LiveSessionArchive archive;
  archive.requestId = 1;
  archive.json = R"({"action":"activate","id":"s1"})";
  const Bytes p = payloadOf(archive);
  EXPECT_EQ(p.size(), 4u + 4 + archive.json.size()) << "the text travels as a blob";
  EXPECT_EQ(C2S_LiveSessionArchive::decode(p)->json, archive.json);
}

TEST(LeanMessages, PeerListAndStunLimits) {
  S2C_LeanState state;
  EXPECT_TRUE(decodes(state));
  state.peers.resize(1);
  EXPECT_EQ(payloadOf(state).size(), payloadOf(S2C_LeanState()).size() + 93) << "a peer with empty texts";
  state.peers.resize(65);
  EXPECT_FALSE(decodes(state));
  C2S_SetLeanTransport lean;
  lean.stunServers.assign(8, "192.0.2.1:3478");
  EXPECT_TRUE(decodes(lean));
  lean.stunServers.push_back("192.0.2.2:3478");
  EXPECT_FALSE(decodes(lean));
  EXPECT_EQ(C2S_RequestLeanState::decode(Bytes{0}), nullptr);
}

TEST(ParticipantMessages, EngineMessagesIgnoreTrailingBytes) {
  S2C_ParticipantsUpdate update;
  update.participants.resize(1);
  const Bytes p = payloadOf(update);
  EXPECT_EQ(p.size(), 4u + 20);
  EXPECT_TRUE(*S2C_ParticipantsUpdate::decode(cat(p, {1, 2, 3})) == update);
  EXPECT_EQ(S2C_ParticipantsUpdate::decode(Bytes(p.begin(), p.end() - 1)), nullptr);
  S2C_ParticipantSnapshotResult snap;
  snap.success = true;
  snap.message = "snapshot-url:https://example.invalid/a.wav";
  EXPECT_TRUE(*S2C_ParticipantSnapshotResult::decode(cat(payloadOf(snap), {9})) == snap);
  EXPECT_EQ(snapshotUrl(snap.message), "https://example.invalid/a.wav");
  EXPECT_FALSE(snapshotUrl("snapshot received").has_value());

  C2S_SetParticipantVolume volume;
  EXPECT_EQ(C2S_SetParticipantVolume::decode(cat(payloadOf(volume), {0})), nullptr);
}

TEST(AmbienceMessages, MapFormsAndEntryLimit) {
  EXPECT_EQ(C2S_SelectAmbience::fromMap({{"name", "rain"}})->label, "rain");
  EXPECT_EQ(C2S_SelectAmbience::fromMap({{"name", "rain"}, {"label", nullptr}})->label, "rain");

  const auto legacy = S2C_AmbienceState::fromMap(
      {{"trackIndex", 3}, {"selected", "a"}, {"names", ValueList{"a", "b"}}, {"labels", FieldMap{{"a", "Alpha"}}}});
  ASSERT_EQ(legacy->entries.size(), 2u);
  EXPECT_EQ(legacy->entries[0].label, "Alpha");
  EXPECT_EQ(legacy->entries[1].label, "b");
  const auto both = S2C_AmbienceState::fromMap(
      {{"trackIndex", 3},
       {"selected", "a"},
       {"entries", ValueList{FieldMap{{"name", "z"}, {"label", "Zed"}}}},
       {"names", ValueList{"a", "b"}}});
  ASSERT_EQ(both->entries.size(), 1u);
  EXPECT_EQ(both->entries[0].name, "z");

  S2C_AmbienceState state;
  state.entries.resize(10000);
  EXPECT_TRUE(decodes(state));
  state.entries.resize(10001);
  EXPECT_FALSE(decodes(state));
}

}  // namespace
}  // namespace qm::protocol::testing
