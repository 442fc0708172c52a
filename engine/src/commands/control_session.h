#pragma once
// The engine's command session. One instance lives on the session thread for the life of a
// running engine. It is the only consumer of the host's inbound frame queue and connect queue:
// every tick it dispatches the queued frames, greets new control clients with the full state,
// runs the periodic command-side work and, every push interval, sends telemetry.
//
// Threads: everything here runs on the session thread except postCompletion, which any thread
// may call, and the worker threads the session starts and joins before it ends.

#include "plugins/plugin_editor_host.h"
#include "core/daw_engine.h"
#include "graph/float_audio_io.h"
#include "base/block_queue.h"
#include "base/inbound_frame.h"
#include "commands/session_settings.h"
#include "net/frame_sink.h"
#include "net/messages.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>


namespace daw {
struct ProjectSnapshot;
}

namespace daw::commands {

class HandlerTable;
using DeviceList = std::vector<daw::AudioDeviceEntry>;

// What one audio start uses: the decoded C2S_StartEngine or a request the session builds.
struct EngineStartRequest {
    std::string inputDeviceName;
    std::uint32_t inputChannel = 0;
    std::string outputDeviceName;
    std::uint32_t outputChannel = 0;
    std::uint32_t bufferFrames = 0;
    std::uint32_t sampleRate = 0;
};

// Error codes of S2C_Error as the command side uses them.
enum ErrorCode : std::uint16_t {
    kErrorFailed = 1,
    kErrorMalformedInput = 2,
    kErrorAlreadyRunning = 3,
    kErrorUnsafeName = 4,
    kErrorNotFound = 5,
    kErrorBusy = 6,
    kErrorRefused = 7,
    kErrorPluginFault = 8,
};

inline constexpr std::string_view kCallGuardText =
    "A Friends call is on: this engine does not start recording or broadcasting without the call owner's grant.";
inline constexpr std::string_view kLocalOnlyText = "This command is accepted only from the local Vuduvu host";
inline constexpr std::string_view kCouldNotOpenDeviceText =
    "Could not open the audio device. It may be in use by another application (for example Adobe Audition, "
    "another DAW or any other JACK program), or unplugged or powered off. Close the other application, or "
    "choose another device or sound system (for example PulseAudio), then press Save Settings.";
inline constexpr std::string_view kSavedDevicesUnavailableText =
    "The saved audio devices are not available. They may be in use by another application (for example Adobe "
    "Audition or another DAW), unplugged or powered off. Close the other application or choose different "
    "devices, then press Save Settings.";

class ControlSession {
public:
    using InboundQueue = daw::BlockQueue<engine_host::InboundFrame>;
    using ConnectQueue = daw::BlockQueue<std::uint64_t>;
    using Completion = std::function<void()>;

    // The session thread's body; returns once `stop` is found set.
    static void run(daw::DawEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                    InboundQueue& inbound, ConnectQueue& connects, PluginEditorHost& editorHost,
                    std::atomic<bool>& stop, const engine_host::SessionSettings& settings);

    ControlSession(daw::DawEngine& engine, daw::net::FrameSink& control, daw::net::FrameSink& telemetry,
                   PluginEditorHost& editorHost, const engine_host::SessionSettings& settings);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // One inbound frame from a client, as the host parsed it.
    void dispatchFrame(const engine_host::InboundFrame& frame);

    // Control replies: to the client being greeted while greeting, else to every control client.
    void sendFrame(std::span<const std::uint8_t> frame);
    // Errors always reach every control client.
    void sendError(std::uint16_t code, std::string_view text);
    void sendMalformedPayload();

    // The deferred track-list and bus-list broadcast, due 150 ms after the last call.
    void scheduleTrackListBroadcast();

    // Any thread: queues work for the session thread, run in posting order once per tick.
    void postCompletion(Completion completion);

