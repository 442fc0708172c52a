#pragma once
// The engine's core object: the open session (tracks, buses, MIDI strips), the edits the command
// handlers make to it, and the hand-off of those edits to the audio thread.
//
// Threads: the session thread calls the edit operations; the audio thread calls render(); the host
// thread builds, ticks and destroys the engine. Every edit takes the model mutex and passes the
// render gate (syncWithRenderThread) first. Structural changes made while audio runs travel as
// prepared records through single-producer queues and are applied at the top of the next block;
// what they displace goes back through the retired-edits queue to the reclaimer thread, so the
// audio thread never allocates or frees.

#include "base/engine_config.h"
#include "core/ambience_bed.h"
#include "core/call_state.h"
#include "core/edit_records.h"
#include "core/latency_probe.h"
#include "core/loop_takes.h"
#include "core/session_model.h"
#include "core/voice_encoder.h"
#include "dsp/loudness_meter.h"
#include "dsp/peak_meter.h"
#include "graph/call_bridge.h"
#include "graph/float_audio_io.h"
#include "graph/graph_nodes.h"
#include "graph/metronome_node.h"
#include "base/block_queue.h"
#include "storage/ambient_track.h"
#include "storage/foley_source_take_store.h"
#include "storage/sample_library.h"
#include "storage/recording_writer.h"
#include "storage/take_marker_list.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EngineMidiProject;
class MidiInstrumentNode;
struct EngineMidiClip;

namespace qm_ambient {
class AmbientInstrument;
}

namespace daw {

struct EngineGraph;
struct EffectLatencyEntry;
class InstrumentSource;
class TranscriptFeed;
class SttLiveTranscriber;
struct SttSegment;
struct SttPhrase;
struct OfflineSnapshot;

// A track generator's settings, as the project stores them.
using GeneratorSpec = AmbientGeneratorSettings;

// What the engine needs of the ambient generator runtime: one generator per track id.
// Projects keep the whole instrument track, read and written by the ambient generator's own
// codec; every engine installs it (once per process) before any project is read.
void installInstrumentTrackCodec();

class GeneratorTracks {
public:
    virtual ~GeneratorTracks() = default;
    virtual std::vector<std::int32_t> trackIds() = 0;
    virtual void remove(std::int32_t trackId) = 0;
    virtual void releaseRetired() = 0;
    // Creates or reconfigures the generator of a track with a spec; false with a reason.
    virtual bool create(std::int32_t trackId, const GeneratorSpec& spec, double sampleRate, std::uint32_t blockSize,
                        std::string& error) = 0;
    // Creates or re-specifies the generator of a track; false with a reason when it refuses.
    virtual bool setSpec(std::int32_t trackId, double sampleRate, std::uint32_t blockSize, std::string& reason) = 0;
    // Copies the track's spec; false (spec untouched) when the track has no generator.
    virtual bool find(std::int32_t trackId, GeneratorSpec& spec) = 0;
    // Audio thread: renders the track's generator into two planes; false (planes untouched) when
    // the track has no instrument. Never locks or allocates.
    // Starts or stops the audition of a track's generator; false when the track has none.
    virtual bool audition(std::int32_t trackId, bool on) {
        (void)trackId, (void)on;
        return false;
    }
    // Macro 0..5 to a value in 0..1; false when refused.
    virtual bool setMacro(std::int32_t trackId, std::uint32_t macro, float value) {
        (void)trackId, (void)macro, (void)value;
        return false;
    }
    virtual bool renderBlock(std::int32_t trackId, float* left, float* right, std::int32_t frames, bool live) noexcept {
        (void)trackId, (void)left, (void)right, (void)frames, (void)live;
        return false;
    }
};

constexpr std::size_t kInstrumentSlots = 4;
// The first MIDI strip a built-in instrument track owns (strips 0-3 play the instrument slots,
// 4 the ambient instrument, 5 the drums).
constexpr std::uint32_t kFirstLaneStrip = 6;

// Which MIDI strip plays every track of the project. Owners of strips 6..15 carry over from one
// routing to the next; strips given to a new owner are listed in `reassigned`.
MidiChannelStates computeMidiRouting(const ::EngineMidiProject& project, bool ambientMidi,
                                     const std::array<std::string, kInstrumentSlots>& slotIds,
                                     const std::array<bool, kInstrumentSlots>& slotLoaded,
                                     std::array<std::uint64_t, kMidiStripCount>& owners,
                                     std::vector<std::uint32_t>& reassigned);

// "free", "bass", "chords", "key" or "steer"; any other text is "free".
std::string normalizeFollowMode(const std::string& mode);

// Merges one recognised phrase into a word list whose times are `offset` seconds behind the
// phrase's: a replacing phrase first removes the words overlapping its window; the list stays
// sorted by start (stable).
void mergeTranscriptWords(std::vector<TranscriptWord>& words, const SttPhrase& phrase, double offset);

// Start-up diagnostics: "[asio-start +<ms>ms] <text>" timed from the last DawEngine::start, and
// "[mem] " lines with the process's resident, private and peak resident memory.
void logAudioStartStep(const std::string& text);
void logProcessMemory(const std::string& label);

class DawEngine {
public:
    // The shared, immutable copy of the session that senders, saving and export read.
    struct SlotEntry {
        std::string vst3Path;
        bool enabled = true;
        std::string presetName;
        bool presetModified = false;
        bool hasInstance = false;
        std::uint64_t instanceChangeCounter = 0;
        std::uint64_t presetChangeCounter = 0;
        bool active = false;
        std::string name;  // only when active
        std::vector<std::uint8_t> state;
    };
    struct TrackEntry {
        std::int32_t id = 0;
        std::uint8_t inputKind = 0;
        std::uint32_t inputChannelIndex = 0;
        bool musicTrack = false;
        std::string name;
        float gain = 1.0f;
        float pan = 0.0f;
        bool muted = false;
        bool soloed = false;
        bool monitoring = false;
        bool armed = false;
        bool ambience = false;
        bool foley = false;
        bool livestream = false;
        bool bypassAll = false;
        std::int32_t order = 0;
        std::uint64_t busIndex = 0;
        std::uint32_t height = kDefaultTrackHeight;
        bool masterVoiceEnabled = false;
        qm::MasterVoiceParams masterVoiceParams;
        std::vector<SlotEntry> slots;
        std::vector<EngineClip> clips;
        std::vector<AutomationPoint> panAutomation;
        std::vector<VolumePoint> volumeAutomation;
    };
    struct MixerRowEntry {
        std::int32_t id = 0;
        std::string name;
        bool monitoring = false;
        std::int32_t order = 0;
        float gain = 1.0f;
        float pan = 0.0f;
        bool muted = false;
        bool bypassAll = false;
        std::uint64_t outputBusIndex = 0;
        std::vector<SlotEntry> slots;
    };
    struct TracksSnapshot {
        std::vector<TrackEntry> tracks;
        std::vector<MixerRowEntry> buses;
        std::vector<MixerRowEntry> midiStrips;  // strips with a slot or bypass-all set
    };

