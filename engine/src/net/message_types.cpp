#include "net/message_types.h"

#include <array>

namespace daw::wire {
namespace {

constexpr std::uint8_t kCallGuarded = 1;
constexpr std::uint8_t kLocalOnly = 2;

struct Entry {
    std::string_view name;
    InboundPayload inbound;
    std::uint8_t access = 0;
};

constexpr std::array<Entry, 256> makeTable() {
    std::array<Entry, 256> t{};
    for (auto& e : t) e = {{}, InboundPayload::NoHandler, 0};
    t[0] = {"ProtocolVersionMsg", InboundPayload::Decoded};
    t[1] = {"C2S_StartEngine", InboundPayload::Decoded};
    t[2] = {"C2S_StopEngine", InboundPayload::NotRead};
    t[3] = {"S2C_EngineStateChanged", InboundPayload::NoHandler};
    t[4] = {"C2S_RequestFullState", InboundPayload::NotRead};
    t[5] = {"C2S_FoleyProgramAssetBegin", InboundPayload::Decoded};
    t[6] = {"C2S_FoleyProgramAssetChunk", InboundPayload::Decoded};
    t[7] = {"S2C_FoleyProgramAssetResult", InboundPayload::NoHandler};
    t[8] = {"C2S_FoleyProgramControl", InboundPayload::Decoded};
    t[9] = {"S2C_FoleyProgramStatus", InboundPayload::NoHandler};
    t[10] = {"C2S_RequestDeviceList", InboundPayload::NotRead};
    t[11] = {"S2C_DeviceList", InboundPayload::NoHandler};
    t[12] = {"C2S_RequestNetworkInfo", InboundPayload::MustBeEmpty};
    t[13] = {"S2C_NetworkInfo", InboundPayload::NoHandler};
    t[14] = {"C2S_FoleyWorkflowRequest", InboundPayload::Decoded};
    t[15] = {"S2C_FoleyWorkflowRequest", InboundPayload::NoHandler};
    t[16] = {"C2S_FoleyWorkflowResult", InboundPayload::Decoded};
    t[17] = {"S2C_FoleyWorkflowResult", InboundPayload::NoHandler};
    t[19] = {"C2S_SetPluginScanTimeout", InboundPayload::Decoded};
    t[20] = {"C2S_AddTrack", InboundPayload::Decoded};
    t[21] = {"C2S_DeleteTrack", InboundPayload::Decoded};
    t[22] = {"C2S_SelectTrack", InboundPayload::Decoded};
    t[23] = {"C2S_ArmTrack", InboundPayload::Decoded};
    t[24] = {"C2S_SetTrackMuted", InboundPayload::Decoded};
    t[25] = {"C2S_SetTrackSoloed", InboundPayload::Decoded};
    t[26] = {"C2S_SetTrackMonitoring", InboundPayload::Decoded};
    t[27] = {"C2S_SetTrackGain", InboundPayload::Decoded};
    t[28] = {"C2S_SetTrackPan", InboundPayload::Decoded};
    t[29] = {"S2C_TrackListSnapshot", InboundPayload::NoHandler};
    t[30] = {"C2S_ReorderTrack", InboundPayload::Decoded};
    t[31] = {"C2S_AddBus", InboundPayload::Decoded};
    t[32] = {"C2S_SetTrackBus", InboundPayload::Decoded};
    t[33] = {"S2C_BusList", InboundPayload::NoHandler};
    t[34] = {"C2S_SetTrackName", InboundPayload::Decoded};
    t[35] = {"C2S_SetTrackHeight", InboundPayload::Decoded};
    t[36] = {"C2S_ReorderRow", InboundPayload::Decoded};
    t[37] = {"C2S_FoleySourceTakeStart", InboundPayload::Decoded, kCallGuarded};
    t[38] = {"C2S_FoleySourceTakeControl", InboundPayload::Decoded};
    t[39] = {"S2C_FoleySourceTakeResult", InboundPayload::NoHandler};
    t[40] = {"C2S_LoadVst3", InboundPayload::Decoded, kLocalOnly};
    t[41] = {"C2S_RemoveSlot", InboundPayload::Decoded};
    t[42] = {"C2S_MoveSlotUp", InboundPayload::Decoded};
    t[43] = {"C2S_MoveSlotDown", InboundPayload::Decoded};
    t[44] = {"C2S_ToggleSlotEnabled", InboundPayload::Decoded};
    t[45] = {"C2S_ToggleBypassAll", InboundPayload::NotRead};
    t[46] = {"S2C_FxChainSnapshot", InboundPayload::NoHandler};
    t[47] = {"S2C_FxLoadResult", InboundPayload::NoHandler};
    t[48] = {"C2S_ToggleFillGaps", InboundPayload::NotRead, kCallGuarded};
    t[49] = {"C2S_ToggleFxEditMode", InboundPayload::NotRead};
    t[50] = {"C2S_SetInputGainDb", InboundPayload::Decoded};
    t[51] = {"C2S_VoiceFxCommand", InboundPayload::Decoded};
    t[52] = {"C2S_SetMidiProject", InboundPayload::Decoded, kLocalOnly};
    t[53] = {"C2S_RequestMidiProject", InboundPayload::MustBeEmpty};
    t[54] = {"S2C_MidiProject", InboundPayload::NoHandler};
    t[55] = {"C2S_MidiLive", InboundPayload::Decoded};
    t[56] = {"S2C_VoiceFxTelemetry", InboundPayload::NoHandler};
    t[57] = {"S2C_VoiceFxReport", InboundPayload::NoHandler};
    t[60] = {"S2C_MeterUpdate", InboundPayload::NoHandler};
    t[61] = {"S2C_WaveformPeak", InboundPayload::NoHandler};
    t[62] = {"S2C_AudioBufferPeaks", InboundPayload::NoHandler};
    t[70] = {"C2S_SetAudioTitle", InboundPayload::Decoded};
    t[71] = {"C2S_ResetSession", InboundPayload::NotRead};
    t[72] = {"C2S_StartRecording", InboundPayload::NotRead, kCallGuarded};
    t[73] = {"C2S_StopRecording", InboundPayload::NotRead};
    t[74] = {"C2S_GoodTake", InboundPayload::NotRead};
    t[75] = {"C2S_BadTakeDown", InboundPayload::NotRead};
    t[76] = {"C2S_BadTakeUp", InboundPayload::NotRead};
    t[77] = {"C2S_Undo", InboundPayload::NotRead};
    t[78] = {"C2S_GotoEndAndRecord", InboundPayload::NotRead, kCallGuarded};
    t[79] = {"C2S_RoomLaneOpen", InboundPayload::MustBeEmpty};
    t[80] = {"C2S_RoomLaneClose", InboundPayload::MustBeEmpty};
    t[81] = {"C2S_RoomLaneSend", InboundPayload::Decoded};
    t[82] = {"C2S_SetTimelinePlaying", InboundPayload::Decoded};
    t[83] = {"C2S_SetTimelinePlayhead", InboundPayload::Decoded};
    t[84] = {"S2C_StartRecordingResult", InboundPayload::NoHandler};
    t[85] = {"S2C_UndoResult", InboundPayload::NoHandler};
    t[86] = {"S2C_TransportSnapshot", InboundPayload::NoHandler};
    t[87] = {"S2C_TakeListSnapshot", InboundPayload::NoHandler};
    t[89] = {"C2S_ClearAudioDropouts", InboundPayload::NotRead};
    t[90] = {"C2S_RequestProjectList", InboundPayload::NotRead};
    t[91] = {"C2S_LoadProject", InboundPayload::Decoded};
    t[92] = {"C2S_SaveProjectAs", InboundPayload::Decoded};
    t[93] = {"S2C_ProjectList", InboundPayload::NoHandler};
    t[94] = {"S2C_ProjectOpResult", InboundPayload::NoHandler};
    t[95] = {"C2S_ExportAudio", InboundPayload::Decoded};
    t[96] = {"S2C_ExportResult", InboundPayload::NoHandler};
    t[97] = {"C2S_DeleteProject", InboundPayload::Decoded};
    t[99] = {"C2S_SetPluginBlocklist", InboundPayload::Decoded, kLocalOnly};
    t[100] = {"C2S_RequestClipList", InboundPayload::Decoded};
    t[101] = {"S2C_ClipListSnapshot", InboundPayload::NoHandler};
    t[102] = {"C2S_SplitClipAt", InboundPayload::Decoded};
    t[103] = {"C2S_MoveClip", InboundPayload::Decoded};
    t[104] = {"C2S_TrimClipLeft", InboundPayload::Decoded};
    t[105] = {"C2S_TrimClipRight", InboundPayload::Decoded};
    t[106] = {"C2S_DeleteClip", InboundPayload::Decoded};
    t[107] = {"C2S_DeleteTimeRange", InboundPayload::Decoded};
    t[108] = {"C2S_SlipClip", InboundPayload::Decoded};
    t[109] = {"C2S_MoveClipToTrack", InboundPayload::Decoded};
    t[110] = {"C2S_SetClipVolume", InboundPayload::Decoded};
    t[111] = {"C2S_ApplyClipFade", InboundPayload::Decoded};
    t[112] = {"C2S_CrossfadeClips", InboundPayload::Decoded};
    t[113] = {"C2S_JoinClipsAt", InboundPayload::Decoded};
    t[114] = {"C2S_SetPluginScanFolders", InboundPayload::Decoded, kLocalOnly};
    t[115] = {"C2S_SetEditorPresetBar", InboundPayload::Decoded};
    t[116] = {"S2C_EditorPresetAction", InboundPayload::NoHandler};
    t[117] = {"C2S_TestLivestream", InboundPayload::NotRead, kCallGuarded};
    t[118] = {"S2C_LivestreamTestResult", InboundPayload::NoHandler};
    t[119] = {"C2S_SetLiveRoomOptions", InboundPayload::Decoded};
    t[120] = {"C2S_ImportAudioFile", InboundPayload::Decoded};
    t[121] = {"S2C_ImportAudioResult", InboundPayload::NoHandler};
    t[122] = {"C2S_RequestAudioBufferPeaks", InboundPayload::Decoded};
    t[123] = {"S2C_Error", InboundPayload::NoHandler};
    t[124] = {"C2S_UploadAudioChunk", InboundPayload::Decoded};
    t[125] = {"S2C_UploadAudioResult", InboundPayload::NoHandler};
    t[126] = {"C2S_SendRoomToy", InboundPayload::Decoded};
    t[127] = {"S2C_RoomToy", InboundPayload::NoHandler};
    t[128] = {"S2C_RoomSignalState", InboundPayload::NoHandler};
    t[129] = {"C2S_RoomRecording", InboundPayload::Decoded};
    t[130] = {"S2C_RoomRecordingState", InboundPayload::NoHandler};
    t[131] = {"S2C_RoomRecordingRejected", InboundPayload::NoHandler};
    t[132] = {"C2S_CancelExport", InboundPayload::Decoded};
    t[133] = {"S2C_ExportProgress", InboundPayload::NoHandler};
    t[134] = {"S2C_ExportList", InboundPayload::NoHandler};
    t[135] = {"C2S_RoomBlocked", InboundPayload::Decoded};
    t[136] = {"S2C_RoomBlockList", InboundPayload::NoHandler};
    t[137] = {"S2C_RoomRoster", InboundPayload::NoHandler};
    t[138] = {"S2C_RoomToyRejected", InboundPayload::NoHandler};
    t[139] = {"C2S_RoomRename", InboundPayload::Decoded};
    t[140] = {"C2S_ScanPlugins", InboundPayload::NotRead, kLocalOnly};
    t[141] = {"S2C_PluginCatalog", InboundPayload::NoHandler};
    t[142] = {"C2S_RoomAdminDsp", InboundPayload::Decoded};
    t[143] = {"C2S_RoomAdminUnpublish", InboundPayload::Decoded};
    t[144] = {"S2C_RoomDspOverride", InboundPayload::NoHandler};
    t[145] = {"S2C_RoomForceUnpublished", InboundPayload::NoHandler};
    t[146] = {"C2S_SetLiveArchive", InboundPayload::Decoded};
    t[147] = {"C2S_SetServerSessionToken", InboundPayload::Decoded};
    t[148] = {"S2C_SessionTokenNeeded", InboundPayload::NoHandler};
    t[149] = {"C2S_Sim3dCommand", InboundPayload::Decoded};
    t[150] = {"C2S_OpenPluginEditor", InboundPayload::Decoded};
    t[151] = {"C2S_ClosePluginEditor", InboundPayload::Decoded};
    t[152] = {"S2C_PluginEditorState", InboundPayload::NoHandler};
    t[153] = {"C2S_DeletePreset", InboundPayload::Decoded};
    t[154] = {"C2S_Sim3dEnable", InboundPayload::Decoded, kLocalOnly};
    t[155] = {"C2S_RequestPresetList", InboundPayload::Decoded};
    t[156] = {"S2C_PresetList", InboundPayload::NoHandler};
    t[157] = {"C2S_ApplyPreset", InboundPayload::Decoded};
    t[158] = {"C2S_SavePreset", InboundPayload::Decoded};
    t[159] = {"S2C_PresetOpResult", InboundPayload::NoHandler};
    t[160] = {"C2S_SetPanAutomationPoint", InboundPayload::Decoded};
    t[161] = {"C2S_RemovePanAutomationPoint", InboundPayload::Decoded};
    t[162] = {"C2S_ClearPanAutomation", InboundPayload::Decoded};
    t[163] = {"S2C_PanAutomationSnapshot", InboundPayload::NoHandler};
    t[164] = {"C2S_SetClipVolumeEnvelopePoint", InboundPayload::Decoded};
    t[165] = {"C2S_RemoveClipVolumeEnvelopePoint", InboundPayload::Decoded};
    t[166] = {"S2C_ClipVolumeEnvelopeSnapshot", InboundPayload::NoHandler};
    t[167] = {"C2S_SetClipPanEnvelopePoint", InboundPayload::Decoded};
    t[168] = {"C2S_RemoveClipPanEnvelopePoint", InboundPayload::Decoded};
    t[169] = {"S2C_ClipPanEnvelopeSnapshot", InboundPayload::NoHandler};
    t[170] = {"C2S_StartLivestream", InboundPayload::NotRead, kCallGuarded};
    t[171] = {"C2S_StopLivestream", InboundPayload::NotRead};
    t[172] = {"S2C_LivestreamStateChanged", InboundPayload::NoHandler};
    t[173] = {"C2S_RequestPluginState", InboundPayload::Decoded};
    t[174] = {"S2C_PluginStateSnapshot", InboundPayload::NoHandler};
    t[175] = {"C2S_RestorePluginState", InboundPayload::Decoded};
    t[176] = {"C2S_RestoreFxSlot", InboundPayload::Decoded, kLocalOnly};
    t[177] = {"C2S_CallAudioBridge", InboundPayload::Decoded};
    t[178] = {"S2C_CallAudioBridgeState", InboundPayload::NoHandler};
    t[179] = {"C2S_CallAudioPackets", InboundPayload::Decoded};
    t[180] = {"C2S_ScanFoleySampleRoot", InboundPayload::Decoded};
    t[181] = {"S2C_FoleySampleIndex", InboundPayload::NoHandler};
    t[182] = {"C2S_SetFoleyPadConfig", InboundPayload::Decoded};
    t[183] = {"C2S_TriggerFoleyPad", InboundPayload::Decoded};
    t[184] = {"S2C_FoleyPadVisualEvent", InboundPayload::NoHandler};
    t[185] = {"C2S_RequestFoleyPresetList", InboundPayload::MustBeEmpty};
    t[186] = {"S2C_FoleyPresetList", InboundPayload::NoHandler};
    t[187] = {"C2S_ApplyFoleyPreset", InboundPayload::Decoded};
    t[188] = {"C2S_SaveFoleyPreset", InboundPayload::Decoded};
    t[189] = {"S2C_FoleyPresetOpResult", InboundPayload::NoHandler};
    t[190] = {"S2C_FoleyBankSnapshot", InboundPayload::NoHandler};
    t[191] = {"C2S_SetVolumeAutomationPoint", InboundPayload::Decoded};
    t[192] = {"C2S_RemoveVolumeAutomationPoint", InboundPayload::Decoded};
    t[193] = {"C2S_ClearVolumeAutomation", InboundPayload::Decoded};
    t[194] = {"S2C_VolumeAutomationSnapshot", InboundPayload::NoHandler};
    t[195] = {"C2S_ClearTrackClipPanEnvelopes", InboundPayload::Decoded};
    t[196] = {"C2S_AddFoleyPad", InboundPayload::MustBeEmpty};
    t[197] = {"C2S_RemoveFoleyPad", InboundPayload::Decoded};
    t[198] = {"S2C_LiveSegmentPreview", InboundPayload::NoHandler};
    t[199] = {"C2S_RippleInsertAllTracks", InboundPayload::Decoded};
    t[200] = {"C2S_SelectAmbience", InboundPayload::Decoded};
    t[201] = {"S2C_AmbienceState", InboundPayload::NoHandler};
    t[202] = {"C2S_RedoTake", InboundPayload::NotRead, kCallGuarded};
    t[203] = {"C2S_RedoTakeWithRoll", InboundPayload::NotRead, kCallGuarded};
    t[204] = {"C2S_SetLivestreamSettings", InboundPayload::Decoded};
    t[205] = {"S2C_LivestreamSettings", InboundPayload::NoHandler};
    t[206] = {"C2S_SetRecordingPreferences", InboundPayload::Decoded};
    t[207] = {"S2C_RecordingPreferences", InboundPayload::NoHandler};
    t[208] = {"C2S_InsertClipFromBuffer", InboundPayload::Decoded};
    t[209] = {"S2C_ClipTranscriptSnapshot", InboundPayload::NoHandler};
    t[210] = {"S2C_LiveTranscriptWords", InboundPayload::NoHandler};
    t[211] = {"C2S_RequestChainPresetList", InboundPayload::Decoded};
    t[212] = {"S2C_ChainPresetList", InboundPayload::NoHandler};
    t[213] = {"C2S_ApplyChainPreset", InboundPayload::Decoded};
    t[214] = {"C2S_SaveChainPreset", InboundPayload::Decoded};
    t[215] = {"C2S_DeleteChainPreset", InboundPayload::Decoded};
    t[216] = {"S2C_ChainPresetOpResult", InboundPayload::NoHandler};
    t[217] = {"C2S_ToggleFxMonitor", InboundPayload::NotRead};
    t[218] = {"C2S_SetTrackInputSource", InboundPayload::Decoded};
    t[219] = {"C2S_SetBroadcastMixMode", InboundPayload::Decoded};
    t[220] = {"C2S_RedoTakeAndStop", InboundPayload::NotRead, kCallGuarded};
    t[221] = {"C2S_InsertAndRecord", InboundPayload::NotRead, kCallGuarded};
    t[222] = {"S2C_RoomLaneFrame", InboundPayload::NoHandler};
    t[223] = {"C2S_SetMasterVoiceEnabled", InboundPayload::Decoded};
    t[224] = {"C2S_SetMasterVoiceParams", InboundPayload::Decoded};
    t[225] = {"S2C_MasterVoiceSnapshot", InboundPayload::NoHandler};
    t[226] = {"S2C_Sim3dState", InboundPayload::NoHandler};
    t[227] = {"S2C_CallAudioPackets", InboundPayload::NoHandler};
    t[228] = {"C2S_CallAudioPacketsMulti", InboundPayload::Decoded};
    t[229] = {"C2S_SetCallInput", InboundPayload::Decoded};
    t[230] = {"C2S_CallRecordingGrant", InboundPayload::Decoded, kLocalOnly};
    t[231] = {"S2C_LeanRelayRelease", InboundPayload::NoHandler};
    t[232] = {"S2C_LeanRelayRequest", InboundPayload::NoHandler};
    t[233] = {"S2C_LeanSignRequest", InboundPayload::NoHandler};
    t[234] = {"S2C_LeanState", InboundPayload::NoHandler};
    t[235] = {"C2S_RequestLeanState", InboundPayload::MustBeEmpty};
    t[236] = {"C2S_LeanControl", InboundPayload::Decoded};
    t[237] = {"C2S_LeanRelayGrant", InboundPayload::Decoded};
    t[238] = {"C2S_LeanSignature", InboundPayload::Decoded};
    t[239] = {"C2S_SetLeanTransport", InboundPayload::Decoded};
    t[240] = {"C2S_LiveSessionArchive", InboundPayload::Decoded};
    t[241] = {"S2C_LiveSessionArchive", InboundPayload::NoHandler};
    t[242] = {"C2S_ToggleTranscriptionEnabled", InboundPayload::NotRead};
    t[243] = {"S2C_VoiceEncoderState", InboundPayload::NoHandler};
    t[244] = {"C2S_RequestVoiceEncoderState", InboundPayload::MustBeEmpty};
    t[245] = {"C2S_VoiceNetworkInput", InboundPayload::Decoded};
    t[246] = {"C2S_SetVoiceEncoder", InboundPayload::Decoded};
    t[247] = {"C2S_RequestParticipantRoomTone", InboundPayload::Decoded, kCallGuarded};
    t[248] = {"C2S_SetParticipantRefine", InboundPayload::Decoded};
    t[249] = {"S2C_ParticipantSnapshotResult", InboundPayload::NoHandler};
    t[250] = {"C2S_SetParticipantVolume", InboundPayload::Decoded};
    t[251] = {"C2S_SetParticipantMuted", InboundPayload::Decoded};
    t[252] = {"C2S_SetParticipantSolo", InboundPayload::Decoded};
    t[253] = {"C2S_KickParticipant", InboundPayload::Decoded};
    t[254] = {"C2S_RequestParticipantSnapshot", InboundPayload::Decoded, kCallGuarded};
    t[255] = {"S2C_ParticipantsUpdate", InboundPayload::NoHandler};
    return t;
}

constexpr std::array<Entry, 256> kTable = makeTable();

}  // namespace

std::string_view messageTypeName(std::uint8_t id) { return kTable[id].name; }

Direction messageDirection(std::uint8_t id) {
    const std::string_view name = kTable[id].name;
    if (name.empty()) return Direction::Unassigned;
    if (name.starts_with("C2S_")) return Direction::AppToEngine;
    if (name.starts_with("S2C_")) return Direction::EngineToApp;
    return Direction::Both;
}

InboundPayload inboundPayloadRule(std::uint8_t id) { return kTable[id].inbound; }

bool isCallGuarded(std::uint8_t id) { return (kTable[id].access & kCallGuarded) != 0; }

bool isLocalOnly(std::uint8_t id) { return (kTable[id].access & kLocalOnly) != 0; }

}  // namespace daw::wire