    // Senders.
    void sendFullState();
    void pushTick();
    void pollEngineEvents();
    void broadcastTrackList();
    void broadcastBusList();
    void broadcastFxChain(std::uint32_t target);
    void broadcastTransport();
    void broadcastPanAutomation();
    void broadcastVolumeAutomation();
    void broadcastClipState(std::uint32_t trackIndex);
    void sendPanAutomation(std::uint32_t trackIndex);
    // One clip's volume (or pan) envelope; an unknown clip gives an empty list.
    void broadcastClipEnvelope(std::uint32_t trackIndex, std::uint64_t clipId, bool volume);
    void sendVolumeAutomation(std::uint32_t trackIndex);
    void flushEngineNotices();
    void sendMeters();
    void sendEngineState(std::string_view error);
    void sendRecordingPreferences();
    void sendExportList();
    void sendTakeList();
    void sendLivestreamSettings(std::string_view error);
    void sendLivestreamState();
    void broadcastProjectOpResult(std::uint8_t op, bool ok, std::string_view name, std::string_view error);
    std::vector<std::uint8_t> buildTransportSnapshot();

    // Audio start and stop.
    void onStartEngine(const EngineStartRequest& request);
    void onStopEngine();
    void autoStartEngine();
    void finishAutoStart(const EngineStartRequest& request, const DeviceList& devices);
    bool startAudio(const EngineStartRequest& request);
    void sendDeviceList(const DeviceList& devices);
    bool audioRunning();

    // Background jobs: starts a device probe unless one runs; the auto-start passes its request.
    void startDeviceProbe(bool forAutoStart, const EngineStartRequest& request);
    void onRequestDeviceList();

    void onSetRecordingPreferences(const std::array<double, 8>& values);
    void onRequestNetworkInfo();

    std::int32_t pluginScanTimeoutSec() const { return pluginScanTimeoutSec_; }

    // Projects: the listing, loading, saving, deletion and the autosave of the open project.
    void sendProjectList();
    void onLoadProject(const std::string& name, bool recovery);
    void onSaveProjectAs(const std::string& name, bool overwrite, bool renameProject);
    void onDeleteProject(const std::string& name);
    // Writes the open project to `target`; false with the reason. Never throws.
    bool saveProjectTo(const std::filesystem::path& target, std::string& error);
    bool journalRunningTakes(daw::ProjectSnapshot& document, std::string& error);
    void autosaveTick();
    // The untitled project of a fresh session: its folder under the projects folder (made when
    // something is first written there) and the cleared project state.
    void startUntitledSession();
    void removeAutosaveFile();
    const std::filesystem::path& currentProjectDir() const { return currentProjectDir_; }

    // Uploads and imports.
    void sendUploadFailure(const std::string& uploadId, std::string_view error);
    void sendBufferPeaks(std::uint32_t bufferId, std::uint32_t blockFrames);
    // The ambience: selection, its state with the library, read from disk on first use.
    void onSelectAmbience(const std::string& name, const std::string& label);
    void sendAmbienceState();
    // Idle uploads end after ten minutes; their partial files go.
    void expireIdleUploads();

    // The session's clock (the steady clock unless the settings gave another).
    std::chrono::steady_clock::time_point now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

private:
    // What the last S2C_CallAudioBridgeState said.
    struct CallBridgeMemory {
        bool active = false;
        bool packetMode = false;
        std::uint64_t completed = 0;
        std::uint64_t failed = 0;
    } callBridgeSent_;