    // One recorded Foley source take as the source-take replies list it.
    struct SourceTakeEntry {
        std::uint64_t handle = 0;
        std::string taskId;
        std::string slotId;
        std::uint32_t sampleRate = 0;
        std::uint32_t channels = 0;
        std::uint8_t batchCount = 0;
        std::uint8_t captureStyle = 0;
        std::uint8_t segmentationPreset = 0;
        std::uint64_t totalFrames = 0;
        std::uint64_t recordingGeneration = 0;
        bool complete = false;
    };
    // The take the Foley source recorder holds: while it records, and the frames it ended with.
    struct HeldSourceTake {
        std::uint64_t handle = 0;
        bool recording = false;
        std::uint64_t finalFrames = 0;
    };

    // With deviceAudioAllowed false every audio start fails at once (the offline engine). The
    // start configuration gives the call input and the voice encoder; the clock times the call
    // owner's recording grant (the steady clock when none is given).
    explicit DawEngine(bool deviceAudioAllowed = true, const EngineConfig& config = EngineConfig{},
                       CallState::Now clock = {});
    ~DawEngine();
    DawEngine(const DawEngine&) = delete;
    DawEngine& operator=(const DawEngine&) = delete;

    // ---- audio ----
    FloatAudioIO& audio() { return audioIO_; }
    // Stops what runs, prepares the graph for the device format and starts the audio I/O (the
    // headless loop when it is set so) with render() as the callback. A block of 0 keeps the
    // engine's block (larger requests give 4096), a rate of 0 its rate. Exceptions of the graph
    // preparation reach the caller; no stream opens then.
    bool start(std::uint32_t inputDeviceId, std::uint32_t outputDeviceId, std::uint32_t outputChannel,
               const std::string& inputName, const std::string& outputName, std::uint32_t blockSize,
               double sampleRate);
    void stop();
    bool started() { return audioIO_.isRunning(); }
    // Opens the named pair (the headless loop when the audio I/O is set so), with the saved
    // device ids when the names are the saved pair's, and saves the pair that opened with its ids
    // in the device settings. A block of 0 keeps the engine's block, a rate of 0 its rate.
    bool startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t inputChannel,
                          std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate);
    bool startWithSavedDevices(const std::string& inputName, const std::string& outputName, std::uint32_t inputChannel,
                               std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate) {
        return startWithDevices(inputName, outputName, inputChannel, outputChannel, blockFrames, sampleRate);
    }
    // Host thread housekeeping, skipped while a command holds the model: applies queued edits
    // and sizes the latency compensation again when an effect chain's latency changed.
    void hostTick();
    // The device callback's entry: cuts the buffer into sub-blocks of the block size.
    void render(const float* const* inputs, float* const* outputs, std::int32_t frames) noexcept;
    // One sub-block of all real-time work; at most the block size. The offline render calls it too.
    void processBlock(const float* const* inputs, float* const* outputs, std::int32_t frames);
    // Copies what every graph node needs of the session for the next block.
    void bindTrackStrips(bool playback, bool recording, bool realtime, const float* const* inputs) noexcept;
    // Each bus's gain, pan and output route for the next block.
    void bindBusStrips() noexcept;
    // The block a track records, monitors and meters as its input this block; never null.
    const float* trackInputBuffer(std::size_t position) const noexcept;
    bool isTrackAudible(std::size_t position, bool forced) const noexcept;
    // Builds the whole graph for the current rate and block; not while audio runs.
    void prepareGraph();
    void sizeCompensationDelays();
    EngineGraph& engineGraph() { return *graph_; }
    bool graphPrepared() const { return graphPrepared_.load(); }
    // True (and the refusal logged) when called on the plug-in editor UI thread.
    bool refuseOnEditorThread(const char* operation);
    void setEditorThread(std::thread::id id) { editorThread_.store(id); }
    std::uint64_t refusedCalls() const { return refusedCalls_.load(); }
    std::uint64_t callbackFaults() const { return callbackFaults_.load(); }
    float cpuLoad() const { return cpuLoad_.load(); }
    std::int32_t lastCallbackFrames() const { return lastCallbackFrames_.load(); }

    // ---- transport ----
    void setLoop(bool enabled, double start, double end);
    // Raw seek request for the next block; negative values are no request.
    void requestSeek(double seconds) { seekRequest_.store(seconds); }
    bool loopEnabled() const { return loopEnabled_.load(); }
    double loopStart() const { return loopStart_.load(); }
    double loopEnd() const { return loopEnd_.load(); }

    // ---- real-time sources ----
    // > 0 starts a room-tone capture, < 0 stops it.
    void requestRoomTone(std::int32_t request) { roomToneRequest_.store(request); }
    bool roomToneReady() const { return roomToneIsReady_.load() != 0; }
    bool roomToneCapturing() const { return roomToneCapturing_.load() != 0; }
    void setFillGaps(bool on) { fillGaps_.store(on); }
    bool fillGaps() const { return fillGaps_.load(); }
    LatencyProbe& latencyProbe() { return latencyProbe_; }
    // Every effect of every audio track, then of every bus, with its latency, in model order.
    std::vector<EffectLatencyEntry> effectLatencyList();
    // A feed that takes the tap fold in place of the live transcriber; only while audio is stopped.
    void setTranscriptFeed(TranscriptFeed* feed) { transcriptFeed_ = feed; }
    // Stores the switch; while audio runs it also starts or stops the live transcriber (a failed
    // start turns the switch off again). A stopped engine follows the switch at its next start.
    void setTranscriptionEnabled(bool on);
    bool transcriptionEnabled() const { return transcriptionEnabled_.load(); }
    // The session's ambient instrument (made on first use); the graph's ambient node plays it.
    std::shared_ptr<qm_ambient::AmbientInstrument> ambientInstrument();
    // The instrument track as JSON, and its replacement from JSON (empty text: the default
    // track). A refused text leaves the track as it was.
    std::string instrumentTrackJson();
    bool setInstrumentTrackJson(const std::string& text, std::string& error);
    // What a project saves under "instrumentTrack", and what a loaded project puts back.
    AmbientTrackSettings instrumentTrackForProject();
    void restoreInstrumentTrack(const AmbientTrackSettings& settings);
    // Instrument sources the graph attaches on its next preparation.
    // The built-in MIDI instrument node: made at the first graph preparation and kept (its project,
    // live input and output ports survive later preparations); null before.
    ::MidiInstrumentNode* midiInstrument() const { return midiNodeView_.load(std::memory_order_acquire); }
    // Records the built-in synthesiser preset for a node made later and loads it into the node.
    void setMidiPreset(int preset);
    // How a MIDI take records: a loop range (with its passes kept as takes or merged) or a punch
    // window, and which input sources it takes (bit n for source n; 0 all).
    struct MidiRecordingOptions {
        bool loopRecord = false, passesAsTakes = false, mergePasses = false;
        double loopStart = 0.0, loopEnd = 0.0, punchIn = 0.0, punchOut = 0.0;
        std::uint64_t sourceMask = 0;
    };
    void setMidiRecordingOptions(const MidiRecordingOptions& options);
    // Starts a MIDI take with the engine's recording while the document arms a MIDI track; false
    // with the recorder's reason ("no MIDI instrument" before the graph was prepared).
    bool startMidiRecording(std::string& error);
    // Ends the take; its clips join the take results.
    void stopMidiRecording();
    bool midiRecordingActive() const { return midiRecording_.load(); }
    // The clips of the finished takes, emptied by the call.
    std::vector<EngineMidiClip> takeMidiTakeResults();
    // The audio return of an external MIDI instrument: the device inputs that carry it back, whether
    // it is monitored and recorded with a MIDI take, its gain, latency and receiving audio track.
    struct ExternalReturnSettings {
        bool enabled = false, monitor = true, record = true;
        std::int32_t leftInput = 0, rightInput = 1;
        float gainDb = 0.0f;
        double latencyMs = 0.0;
        std::int32_t audioTrack = -1;
    };
    void setExternalReturn(const ExternalReturnSettings& settings);
    ExternalReturnSettings externalReturn();
    void setMetronomeSettings(const MetronomeSettings& settings);
    MetronomeSettings metronomeSettings();

