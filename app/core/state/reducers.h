#pragma once
// The pure reducers that fold engine messages into AppState. Each takes the state and one
// message and returns the next state; a reducer that changes nothing returns the very object it
// was given, and every new tree shares the holders it did not change.

#include "state/app_state.h"

#include <chrono>

namespace qm::state {

using Clock = std::chrono::system_clock;

// The root reducer: the message's type selects one reducer; unlisted types change nothing.
AppStatePtr reduceMessage(const AppStatePtr& state, const proto::MessagePtr& message, Clock::time_point now);

// True when the message is telemetry (transport, meters, buses, participants) that repeats what
// the state holds: the store then skips the reducer, the clock and any allocation.
bool repeatsState(const AppState& state, const proto::ProtocolMessage& message);

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);
// "09:05:07": local hour, minute and second.
std::string clockString(Clock::time_point now);

// Transport, meters, livestream.
AppStatePtr applyTransportSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TransportSnapshot>& m);
AppStatePtr applyMeterUpdate(const AppStatePtr& s, const Ptr<proto::S2C_MeterUpdate>& m);
AppStatePtr applyTakeListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TakeListSnapshot>& m);
AppStatePtr applyUndoResult(const AppStatePtr& s, const Ptr<proto::S2C_UndoResult>& m);
AppStatePtr applyStartRecordingResult(const AppStatePtr& s, const Ptr<proto::S2C_StartRecordingResult>& m);
AppStatePtr applyEngineStateChanged(const AppStatePtr& s, const Ptr<proto::S2C_EngineStateChanged>& m);
AppStatePtr applyLivestreamStateChanged(const AppStatePtr& s, const Ptr<proto::S2C_LivestreamStateChanged>& m,
                                        Clock::time_point now);
Ptr<TransportState> appendLivestreamLog(const Ptr<TransportState>& t, const std::string& text, Clock::time_point now);

// Tracks, buses, timeline.
AppStatePtr applyTrackListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_TrackListSnapshot>& m);
AppStatePtr applyBusList(const AppStatePtr& s, const Ptr<proto::S2C_BusList>& m);
AppStatePtr applyClipListSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_ClipListSnapshot>& m);
AppStatePtr applyVolumeAutomationSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_VolumeAutomationSnapshot>& m);
AppStatePtr applyPanAutomationSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_PanAutomationSnapshot>& m);
AppStatePtr applyClipVolumeEnvelopeSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_ClipVolumeEnvelopeSnapshot>& m);
AppStatePtr applyClipPanEnvelopeSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_ClipPanEnvelopeSnapshot>& m);
AppStatePtr applyClipTranscriptSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_ClipTranscriptSnapshot>& m);
AppStatePtr applyLiveTranscriptWords(const AppStatePtr& s, const Ptr<proto::S2C_LiveTranscriptWords>& m);
AppStatePtr applyLiveSegmentPreview(const AppStatePtr& s, const Ptr<proto::S2C_LiveSegmentPreview>& m);
AppStatePtr applyAudioBufferPeaks(const AppStatePtr& s, const Ptr<proto::S2C_AudioBufferPeaks>& m);
AppStatePtr applyWaveformPeak(const AppStatePtr& s, const Ptr<proto::S2C_WaveformPeak>& m);
AppStatePtr applyImportAudioResult(const AppStatePtr& s, const Ptr<proto::S2C_ImportAudioResult>& m);

// Project, session reset, exports, connection.
AppStatePtr resetSession(const AppStatePtr& s);
AppStatePtr applyProjectOpResult(const AppStatePtr& s, const Ptr<proto::S2C_ProjectOpResult>& m);
AppStatePtr applyProjectList(const AppStatePtr& s, const Ptr<proto::S2C_ProjectList>& m);
AppStatePtr applyConnectionStatus(const AppStatePtr& s, bool connected);
AppStatePtr applyExportProgress(const AppStatePtr& s, const Ptr<proto::S2C_ExportProgress>& m);
AppStatePtr applyExportList(const AppStatePtr& s, const Ptr<proto::S2C_ExportList>& m);
AppStatePtr applyExportResult(const AppStatePtr& s, const Ptr<proto::S2C_ExportResult>& m);

// Effect chains, plug-ins, presets, devices, input gain.
AppStatePtr applyFxChainSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_FxChainSnapshot>& m);
AppStatePtr applyPluginStateSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_PluginStateSnapshot>& m);
AppStatePtr applyMasterVoiceSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_MasterVoiceSnapshot>& m);
AppStatePtr applyFxLoadResult(const AppStatePtr& s, const Ptr<proto::S2C_FxLoadResult>& m);
AppStatePtr applyPluginCatalog(const AppStatePtr& s, const Ptr<proto::S2C_PluginCatalog>& m);
AppStatePtr applyPluginEditorState(const AppStatePtr& s, const Ptr<proto::S2C_PluginEditorState>& m);
AppStatePtr applyEditorPresetAction(const AppStatePtr& s, const Ptr<proto::S2C_EditorPresetAction>& m);
AppStatePtr applyPresetList(const AppStatePtr& s, const Ptr<proto::S2C_PresetList>& m);
AppStatePtr applyPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_PresetOpResult>& m);
AppStatePtr applyChainPresetList(const AppStatePtr& s, const Ptr<proto::S2C_ChainPresetList>& m);
AppStatePtr applyChainPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_ChainPresetOpResult>& m);
AppStatePtr applyDeviceList(const AppStatePtr& s, const Ptr<proto::S2C_DeviceList>& m);
AppStatePtr applySetInputGainDb(const AppStatePtr& s, double db);

// Foley, participants, ambience, errors, protocol version.
AppStatePtr applyFoleyBankSnapshot(const AppStatePtr& s, const Ptr<proto::S2C_FoleyBankSnapshot>& m);
AppStatePtr applyFoleyPresetOpResult(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPresetOpResult>& m);
AppStatePtr applyFoleyPresetList(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPresetList>& m);
AppStatePtr applyFoleyPadVisualEvent(const AppStatePtr& s, const Ptr<proto::S2C_FoleyPadVisualEvent>& m);
AppStatePtr applyFoleySampleIndex(const AppStatePtr& s, const Ptr<proto::S2C_FoleySampleIndex>& m);
AppStatePtr applyFoleyScanRequested(const AppStatePtr& s, const std::string& rootPath);
AppStatePtr applyParticipantsUpdate(const AppStatePtr& s, const Ptr<proto::S2C_ParticipantsUpdate>& m);
AppStatePtr applyAmbienceState(const AppStatePtr& s, const Ptr<proto::S2C_AmbienceState>& m);
AppStatePtr applyError(const AppStatePtr& s, const Ptr<proto::S2C_Error>& m);
AppStatePtr applyProtocolVersion(const AppStatePtr& s, const Ptr<proto::ProtocolVersionMsg>& m);

}  // namespace qm::state