    friend void registerSessionHandlers(HandlerTable& table);
    friend void registerDevicesHandlers(HandlerTable& table);
    friend void registerTracksHandlers(HandlerTable& table);
    friend void registerClipsHandlers(HandlerTable& table);
    friend void registerTransportHandlers(HandlerTable& table);
    friend void registerRecordingHandlers(HandlerTable& table);
    friend void registerPluginsHandlers(HandlerTable& table);
    friend void registerCallsHandlers(HandlerTable& table);
    friend void registerPluginScanHandlers(HandlerTable& table);
    friend void registerProjectsHandlers(HandlerTable& table);
    friend void registerImportsHandlers(HandlerTable& table);
    friend void registerAmbienceHandlers(HandlerTable& table);
    friend void registerExportHandlers(HandlerTable& table);
    friend void registerLiveSwitchHandlers(HandlerTable& table);
    friend void registerFxSlotHandlers(HandlerTable& table);
    friend void registerMidiHandlers(HandlerTable& table);
    // Command handlers, one file per domain (*_handlers.cpp), registered in the handler table.
    // Each returns false when the payload is malformed; nothing of the command happened then.
    bool handleProtocolVersion(const std::uint8_t* payload, std::size_t length);
    bool handleRequestFullState(const std::uint8_t* payload, std::size_t length);
    bool handleResetSession(const std::uint8_t* payload, std::size_t length);
    bool handleStartEngine(const std::uint8_t* payload, std::size_t length);
    bool handleStopEngine(const std::uint8_t* payload, std::size_t length);
    bool handleRequestDeviceList(const std::uint8_t* payload, std::size_t length);
    bool handleRequestNetworkInfo(const std::uint8_t* payload, std::size_t length);
    bool handleRequestClipList(const std::uint8_t* payload, std::size_t length);
    bool handleSplitClipAt(const std::uint8_t* payload, std::size_t length);
    bool handleDeleteClip(const std::uint8_t* payload, std::size_t length);
    bool handleSetClipVolume(const std::uint8_t* payload, std::size_t length);
    bool handleJoinClipsAt(const std::uint8_t* payload, std::size_t length);
    bool handleClearTrackClipPanEnvelopes(const std::uint8_t* payload, std::size_t length);
    bool handleSetPanAutomationPoint(const std::uint8_t* payload, std::size_t length);
    bool handleRemovePanAutomationPoint(const std::uint8_t* payload, std::size_t length);
    bool handleClearPanAutomation(const std::uint8_t* payload, std::size_t length);
    bool handleSetVolumeAutomationPoint(const std::uint8_t* payload, std::size_t length);
    bool handleRemoveVolumeAutomationPoint(const std::uint8_t* payload, std::size_t length);
    bool handleClearVolumeAutomation(const std::uint8_t* payload, std::size_t length);
    bool handleUndo(const std::uint8_t* payload, std::size_t length);
    bool handleAddTrack(const std::uint8_t* payload, std::size_t length);
    bool handleDeleteTrack(const std::uint8_t* payload, std::size_t length);
    bool handleSelectTrack(const std::uint8_t* payload, std::size_t length);
    bool handleArmTrack(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackMuted(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackSoloed(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackMonitoring(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackGain(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackPan(const std::uint8_t* payload, std::size_t length);
    bool handleReorderTrack(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackName(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackHeight(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackInputSource(const std::uint8_t* payload, std::size_t length);
    bool handleAddBus(const std::uint8_t* payload, std::size_t length);
    bool handleSetTrackBus(const std::uint8_t* payload, std::size_t length);
    bool handleReorderRow(const std::uint8_t* payload, std::size_t length);
    bool handleSetInputGainDb(const std::uint8_t* payload, std::size_t length);
    bool handleToggleFxEditMode(const std::uint8_t* payload, std::size_t length);
    bool handleClosePluginEditor(const std::uint8_t* payload, std::size_t length);
    bool handleSetEditorPresetBar(const std::uint8_t* payload, std::size_t length);
    bool handleSetPluginScanTimeout(const std::uint8_t* payload, std::size_t length);
    bool handleSetAudioTitle(const std::uint8_t* payload, std::size_t length);
    bool handleSetTimelinePlaying(const std::uint8_t* payload, std::size_t length);
    bool handleSetTimelinePlayhead(const std::uint8_t* payload, std::size_t length);
    bool handleClearAudioDropouts(const std::uint8_t* payload, std::size_t length);
    bool handleToggleFxMonitor(const std::uint8_t* payload, std::size_t length);
    void answerStartRecording(bool ok, const std::string& reason);
    bool handleToggleTranscriptionEnabled(const std::uint8_t* payload, std::size_t length);
    bool handleToggleFillGaps(const std::uint8_t* payload, std::size_t length);
    bool handleRemoveSlot(const std::uint8_t* payload, std::size_t length);
    bool handleMoveSlotUp(const std::uint8_t* payload, std::size_t length);
    bool handleMoveSlotDown(const std::uint8_t* payload, std::size_t length);
    bool handleToggleSlotEnabled(const std::uint8_t* payload, std::size_t length);
    bool handleToggleBypassAll(const std::uint8_t* payload, std::size_t length);
    bool editSelectedSlot(std::int32_t kind, const std::uint8_t* payload, std::size_t length);
    bool handleSetMidiProject(const std::uint8_t* payload, std::size_t length);
    bool handleRequestMidiProject(const std::uint8_t* payload, std::size_t length);
    bool handleMidiLive(const std::uint8_t* payload, std::size_t length);
    // The engine's MIDI project document as stored, to every client.
    void sendMidiProject();
    void startMidiTake(bool recordingStarted);
    bool handleStartRecording(const std::uint8_t* payload, std::size_t length);
    bool handleInsertAndRecord(const std::uint8_t* payload, std::size_t length);
    bool handleStopRecording(const std::uint8_t* payload, std::size_t length);
    bool handleGoodTake(const std::uint8_t* payload, std::size_t length);
    bool handleBadTakeDown(const std::uint8_t* payload, std::size_t length);
    bool handleBadTakeUp(const std::uint8_t* payload, std::size_t length);
    bool handleRedoTake(const std::uint8_t* payload, std::size_t length);
    bool handleRedoTakeWithRoll(const std::uint8_t* payload, std::size_t length);
    bool handleRedoTakeAndStop(const std::uint8_t* payload, std::size_t length);
    bool handleGotoEndAndRecord(const std::uint8_t* payload, std::size_t length);
    bool handleSetRecordingPreferences(const std::uint8_t* payload, std::size_t length);
    bool handleCallRecordingGrant(const std::uint8_t* payload, std::size_t length);
    bool handleCallAudioBridge(const std::uint8_t* payload, std::size_t length);
    bool handleCallAudioPackets(const std::uint8_t* payload, std::size_t length);
    bool handleCallAudioPacketsMulti(const std::uint8_t* payload, std::size_t length);
    bool handleSetCallInput(const std::uint8_t* payload, std::size_t length);
    // The call bridge's state to every control client, with the error of the action before.
    void sendCallAudioBridgeState(std::string_view error);
    // Queued outgoing call packets (at most 16 per tick) and bridge state changes. Once per tick.
    void sendCallAudioPackets();
    bool handleScanPlugins(const std::uint8_t* payload, std::size_t length);
    bool handleSetPluginScanFolders(const std::uint8_t* payload, std::size_t length);
    bool handleSetPluginBlocklist(const std::uint8_t* payload, std::size_t length);

    // Finished plug-in scans: cache saved, catalog to every client. Once per tick.
    void drainScanResults();
    // The catalog of the last scan from the cache file, when there is one.
    void sendCachedPluginCatalog();
    bool handleMoveClip(const std::uint8_t* payload, std::size_t length);
    bool handleTrimClipLeft(const std::uint8_t* payload, std::size_t length);
    bool handleTrimClipRight(const std::uint8_t* payload, std::size_t length);
    bool handleSlipClip(const std::uint8_t* payload, std::size_t length);
    bool handleMoveClipToTrack(const std::uint8_t* payload, std::size_t length);
    bool handleApplyClipFade(const std::uint8_t* payload, std::size_t length);
    bool handleCrossfadeClips(const std::uint8_t* payload, std::size_t length);
    bool handleDeleteTimeRange(const std::uint8_t* payload, std::size_t length);
    bool handleRippleInsertAllTracks(const std::uint8_t* payload, std::size_t length);
    bool handleSetClipVolumeEnvelopePoint(const std::uint8_t* payload, std::size_t length);
    bool handleRemoveClipVolumeEnvelopePoint(const std::uint8_t* payload, std::size_t length);
    bool handleSetClipPanEnvelopePoint(const std::uint8_t* payload, std::size_t length);
    bool handleRemoveClipPanEnvelopePoint(const std::uint8_t* payload, std::size_t length);
    bool handleInsertClipFromBuffer(const std::uint8_t* payload, std::size_t length);
    bool handleUploadAudioChunk(const std::uint8_t* payload, std::size_t length);
    bool handleImportAudioFile(const std::uint8_t* payload, std::size_t length);
    bool handleRequestAudioBufferPeaks(const std::uint8_t* payload, std::size_t length);
    bool handleSelectAmbience(const std::uint8_t* payload, std::size_t length);
    bool handleExportAudio(const std::uint8_t* payload, std::size_t length);
    bool handleCancelExport(const std::uint8_t* payload, std::size_t length);
    bool handleRequestProjectList(const std::uint8_t* payload, std::size_t length);
    bool handleLoadProject(const std::uint8_t* payload, std::size_t length);
    bool handleSaveProjectAs(const std::uint8_t* payload, std::size_t length);
    bool handleDeleteProject(const std::uint8_t* payload, std::size_t length);

    bool handleMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t length, std::uint64_t clientId,
                       bool localClient);
    void greet(std::uint64_t clientId);

    daw::DawEngine& engine_;
    daw::net::FrameSink& controlSink_;
    daw::net::FrameSink& telemetrySink_;
    PluginEditorHost& editorHost_;

    std::filesystem::path projectsDir_;
    std::filesystem::path importsDir_;
    std::int32_t tickIntervalMs_ = 8;
    std::int32_t pushIntervalMs_ = 50;
    bool autoStart_ = true;
    EngineConfig config_;
    std::function<std::chrono::steady_clock::time_point()> now_;

    std::uint64_t greetClientId_ = 0;
    bool greeting_ = false;
    bool listsDue_ = false;
    std::chrono::steady_clock::time_point listsDueAt_{};
    bool autoStartPending_ = true;
    bool timelinePlaying_ = false;
    bool sessionReset_ = false;
    std::atomic<bool> pluginLoadBusy_{false};
    std::int32_t pluginScanTimeoutSec_ = 30;
    std::atomic<bool> pluginScanBusy_{false};
    std::vector<std::filesystem::path> pluginScanFolders_;  // at most 16, no duplicates
    std::uint64_t hostRequestSeq_ = 0;
    std::atomic<bool> deviceProbeBusy_{false};
    std::thread deviceProbeThread_;
    std::vector<std::thread> workerThreads_;
    std::set<std::uint64_t> openEditors_;  // target << 32 | slot

    std::mutex completionMutex_;
    std::vector<Completion> pendingCompletions_;

    // The open project.
    std::string sessionStamp_;
    std::filesystem::path currentProjectDir_;
    std::string audioTitle_;
    bool untitled_ = true;
    std::chrono::steady_clock::time_point autosaveClock_{};
    std::string ambiencePath_;
    std::string ambienceName_;
    std::string foleyRoot_;
    // Audio jobs (imports, exports) still running; a project does not change folder meanwhile.
    std::atomic<std::int32_t> jobsInFlight_{0};
    // Bumped whenever another project (or a fresh session) replaces the open one.
    std::uint64_t projectGeneration_ = 0;
    // One chunked upload being written under its partial name.
    struct UploadState {
        int fd = -1;
        std::filesystem::path partialPath;
        std::string extension;
        std::uint32_t totalChunks = 0;
        std::uint32_t nextChunk = 0;
        std::uint64_t clientId = 0;
        std::chrono::steady_clock::time_point lastActivity{};
    };
    std::map<std::string, std::unique_ptr<UploadState>> uploads_;
    std::uint64_t dispatchClientId_ = 0;
    std::uint64_t ambienceGeneration_ = 0;
    std::vector<std::string> importedAmbiences_;
    std::map<std::string, std::string> ambienceLabels_;
    bool ambienceLibraryLoaded_ = false;
    void loadAmbienceLibrary();

    // Exports: the jobs queued or running, their cancel flags and the waiting requests.
    struct QueuedExport {
        std::uint64_t jobId = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
        bool wav = false;
        bool opus = false;
        bool aac = false;
    };
    void startExportJob(const QueuedExport& job);
    void startNextExport();
    void reportExportProgress(std::uint64_t jobId, std::uint32_t percent, std::uint32_t& highest);
    void finishExport(std::uint64_t jobId, bool ok, std::vector<std::string> files, std::vector<std::string> errors);
    std::mutex jobsMutex_;
    std::atomic<std::uint64_t> nextExportJobId_{1};
    std::map<std::uint64_t, daw::wire::ExportJobInfo> exportJobs_;
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> exportCancels_;
    std::deque<QueuedExport> exportQueue_;
    bool exportRunning_ = false;
    void dropUpload(const std::string& uploadId);
};

}  // namespace daw::commands