    double sampleRate() const { return sampleRate_; }
    // The configured call input channel, -1 for none.
    std::int32_t callInputChannel() const { return callInputChannel_.load(); }
    void setCallInputChannel(std::int32_t channel) { callInputChannel_.store(channel); }
    VoiceEncoderSettings voiceEncoderSettings();
    bool timelinePlaying() const { return timelinePlaying_.load(); }
    void setTimelinePlaying(bool playing) { timelinePlaying_.store(playing); }
    std::uint32_t blockSize() const { return blockSize_; }

    // ---- ambience bed ----
    // Queues a change of the ambience bed: a file loaded at the engine's rate, or silence for an
    // empty path. False with the reason ("Empty ambience audio", "Ambience transition queue is
    // full", or the loader's) and nothing changed.
    bool selectAmbience(const std::string& path, std::string& error);
    const AmbienceBedPlayer& ambienceBed() const { return ambienceBed_; }

    // ---- recording and transport values ----
    // Recording preferences in the wire's units (milliseconds for 0-3 and 7); false and nothing
    // stored unless all eight are finite and within their limits.
    bool setRecordingPreferences(const std::array<double, 8>& values);
    std::array<double, 8> recordingPreferences() const;
    // Starts a recording pass: one take file per armed track; false with the reason when the
    // engine refuses (writers started before a failure are closed again).
    // With a count-in set in the metronome, the pass starts once the count-in has played
    // (pollCountIn); otherwise at once.
    bool startRecording(std::string& reason);
    bool startRecordingNow(std::string& reason);
    // Session push tick: 0 nothing to do, 1 the counted-in pass started, 2 it failed (`reason`).
    int pollCountIn(std::string& reason);
    bool countInPending() const { return countInPending_.load(); }
    // Session push tick: a long pass whose envelope lists filled up is stopped and started again
    // as a new take. False when the new pass could not start (the storage error is then set).
    bool restartForAutoSplit();
    // The kept segments of every take the running pass writes, for the live view of the timeline.
    struct LiveSegmentPreview {
        std::uint32_t trackPosition = 0;
        std::uint64_t recordingGeneration = 0;
        std::vector<TakeRegion> segments;
        std::uint64_t sourcePosition = 0;
        std::uint64_t goodPoint = 0;
    };
    std::vector<LiveSegmentPreview> liveSegmentPreviews();
    // Starts a pass that opens a gap on every track for the take when it stops.
    bool insertAndRecord(std::string& reason);
    // Ends the pass (and nothing else when none runs): closes every take file and turns what
    // each captured into clips on its track. False when a take could not be written or read
    // back (the storage error); what reached the disk is still committed.
    bool stopRecording() { return stopRecording(false); }
    // With `discard` the audio after the last good take is dropped before the take becomes clips.
    bool stopRecording(bool discard);
    bool recording() const { return recording_.load(); }

    // The recording options a pass starts and commits with (loop recording, cycles, punch).
    void setRecordingOptions(const TakeSplitSettings& options);
    TakeSplitSettings recordingOptions();
    // Punch, then one take per loop cycle with the chosen cycle playing; reads no engine state.
    static void splitLoopTakes(TakeList& takes, const std::vector<EngineClip>& clips, const TakeSplitSettings& settings);

    // ---- take decisions during a pass (daw_engine_takes.cpp; session thread) ----
    // A good take keeps the audio so far and adds a take marker; ignored outside a pass, during a
    // Foley source take or during a redo. Throws "Could not save take markers: ..." when the
    // marker file cannot be written.
    void goodTake();
    // Roll back to the last good point (held until the release); the roll choice says whether the
    // release plays a three-second preroll first.
    void badTakeDown();
    void badTakeUp();
    void redoTake(bool roll);
    // Drops the attempt after the last good take and ends the pass.
    bool redoTakeAndStop();
    // The take cursor jumps to the end of what the pass captured.
    void gotoEndAndRecord();
    std::vector<TakeMarker> takeMarkers();
    // The take cursor: position, last committed point and mode (0 committed, 1 prerolling, 2 past
    // the committed point), all in frames since the record start.
    struct TakeCursor {
        std::int64_t cursorPosition = 0;
        std::int64_t lastCommittedPoint = 0;
        std::int32_t transportMode = 0;
    };
    TakeCursor takeCursor() const;
    // 0 none, 1 held after a roll-back, 2 prerolling towards the redo point.
    std::uint8_t badTakeState() const { return badTakeState_.load(); }
    // Take files go to <folder>/<name>/; before a folder is set, to the data folder's "takes".
    void setRecordingFolder(const std::filesystem::path& folder);
    // A project folder moved or copied (save-as): clip sources and library sources inside the old
    // folder follow to the same place under the new one, and takes go to the new folder's "takes".
    void relocateProjectFolder(const std::filesystem::path& oldFolder, const std::filesystem::path& newFolder);
    std::filesystem::path recordingFolder() const;
    // The session's stamp in take file names (local time, made with the session).
    std::string sessionStamp() const;
    // Timeline frames of the primary take of the running (or last) pass.
    std::uint64_t capturedSamples() const { return capturedSamples_.load(); }
    std::uint64_t recordingGeneration() const { return recordingGeneration_.load(); }
    bool recordingStorageError() const { return recordingStorageError_.load(); }
    // The running takes as a save journals them; empty when no pass runs.
    std::vector<TakeRecord> activeTakeReports();
    void setAudioTitle(const std::string& title);
    std::string audioTitle() const;
    // Device over- and underruns since the last clear.
    void clearDropouts() { dropoutBase_.store(audioIO_.problemCount()); }
    std::uint64_t dropouts() const { return audioIO_.problemCount() - dropoutBase_.load(); }
    void setFxMonitorEnabled(bool on) { fxMonitorEnabled_.store(on); }
    bool fxMonitorEnabled() const { return fxMonitorEnabled_.load(); }
    float inputGainDb() const { return inputGainDb_.load(); }

    // ---- calls ----
    CallBridge& callBridge() { return callBridge_; }
    // Binds the call audio core (a loaded audio plug-in first, else the core library) and starts
    // the bridge at the engine's rate, its room audio going into the remote guest ring.
    bool startCallAudioBridge(std::string& error);
    void stopCallAudioBridge();
    bool playCallAnnouncement(const float* samples, std::uint64_t count, std::uint64_t& id, std::string& error);
    // Whether the call's stereo send takes the engine's program mix (else the input pair).
    void setCallProgramInput(bool on) { callProgramInput_.store(on); }
    void setCallAudioBridge(bool active, bool livestreamCall) { callState_.setAudioBridge(active, livestreamCall); }
    bool callBridgeActive() const { return callState_.bridgeActive(); }
    bool callStartedDuringLivestream() const { return callState_.startedDuringLivestream(); }
    void callRecordingGrant(std::uint32_t ms) { callState_.grantRecording(ms); }
    bool consumeCallRecordingGrant() { return callState_.consumeRecordingGrant(); }

    // ---- session model ----
    bool isValidTrackId(std::uint64_t index) const;  // caller holds the model mutex
    bool hasTrackLocked(std::uint64_t index);
    std::size_t trackCount();
    std::size_t busCount();
    std::uint64_t armedTrackIndex();
    std::uint64_t selectedIndex() const { return selectedIndex_.load(); }
    std::uint32_t midiStripTarget(std::uint64_t midiTrackId);
    std::array<std::uint64_t, kMidiStripCount> midiStripOwners();
    std::string midiProjectText();
    void setMidiProjectText(std::string text);
    // Takes a new MIDI project document: hands it to the MIDI instrument node, stores its text and
    // reads its loop region. True when taken; false with the reason when refused (the stored text
    // then stays).
    bool setMidiProjectJson(const std::string& text, std::string& error);
    // Routes the project's MIDI tracks to the strips; a strip that changes owner loses its effects.
    void applyMidiRouting(const std::string& text);
    // Loads (instrument given) or unloads a plug-in instrument slot 0..3, then routes again.
    bool setInstrumentSlot(std::shared_ptr<InstrumentSource> instrument, std::string& error, std::uint32_t slot,
                           const std::string& slotId);
    bool setMidiTrackMix(std::uint64_t trackId, float gain, float pan);
    void setAmbientMidi(bool on) { ambientMidi_.store(on); }
    // The MIDI project's loop region (seconds); the instrument slots loop it while it is enabled.
    bool midiLoopEnabled() const { return midiLoopEnabled_.load(); }
    double midiLoopStart() const { return midiLoopStart_.load(); }
    double midiLoopEnd() const { return midiLoopEnd_.load(); }

    // ---- construction, reset, adoption ----
    // False (nothing changed) while audio runs.
    bool resetToEmptySession();
    // Takes the list over in every outcome. False when audio runs or the list breaks a limit; the
    // reason goes to `error` when given.
    bool adoptTrackList(std::vector<EngineAudioTrack>&& tracks, std::string* error = nullptr);
    void setMidiStripOwners(const std::vector<std::uint64_t>& owners);
    void endLiveActivity();
    // rowKind 0 track, 1 bus; position kAtEnd = last.
    void normalizeRowOrder(std::int32_t rowKind, std::int32_t rowId, std::uint64_t position);
    void refreshSpecialTrackIndices();
    void ensureSpecialTracks();
    void discardPendingEdits();
    void resetMidiStrips();
    // Installs the generator runtime the engine asks for generator inputs.
    void setGeneratorTracks(std::shared_ptr<GeneratorTracks> generators);
    bool createGeneratorTrack(std::int32_t trackId, const GeneratorSpec& spec, std::string& error);
    // True, with the generator settings filled in, when the track exists, takes the generator as
    // input and has one.
    bool generatorStateForTrack(std::uint64_t track, GeneratorSpec& spec);
    // Generator operations on a track whose input is the generator; false with the reason.
    bool setGeneratorTrack(std::uint64_t track, const GeneratorSpec& spec, std::string& error);
    bool auditionGenerator(std::uint64_t track, bool on, std::string& error);
    bool setGeneratorMacro(std::uint64_t track, std::uint32_t macro, float value);
    std::string generatorTracksJson();
    void setAmbientFollowMode(const std::string& mode);
    std::string ambientFollowMode();

    // ---- render gate and edit hand-off ----
    void syncWithRenderThread();
    void waitRenderTick();
    void flushPendingEdits(const std::function<void()>& fn);
    void applyPendingToRenderer() noexcept;
    void applyTrackListEdit(const TrackListEdit& edit);
    // Queues an effect-chain edit while audio runs, else applies it at once. False when an insert
    // is refused (invalid target, or a full chain while audio runs) or the queue cannot grow.
    bool editFxChain(FxChainEdit&& edit);
    // While on, effect edits of audio tracks address their second chain.
    void setFxEditMode(bool on) { fxEditMode_.store(on); }
    bool fxEditMode() const { return fxEditMode_.load(); }

    // ---- effect chains of the mixer targets (tracks, buses, MIDI strips) ----
    // Inserts before `index` (at or past the end: appends). False when refused on the plug-in
    // editor UI thread, for an invalid target, or for a full chain while audio runs; a refused
    // slot is destroyed with its plug-in.
    bool enqueueFxSlotAt(PluginSlot slot, std::uint64_t target, std::uint64_t index);
    bool enqueueFxSlotForTarget(PluginSlot slot, std::uint64_t target);
    // Swaps the target's whole chain for `slots`; the old slots are released.
    bool replaceFxChain(std::vector<PluginSlot> slots, std::uint64_t target);
    // These act on the selected target; an index out of range changes nothing.
    void removeSlot(std::uint64_t index);
    void moveSlotUp(std::uint64_t index);
    void moveSlotDown(std::uint64_t index);
    void toggleSlotEnabled(std::uint64_t index);
    void toggleBypassAll();
    // Loads the module in process, applies `state` when given and sets it up for stereo at the
    // engine's rate and block; fills `slot` only on success, else false with the reason.
    bool restoreFxSlot(const std::string& modulePath, const std::vector<std::uint8_t>& state, bool enabled,
                       PluginSlot& slot, std::string& error);
    // Calls `fn` once under the model mutex with the target's chain (or the slot at `index`);
    // false, without calling it, for an invalid target or index or on the plug-in editor UI thread.
    bool withMixerFx(std::uint64_t target, const std::function<void(FxChain&)>& fn);
    bool withMixerSlot(std::uint64_t target, std::uint64_t index, const std::function<void(PluginSlot&)>& fn);
    void reclaimRetired();

    // ---- track list and mixer ----
    void addTrack(const std::string& name, std::int64_t insertPosition = -1);
    void deleteTrack(std::uint64_t index);
    void reorderTrack(std::uint64_t from, std::uint64_t to);
    void addBus(const std::string& name, std::int64_t insertPosition = -1);
    void setTrackBus(std::uint64_t track, std::uint64_t bus);
    void setBusOutput(std::uint64_t bus, std::uint64_t outputBus);
    void reorderRow(bool isBus, std::int32_t rowId, std::uint64_t to);
    void armTrack(std::uint64_t track);
    void setTrackInputSource(std::uint64_t track, std::uint8_t source, std::uint32_t channel);
    void setMusicTrack(std::uint64_t track, bool on);
    void ensureArmedTrack();
    void selectTrack(std::uint64_t index);
    void setTrackGain(std::uint64_t index, float gain);
    void setTrackPan(std::uint64_t index, float pan);
    void setTrackMuted(std::uint64_t index, bool muted);
    void setTrackSoloed(std::uint64_t index, bool soloed);
    void setTrackMonitoring(std::uint64_t index, bool monitoring);
    void setTrackName(std::uint64_t track, const std::string& name);
    void setTrackHeight(std::uint64_t track, std::uint32_t height);
    void setInputGainDb(float decibels);

    // ---- snapshots ----
    std::shared_ptr<const TracksSnapshot> tracksSnapshot();
    std::shared_ptr<const TracksSnapshot> buildTracksSnapshot();  // caller holds the model mutex
    std::shared_ptr<const TracksSnapshot> publishTracksSnapshot();
    std::uint64_t chainSignature();  // caller holds the model mutex
    std::uint64_t snapshotGeneration() const { return snapshotGeneration_.load(); }

    // ---- Foley source takes (session thread) ----
    // The store of source takes by handle, and the take the recorder holds; filled by the Foley
    // source recorder and by loading the takes folder's metadata.
    void storeSourceTake(const FoleySourceTakeRecord& record) { sourceTakes_[record.handle] = record; }
    void setHeldSourceTake(const HeldSourceTake& held) { heldSourceTake_ = held; }
    std::vector<SourceTakeEntry> collectSourceTakes() const;

    // ---- timeline ----
    void applyTimelineEdit(const TimelineEdit& edit);
    void applyTimelineEditDirect(const TimelineEdit& edit);
    void editPanAutomation(const AutomationEdit& edit);
    void editVolumeAutomation(const AutomationEdit& edit);
    void splitClipAt(std::uint64_t track, double time);
    void joinClipsAt(std::uint64_t track, double time);
    void slipClip(std::uint64_t track, std::uint64_t clipId, double sourceOffset, double sourceLength, bool absolute);
    void moveClip(std::uint64_t track, std::uint64_t clipId, double start, bool absolute);
    void moveClipToTrack(std::uint64_t track, std::uint64_t clipId, std::uint64_t targetTrack, double start);
    void trimClipLeft(std::uint64_t track, std::uint64_t clipId, double start, bool absolute);
    void trimClipRight(std::uint64_t track, std::uint64_t clipId, double length, bool absolute);
    void toggleClipLoop(std::uint64_t track, std::uint64_t clipId);
    void deleteTimeRange(std::uint64_t track, double start, double end, bool ripple);
    void deleteClip(std::uint64_t track, std::uint64_t clipId);
    void rippleInsertAllTracks(double time, double length);
    void setClipVolume(std::uint64_t track, std::uint64_t clipId, double gainDb);
    void applyClipFade(std::uint64_t track, std::uint64_t clipId, bool fadeIn, double length);
    void crossfadeClips(std::uint64_t track, std::uint64_t clipA, std::uint64_t clipB, double overlap);
    void setClipVolumeEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex, double time,
                                    double decibels);
    void removeClipVolumeEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex);
    void setClipPanEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex, double time,
                                 double pan);
    void removeClipPanEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex);
    void clearTrackClipPanEnvelopes(std::uint64_t track);
    void setPanAutomationPoint(std::uint64_t track, std::uint32_t pointIndex, double time, float pan);
    void removePanAutomationPoint(std::uint64_t track, std::uint32_t pointIndex);
    void clearPanAutomation(std::uint64_t track);
    void setVolumeAutomationPoint(std::uint64_t track, std::uint32_t pointIndex, double time, double decibels);
    void removeVolumeAutomationPoint(std::uint64_t track, std::uint32_t pointIndex);
    void clearVolumeAutomation(std::uint64_t track);
    void setTimelinePlayhead(double seconds);
    double timelinePlayhead() const { return playhead_.load(); }
    // Asks the device callback to undo the last rollback of the running take.
    void undo();
    bool takeUndoRequested() { return takeUndoRequest_.exchange(false); }
    bool takeUndoResult() const { return takeUndoResult_.load(); }
    void setTakeRecording(bool on) { takeRecording_.store(on); }
    bool takeRecording() const { return takeRecording_.load(); }
    void setFoleySourceTakeActive(bool on) { foleySourceTakeActive_.store(on); }

    // ---- clip insertion ----
    SampleLibrary& sampleLibrary() { return sampleLibrary_; }
    void insertClipFromBuffer(std::uint64_t track, std::uint32_t bufferId, double timelineStart, double duration);

    // ---- master voice ----
    bool setMasterVoiceEnabled(std::uint64_t track, bool enabled);
    bool setMasterVoiceParams(std::uint64_t track, const qm::MasterVoiceParams& params);

    // ---- notices for the session thread ----
    bool takeTrackListDirty() { return trackListDirty_.exchange(0) != 0; }
    bool popTrackEditNotice(std::uint32_t& value) { return trackEditNotices_.tryDequeue(value); }
    bool popClipNotice(std::uint32_t& track) { return clipNotices_.tryDequeue(track); }
    bool popPanAutomationNotice(std::uint32_t& track) { return panNotices_.tryDequeue(track); }
    bool popVolumeAutomationNotice(std::uint32_t& track) { return volumeNotices_.tryDequeue(track); }

    // ---- counters ----
    std::uint64_t mixerRevision() const { return mixerRevision_.load(); }
    std::uint64_t editsPosted() const { return editsPosted_.load(); }
    std::uint64_t editsApplied() const { return editsApplied_.load(); }
    std::uint64_t editsNotRetired() const { return editsNotRetired_.load(); }
    std::uint64_t editsLost() const { return editsLost_.load(); }
    // How often an editing thread gave up waiting for the audio thread and applied edits itself.
    std::uint64_t gateTimeouts() const { return gateTimeouts_.load(); }
    std::uint64_t renderSequence() const { return renderSequence_.load(); }
    std::uint64_t nextClipId() const { return nextClipId_.load(); }
    // Pauses the reclaimer (tests and diagnostics: lets retired edits pile up).
    void setReclaimerPaused(bool paused) { reclaimerPaused_.store(paused); }

    // Level slots written by the render side.
    const qm::PeakMeter& trackLevel(std::size_t position) const { return trackLevels_.at(position); }
    const qm::PeakMeter& busLevel(std::size_t position) const { return busLevels_.at(position); }
    const qm::PeakMeter& stripLevel(std::size_t strip) const { return stripLevels_.at(strip); }
    // EBU R128 measurement of the master output.
    qm::LoudnessMeter& masterLoudness() { return masterLoudness_; }
    const qm::PeakMeter& masterMeter() const { return masterMeter_; }
    const qm::PeakMeter& tapMeter() const { return tapMeter_; }
    const qm::PeakMeter& micMeter() const { return micMeter_; }
    // 0 idle, 1 input, 2 playback.
    std::int32_t trackMeterMode(std::size_t position) const { return trackMeterModes_.at(position); }

    // ---- speech recognition (daw_engine_stt.cpp) ----
    // The live transcriber the engine owns for its whole life.
    SttLiveTranscriber& transcriber() { return *transcriber_; }
    // Starts the speech model load with the current configuration unless it is loading or ready.
    void ensureSttModel();
    // Starts live transcription at the device rate; false (logged) when the rate or the model
    // state does not allow it.
    bool startTranscription(double deviceRate);
    void stopTranscription();
    // The render step's hook, on the audio thread for every block while transcription runs: the
    // mono input of the block, the recording id (0 when not recording) with the block's timeline
    // position in device frames, the live transcript session tag and the block's audio-clock time.
    void feedTranscriber(const float* mono, std::int32_t frames, std::uint64_t recordingId, std::uint64_t position,
                         std::uint64_t sessionTag, double time) noexcept;
    // Session thread: takes every phrase the live transcriber queued; each phrase of the running
    // take goes into the take's transcript, and `notify` runs once per phrase.
    void drainTranscriptPhrases(const std::function<void()>& notify);
    // One phrase of the drain (times of the take at 48000 frames a second).
    void takeInTranscriptPhrase(const SttPhrase& phrase);
    // The words recognised in the running (or last) take, seconds from the take's start.
    std::vector<TranscriptWord> recordingTranscript();
    // The export's transcript of its rendered mono audio (empty when none).
    void transcribeExport(const float* samples, std::uint64_t count, double sampleRate, std::vector<SttSegment>& out,
                          const std::atomic<bool>* cancel);

    // ---- offline export (daw_engine_export.cpp) ----
    // Runs a function on the thread that owns plug-in instances and returns when it is done.
    using ThreadRunner = std::function<void(const std::function<void()>&)>;
    // Live engine, session thread: the whole session for an export, with each slot's state read
    // on the plug-in editor thread through `runner`.
    OfflineSnapshot captureOfflineSnapshot(const ThreadRunner& runner);
    // Offline engine: takes the snapshot in place of its session, with fresh plug-in instances.
    // Throws std::runtime_error with the user's sentence on failure ("Export cancelled", ...).
    void loadOfflineSnapshot(const OfflineSnapshot& snapshot, const std::atomic<bool>& cancel);
    // Offline engine: renders the loaded session and its effect tails into `out` (interleaved
    // stereo) and transcribes the tracks' dry audio; warnings are appended when a list is given.
    void exportAudio(std::vector<float>& out, const ThreadRunner& runner, std::vector<std::string>* warnings,
                     const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress);
    // Loads the snapshot slots into `chain` with new instances set up at this engine's format.
    void loadExportChain(FxChain& chain, const std::vector<SlotEntry>& slots, bool bypassAll,
                         const std::atomic<bool>& cancel);
    // Whether an export transcribes its tracks (on unless a render has no use for words).
    void setExportTranscriptEnabled(bool on) { exportTranscriptEnabled_ = on; }
    // The transcript of the last export's tracks (empty when none was made).
    const std::vector<SttSegment>& exportTranscript() const { return *exportTranscript_; }

    // ---- direct model access (caller holds modelMutex()) ----
    std::recursive_mutex& modelMutex() { return modelMutex_; }
    std::vector<EngineAudioTrack>& tracks() { return tracks_; }
    std::vector<EngineBus>& buses() { return buses_; }
    std::array<MidiStrip, kMidiStripCount>& midiStrips() { return midiStrips_; }
    std::size_t ambiencePosition() const { return ambiencePos_; }
    std::size_t foleyPosition() const { return foleyPos_; }
    std::size_t livestreamPosition() const { return livestreamPos_; }
    std::size_t regularTrackCount() const;

private:

    bool audioRunning() { return audioIO_.isRunning(); }
    bool isRenderThread() const;
    void buildDefaultSession();
    TrackListEditItem prepareTrackListEdit(const TrackListEdit& edit, bool whileAudioRuns);
    void applyTrackListEditOnRender(TrackListEditItem& item) noexcept;
    void applyFxChainEditOnRender(FxChainEdit& edit) noexcept;
    void applyTimelineUpdateOnRender(TimelineUpdate& update) noexcept;
    void retire(RetiredEdit&& retired) noexcept;
    void postNotice(daw::BlockQueue<std::uint32_t>& queue, std::uint32_t track) noexcept;
    void fixIndicesAfterDelete(std::uint64_t deleted) noexcept;
    void rebindBusChains() noexcept;
    EngineAudioTrack makeTrack(std::int32_t id, const std::string& name);
    FxChain* fxChainOf(std::uint64_t target) noexcept;
    void editAutomation(const AutomationEdit& edit, std::uint8_t kind);
    void addMidiStripChain(std::size_t strip, std::int32_t sourceId);
    float micGain() const;
    bool generatorTrackAt(std::uint64_t track) const;
    void captureRoomTone(const float* const* inputs, std::int32_t frames) noexcept;
    void renderGeneratorLanes(bool playback, bool recording, std::int32_t frames) noexcept;
    void meterTracks(bool playback, std::int32_t frames) noexcept;
    void mixMonitor(bool playback, std::int32_t frames) noexcept;
    bool postMasterVoiceUpdate(MasterVoiceUpdate&& update);
    // Audio thread: feeds the running pass's writers with this block's track inputs.
    void recordBlock(std::int32_t frames) noexcept;
    void closeTakeWriters();
    void captureEnvelopes(double takeSeconds) noexcept;
    // A bed or pad writer (`withCurves` false) takes no envelopes, no words and no loop split.
    void commitTake(RecordingWriter& writer, std::size_t position, float trackGain, bool withCurves = true);
    // Audio thread: a writer that takes its source only while it sounds (the ambience bed, the
    // Foley pads); each sounding stretch becomes one segment of its take.
    void followSource(RecordingWriter& writer, bool on, bool& wasOn, const float* stereo, std::size_t frames) noexcept;
    std::string takeBaseName() const;
    bool pendingEdits() const;
    void prepareExportBlock(std::uint64_t position, std::int32_t frames, std::uint64_t length,
                            const std::atomic<bool>& cancel, const std::function<void(std::uint32_t)>& progress);
    void enableExportOfflineMode();
    // Audio thread: serves the take requests the session thread raised, at the top of a block.
    void serveTakeRequests() noexcept;
    void reclaimerMain();

    // Engine settings.
    double sampleRate_ = 48000.0;
    std::uint32_t blockSize_ = 256;
    std::uint32_t inputChannelCount_ = 1;
    std::atomic<std::int32_t> callInputChannel_{-1};
    std::mutex voiceEncoderMutex_;
    VoiceEncoderSettings voiceEncoder_;

    FloatAudioIO audioIO_;
    MicInputNode* micInput_ = nullptr;

    // The graph and the block processing's state (sized by prepareGraph).
    std::unique_ptr<EngineGraph> graph_;
    std::atomic<bool> graphPrepared_{false};
    std::vector<const float*> deviceInputs_;
    std::array<float*, 2> subOutputs_{};
    std::vector<float> masterInterleave_, micFold_, padLeft_, padRight_, foleyPadMix_, ambienceMix_, programBuffer_,
        tapFold_, generatorInterleave_, generatorLeft_, generatorRight_, monitorMix_, silence_;
    std::array<std::vector<float>, 2> stemScratch_;
    std::array<const float*, 32> generatorOutputs_{};
    const float* const* blockInputs_ = nullptr;
    std::vector<float> roomToneCapture_, roomToneReady_;
    std::atomic<std::int32_t> roomToneRequest_{0};
    std::size_t roomToneWrite_ = 0;
    std::atomic<std::uint8_t> roomToneCapturing_{0};
    std::atomic<std::uint8_t> roomToneIsReady_{0};
    std::atomic<bool> fillGaps_{false};
    std::atomic<double> seekRequest_{-1.0};
    std::atomic<bool> loopEnabled_{false};
    std::atomic<double> loopStart_{0.0};
    std::atomic<double> loopEnd_{0.0};
    std::atomic<std::uint64_t> callbackFaults_{0};
    std::atomic<float> cpuLoad_{0.0f};
    std::atomic<std::int32_t> lastCallbackFrames_{0};
    std::uint64_t framesRendered_ = 0;
    double transcriptOffset_ = 0.0;
    std::atomic<bool> transcriptionEnabled_{false};
    TranscriptFeed* transcriptFeed_ = nullptr;
    LatencyProbe latencyProbe_;
    qm::PeakMeter tapMeter_, micMeter_, masterMeter_;
    std::array<std::int32_t, kMaxAudioTracks> trackMeterModes_{};
    std::atomic<std::thread::id> editorThread_{};
    std::atomic<std::uint64_t> refusedCalls_{0};
    std::mutex instrumentMutex_;
    // instrumentMutex_ held: the session's ambient instrument, made on first use.
    std::shared_ptr<qm_ambient::AmbientInstrument> sessionAmbientInstrument();
    // A new session has no instrument track.
    void clearInstrumentTrack();
    std::shared_ptr<qm_ambient::AmbientInstrument> ambientInstrument_;
    // A project's instrument track that could not be read, kept as the file had it.
    AmbientTrackSettings unreadInstrumentTrack_;
    std::array<std::shared_ptr<InstrumentSource>, 4> slotInstruments_;
    std::mutex metronomeMutex_;
    MetronomeSettings metronomeSettings_;
    std::atomic<bool> ambientMidi_{false};
    std::string ambientFollowMode_ = "free";
    std::array<std::string, kInstrumentSlots> slotIds_;
    std::array<bool, kInstrumentSlots> slotLoaded_{};
    std::atomic<bool> midiLoopEnabled_{false};
    std::atomic<double> midiLoopStart_{0.0};
    std::atomic<double> midiLoopEnd_{0.0};

    // Recording and transport values.
    std::array<std::atomic<double>, 8> recordingPreferences_{};
    std::atomic<bool> recording_{false};
    // The pass's writers: the primary armed track's, then one slot per other track position
    // (empty where none). Replaced only while no pass runs and no block is being rendered.
    std::unique_ptr<RecordingWriter> primaryWriter_;
    std::vector<std::unique_ptr<RecordingWriter>> trackWriters_;
    // The ambience bed's and the Foley pads' writers, held while their source is silent.
    std::unique_ptr<RecordingWriter> ambienceWriter_;
    std::unique_ptr<RecordingWriter> fxWriter_;
    bool ambienceWriterOn_ = false;
    bool fxWriterOn_ = false;
    std::vector<float> recordScratch_;
    std::size_t primaryPosition_ = 0;
    float primaryGainAtStart_ = 1.0f;
    float panAtStart_ = 0.0f;
    // The primary track's gain (dB) and pan moves of the pass, sized at start; the audio thread
    // writes the points and publishes their counts.
    std::vector<TakePoint> volumeEnvelope_, panEnvelope_;
    std::atomic<std::size_t> volumePointCount_{0}, panPointCount_{0};
    double recordStart_ = 0.0;
    bool insertMode_ = false;
    std::atomic<std::uint64_t> capturedSamples_{0};
    std::atomic<std::uint64_t> recordingGeneration_{0};
    std::atomic<bool> recordingStorageError_{false};
    // Take decisions: requests (bit 0 roll back, bit 1 release) the audio thread takes, the redo
    // state with its redo point and preroll position, the pending crossfade and the take cursor.
    std::atomic<std::uint8_t> takeRequests_{0};
    std::atomic<std::uint8_t> rollChoice_{0};
    std::atomic<bool> goodTakeRequest_{false};
    std::atomic<std::uint8_t> badTakeState_{0};
    std::atomic<std::uint64_t> redoPoint_{0};
    std::atomic<std::uint64_t> prerollPosition_{0};
    std::atomic<bool> pendingCrossfade_{false};
    std::atomic<double> crossfadeSeconds_{0.0};
    std::atomic<std::int64_t> cursorPosition_{0};
    std::atomic<std::int64_t> lastCommittedPoint_{0};
    std::atomic<std::int32_t> transportMode_{0};
    std::unique_ptr<TakeMarkerList> takeMarkers_;
    std::mutex transportStateMutex_;
    std::atomic<bool> countInPending_{false};
    std::atomic<bool> pendingInsert_{false};
    std::chrono::steady_clock::time_point countInStarted_{};
    std::atomic<bool> autoSplitRequest_{false};
    TakeSplitSettings recordingOptions_;
    TakeSplitSettings passOptions_;  // the options the running pass started with
    std::mutex transcriptMutex_;
    std::vector<TranscriptWord> recordingTranscript_;
    mutable std::mutex recordingFolderMutex_;
    std::filesystem::path recordingFolder_;
    std::string sessionStamp_;
    mutable std::mutex titleMutex_;
    std::string audioTitle_ = "session";
    std::atomic<std::uint64_t> dropoutBase_{0};
    std::atomic<bool> fxMonitorEnabled_{false};
    std::atomic<float> inputGainDb_{0.0f};

    // Calls.
    CallState callState_;
    std::atomic<bool> callProgramInput_{false};
    // The call's remote audio at the device rate: the bridge's pump writes, the audio thread reads.
    std::vector<float> remoteGuestRing_ = std::vector<float>(48000, 0.0f);
    std::atomic<std::uint64_t> remoteGuestWritten_{0};
    std::atomic<std::uint64_t> remoteGuestFeedReader_{0};
    std::uint64_t programGuestReader_ = 0;  // audio thread
    std::atomic<std::uint64_t> guestRingOverruns_{0};
    void feedCallBridge(const float* const* inputs, std::int32_t frames) noexcept;
    // Up to n samples of the remote guest ring from reader position p (advanced); skips ahead,
    // counted and reported, when the reader has fallen too far behind.
    std::size_t readRemoteGuestRing(std::uint64_t& p, float* destination, std::size_t n) noexcept;
    // The block of remote guest audio for the tracks that take the livestream mix as input.
    void fillProgramBuffer(std::int32_t frames) noexcept;
    std::shared_ptr<GeneratorTracks> generators_;
    SampleLibrary sampleLibrary_;

    // MIDI strips and their settings.
    std::array<MidiStrip, kMidiStripCount> midiStrips_;
    std::mutex midiStripMutex_;
    std::array<std::uint64_t, kMidiStripCount> midiStripOwners_{};
    MidiChannelStates midiChannelStates_;
    std::atomic<bool> midiAnySolo_{false};
    std::mutex midiProjectMutex_;
    std::string midiProjectText_;
    std::unique_ptr<::MidiInstrumentNode> midiNode_;
    std::atomic<::MidiInstrumentNode*> midiNodeView_{nullptr};
    std::atomic<int> midiPreset_{-1};
    std::mutex midiRecordingMutex_;
    MidiRecordingOptions midiRecordingOptions_;
    std::vector<EngineMidiClip> midiTakeResults_;
    std::mutex externalReturnMutex_;
    ExternalReturnSettings externalReturn_;
    std::atomic<bool> midiRecording_{false};
    // Gives the node the engine's track-to-strip map and the document; false with the node's reason.
    bool applyProjectToMidiNode(const std::string& text, std::string& error);
    // The metronome clicks on the beats of the document's tempo and meter map (model lock held).
    void linkMetronomeToProject(const std::string& text);

    // The session.
    std::vector<EngineAudioTrack> tracks_;
    std::vector<EngineBus> buses_;
    std::atomic<bool> timelinePlaying_{false};
    std::atomic<std::uint64_t> selectedIndex_{0};
    std::atomic<std::uint64_t> armedIndex_{0};
    std::int32_t nextTrackId_ = 1;
    std::int32_t nextBusId_ = 1;
    std::atomic<std::uint64_t> nextClipId_{1};
    std::array<qm::PeakMeter, kMaxAudioTracks> trackLevels_;
    std::array<qm::PeakMeter, kMaxBuses> busLevels_;
    std::array<qm::PeakMeter, kMidiStripCount> stripLevels_;
    std::atomic<bool> fxEditMode_{false};
    std::size_t ambiencePos_ = 0;
    std::size_t foleyPos_ = 0;
    std::size_t livestreamPos_ = 0;

    // Edit hand-off.
    daw::BlockQueue<TrackListEditItem> trackListEdits_{16};
    daw::BlockQueue<std::uint32_t> trackEditNotices_{64};
    daw::BlockQueue<TimelineUpdate> timelineUpdates_{16};
    daw::BlockQueue<RetiredEdit> retiredEdits_{256};
    daw::BlockQueue<FxChainEdit> fxChainEdits_{64};
    daw::BlockQueue<MasterVoiceUpdate> masterVoiceUpdates_{16};
    daw::BlockQueue<std::uint32_t> clipNotices_{64};
    daw::BlockQueue<std::uint32_t> panNotices_{64};
    daw::BlockQueue<std::uint32_t> volumeNotices_{64};
    std::atomic<std::uint64_t> editsNotRetired_{0};
    std::atomic<std::uint64_t> editsApplied_{0};
    std::atomic<std::uint64_t> editsPosted_{0};
    std::atomic<std::uint64_t> editsLost_{0};
    std::atomic<std::uint64_t> gateTimeouts_{0};
    std::atomic<std::uint64_t> voiceUpdatesPosted_{0};
    std::atomic<std::uint64_t> voiceUpdatesApplied_{0};
    std::atomic<std::uint64_t> mixerRevision_{0};
    std::atomic<std::uint8_t> trackListDirty_{0};
    std::atomic<bool> takeRecording_{false};
    std::atomic<bool> foleySourceTakeActive_{false};
    std::atomic<bool> takeUndoRequest_{false};
    std::atomic<bool> takeUndoResult_{false};
    std::atomic<std::uint64_t> renderSequence_{0};
    std::atomic<std::uint8_t> renderGate_{0};
    AmbienceBedPlayer ambienceBed_;
    std::atomic<std::thread::id> renderGateThread_{};
    std::atomic<double> playhead_{0.0};

    // Locks.
    std::mutex renderMutex_;
    std::recursive_mutex modelMutex_;
    std::mutex publishMutex_;

    // Built with the engine; a measurement that cannot be opened aborts construction.
    qm::LoudnessMeter masterLoudness_{2, 48000};

    // Foley source takes, session thread only.
    std::map<std::uint64_t, FoleySourceTakeRecord> sourceTakes_;
    HeldSourceTake heldSourceTake_;

    // Snapshot cache.
    std::shared_ptr<const TracksSnapshot> cachedSnapshot_;
    std::uint64_t cachedEditsApplied_ = ~0ull;
    std::uint64_t cachedMixerRevision_ = ~0ull;
    std::uint64_t cachedSignature_ = ~0ull;
    std::atomic<std::uint64_t> snapshotGeneration_{0};
    std::shared_ptr<const TracksSnapshot> publishedSnapshot_;
    std::uint64_t publishCount_ = 0;

    // Reclaimer thread; started last, stopped first.
    std::mutex reclaimerMutex_;
    std::condition_variable reclaimerWake_;
    bool reclaimerStop_ = false;
    std::atomic<bool> reclaimerPaused_{false};
    bool drainRegistered_ = false;
    std::thread reclaimer_;

    // The last export's transcript and the dry tap audio it is made from.
    std::unique_ptr<std::vector<SttSegment>> exportTranscript_;
    std::vector<float> exportFeed_;
    bool exportTranscriptEnabled_ = true;

    // Speech recognition; the worker stops before anything above goes away.
    struct SttDeleter {
        void operator()(SttLiveTranscriber* transcriber) const noexcept;
    };
    static SttLiveTranscriber* makeTranscriber();
    std::unique_ptr<SttLiveTranscriber, SttDeleter> transcriber_{makeTranscriber()};
    std::mutex transcriberMutex_;

    // The call bridge goes first: its pump writes the remote guest ring above.
    CallBridge callBridge_;
};

}  // namespace daw
