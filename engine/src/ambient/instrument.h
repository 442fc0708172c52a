#pragma once
// The ambient instrument: the one runtime object of the ambient generator. It owns the render
// engine, the generated piece waiting to be played live, the instrument track played locked to a
// timeline, and a housekeeping thread. It is always held by shared ownership (the engine session,
// its graph node, exported handles); the last holder destroys it, never on the audio thread.
//
// Control threads serialise on the instrument mutex and never lock against the audio thread: they
// hold the render off with the holdRender/inRender flag pair, hand events over through a fixed
// ring, and free memory themselves. The audio thread never locks, allocates, frees or logs.

#include "ambient/ambient_track.h"
#include "ambient/engine.h"
#include "ambient/event.h"
#include "ambient/follow.h"
#include "ambient/midi_port.h"
#include "ambient/take.h"
#include "ambient/track_player.h"
#include "ambient/track_reader.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm_ambient {

// What to generate. The lock fields come from the caller's lock values, not from `_TrackParams`.
struct GenerationRequest {
    std::string style = "deep-space";
    std::string ending;
    std::string form;
    std::string stylesDir;
    std::uint32_t seed = 123456789u;
    double seconds = 600.0;
    bool loop = false;
    std::uint32_t lockMask = 0;       // bit i locks planning stream i (0..6)
    std::uint32_t lockLayerMask = 0;  // bit n keeps the note-ons of layer n from the lockSeed plan
    std::int32_t lockSeed = 0;
};

// The versioned record a host passes to generate (little-endian, 64-bit pointers). A record shorter
// than 64 bytes is refused by the exports that take it.
struct _TrackParams {
    std::uint32_t size;
    std::uint32_t reserved0;
    const char* style;      // null or empty: "deep-space"
    const char* ending;     // null or empty: the planner's choice
    const char* form;       // null or empty: the planner's choice
    const char* stylesDir;  // null or empty: the instrument's
    std::uint32_t seed;
    std::uint32_t reserved1;
    double seconds;  // zero, negative or NaN: 600
    std::int32_t loop;
    std::int32_t reserved2;
};
static_assert(sizeof(_TrackParams) == 64, "the record's layout is fixed");

// The request of a record; the lock fields stay at their defaults.
GenerationRequest requestFromParams(const _TrackParams& params);

// A planned piece: the plan document read back, and its events and numbers.
struct PlannedPiece {
    ambient::JsonValue document;
    ambient::GeneratedTrack track;
};

// The planning step with the lock rule, shared with offline renders: plans `request` from
// `stylesDir`; false with the planner's or the reader's reason.
bool planWithLocks(const GenerationRequest& request, const std::string& stylesDir, PlannedPiece& out, std::string& error);

// The planned sections as [{"name":…,"t":…,"energy":…},…]; "[]" without a "sections" array.
std::string sectionsJsonOf(const ambient::JsonValue& document);

// The output stream the instrument opens on the default audio device for live playback.
struct LiveOutput;
struct LiveOutputDeleter {
    void operator()(LiveOutput* output) const;
};
// The default audio input device the instrument follows, with its ring and worker.
struct FollowInput;
struct FollowInputDeleter {
    void operator()(FollowInput* input) const;
};
class PitchTracker;

// One macro change made while the plan lane ran, on the engine clock.
struct MacroLogEntry {
    double time = 0.0;
    std::int32_t index = 0;
    float value = 0.0f;
};

// What the instrument follows and what it last heard, for the user interface.
struct InstrumentFollowStatus {
    std::string mode = "free";
    std::int32_t root = -1;  // pitch class, -1 for none
    std::string chord;
    std::string key;
    std::int32_t heldNotes = 0;
    std::int32_t changes = 0;
};

class alignas(64) AmbientInstrument {
public:
    static constexpr int kPendingSize = 1024;

    // Resolves the styles folder (an empty text searches for one); starts the housekeeping thread.
    static std::shared_ptr<AmbientInstrument> create(const std::string& stylesDir);
    ~AmbientInstrument();
    AmbientInstrument(const AmbientInstrument&) = delete;
    AmbientInstrument& operator=(const AmbientInstrument&) = delete;

    // ---- Generation ----
    bool generate(const GenerationRequest& request, std::string& error);

    // ---- Clip playback ----
    bool setClipPlayback(bool on, std::string& error);
    void setTrack(const AmbientTrack& track);
    bool setTrackJson(const std::string& json, std::string& error);
    // The default track, marked absent (a session without an instrument track).
    void resetTrack();
    void setQuality(std::int32_t quality);
    AmbientTrack track();
    std::string trackJson();

    // ---- Rendering ----
    // Control thread: render rate and largest engine call (at least 16 frames).
    void prepare(double sampleRate, std::int32_t maxBlock);
    // Audio thread: live render of one block.
    void process(float* left, float* right, std::int32_t frames);
    // Audio thread: the plan lane's block; returns the frames rendered.
    std::int32_t renderBlock(float* left, float* right, std::int32_t frames, bool enabled);
    // Audio thread: clip playback locked to the transport.
    void processTimeline(float* left, float* right, std::int32_t frames, double timelineSeconds, bool playing);
    // Audio thread: one event into the engine's ring; false when it is full.
    bool pushEngineEvent(const ambient::Event& event);
    // Control thread: an event by the route of the current mode; false when refused.
    bool postEvent(const ambient::Event& event);
    // Plays the generated piece live through the host's render calls (the graph node or
    // `process`), leaving clip playback; false stops it.
    void playLive(bool on);
    // Control thread: hands the generated piece to the engine up to two seconds ahead of its clock.
    void feedLive();

    // ---- Live playback ----
    // Starts playing the generated piece; with `withDevice` the instrument also opens its own
    // stream on the default audio output (48 kHz, 512 frames). Starting while playing succeeds at
    // once and opens nothing. False with the device's reason; playing is then cleared.
    bool start(bool withDevice, std::string& error);
    // Returns whether playback was running.
    bool stop();
    double positionSeconds() const { return engineSeconds(); }

    // ---- Recorded takes ----
    // Starts a take on the engine clock; false (nothing changes) unless playing.
    bool recordStart(bool includeGenerated);
    void recordStop();
    AmbientTake& take() { return take_; }
    // The finished take of `source` as a note clip (and an automation clip when it has lanes) on
    // this instrument's track at `startSec`; the id of the note clip.
    std::uint64_t addTakeClips(AmbientInstrument& source, double startSec, bool muteGenerated);
    GenerationRequest lastRequest();

    // ---- Performance events ----
    // Each posts one engine event by the current route; false when it cannot be queued.
    bool noteOn(std::int32_t note, float velocity, std::int32_t layer);
    bool noteOff(std::int32_t note, std::int32_t layer);
    bool controlChange(std::int32_t controller, float value);
    bool pitchBend(float value);
    bool setMacro(std::int32_t index, float value);
    // The render parameter of that exact name; false for an unknown name.
    bool setParam(const std::string& name, float value);
    std::vector<MacroLogEntry> macroLog();
    // One raw MIDI message from a port or the pitch tracker: notes and controllers steer the
    // follow engine (notes only outside "free"), pitch bend reaches the voices.
    void handleMidi(const std::uint8_t* bytes, std::size_t length);

    // ---- MIDI ports ----
    bool midiAvailable();
    std::int32_t midiPortCount(bool outputs);
    std::string midiPortName(bool outputs, std::int32_t index);
    bool openMidiInput(std::int32_t port);
    void closeMidiInput();
    // Channel 1..16 (limited), and the layers whose generated notes are sent; both are kept even
    // when the port does not open.
    bool openMidiOutput(std::int32_t port, std::int32_t channel, std::uint32_t layerMask);
    void closeMidiOutput();

    // ---- Following live audio ----
    // Mono samples for the pitch tracker, whose notes reach `handleMidi`; ignored in "free" mode or
    // below 8000 Hz. Serialised with the live input's worker.
    void followAudio(const float* samples, std::int32_t count, double sampleRate);
    // Ends the tracker's held note and starts the next feed afresh.
    void followAudioReset();
    // Opens the default audio input and follows it on a worker; true at once when it runs already.
    bool followInputStart(std::string& error);
    void followInputStop();
    bool followInputActive();

    // ---- Reverb impulse response ----
    // Reads the WAV, fits it to the engine's rate and 12 s, and installs it; false with the reason.
    bool loadImpulseResponse(const std::string& path, std::string& error);
    void clearImpulseResponse();

    // ---- Following ----
    // Modes "free", "bass", "chords", "key" and "steer"; false (nothing changed) for any other.
    bool setFollow(const std::string& mode, bool atNextBoundary);
    void setLiveTonic(bool on);
    InstrumentFollowStatus followStatus();
    // Root, chord, key and held-note count, separated by TAB characters.
    std::string followStatusLine();

    // ---- State ----
    const std::string& stylesDir() const { return stylesDir_; }
    bool playing() const { return playing_.load() != 0; }
    bool clipPlayback() const { return clipPlayback_.load() != 0; }
    bool planActive() const { return planActive_.load() != 0 && planReady_.load() != 0; }
    double bodySeconds() const { return bodySec_.load(); }
    double totalSeconds() const { return totalSec_.load(); }
    std::string endingName();
    std::string styleName();
    std::string sectionsJson();
    std::string modeName();
    std::int32_t tonic();
    std::uint32_t followSeed();
    std::size_t liveQueueSize();
    double sampleRate() const { return sampleRate_; }
    std::int32_t maxBlock() const { return maxBlock_; }
    float cpuLoad() const { return cpuLoad_.load(std::memory_order_relaxed); }
    // Engine time in seconds, as the last render published it.
    double engineSeconds() const;
    // How many times the engine's render was called (for tests of block splitting).
    std::uint64_t engineCalls() const { return engineCalls_.load(std::memory_order_relaxed); }
    const ambient::AmbientEngine& engine() const { return *engine_; }

    // The render hold, for control-side changes of what the audio thread reads: sets holdRender
    // and waits for the render in progress to leave. The caller holds the instrument mutex.
    void holdRender();
    void releaseRender();

private:
    explicit AmbientInstrument(const std::string& stylesDir);

    void leaveClipPlayback();  // instrument mutex held
    void publishTrack();       // instrument mutex held
    void feedLiveLocked();     // instrument mutex held
    void dispatchLive();       // instrument mutex held
    void followTick(double now);  // instrument mutex held
    double followClock() const;
    MidiInput& midiDevice();      // instrument mutex held
    bool postLocked(const ambient::Event& event);  // instrument mutex held
    static int inputCallback(void* out, void* in, unsigned int frames, double streamTime, unsigned int status, void* user);
    void followInputWorker(FollowInput& input);
    static int outputCallback(void* out, void* in, unsigned int frames, double streamTime, unsigned int status, void* user);
    void drainPending();       // audio thread, or a control thread with the render side out
    bool enterRender();
    void renderChunks(float* left, float* right, std::int32_t frames);
    void housekeepingLoop();
    std::string trackKeyOf(const AmbientTrack& track) const;
    static bool sinkToEngine(void* user, const ambient::Event& event);

    std::string stylesDir_;
    std::unique_ptr<ambient::AmbientEngine> engine_;
    double sampleRate_ = 48000.0;
    std::int32_t maxBlock_ = 1024;
    std::vector<float> leftScratch_, rightScratch_;
    std::mutex mutex_;
    std::multimap<double, ambient::Event> liveQueue_;
    std::atomic<std::uint8_t> playing_{0};
    std::atomic<float> cpuLoad_{0.0f};
    std::atomic<std::int32_t> quality_{1};
    std::atomic<double> bodySec_{0.0};
    std::atomic<double> totalSec_{0.0};
    std::string endingName_;
    std::string styleName_;
    std::string sectionsJson_ = "[]";
    std::array<float, 6> lastFollowMacros_{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    alignas(64) std::atomic<std::uint8_t> holdRender_{0};
    alignas(64) std::atomic<std::uint8_t> inRender_{0};
    std::uint32_t seed_ = 0x9E3779B9u;
    std::int32_t tonic_ = 0;
    std::string modeName_ = "aeolian";
    bool followSectionsValid_ = false;
    std::int32_t midiOutChannel_ = 0;
    std::uint32_t midiOutLayerMask_ = 63;
    // Generated notes waiting for the MIDI output and for a recorded take.
    std::multimap<double, ambient::Event> midiOutQueue_, midiOutNoteOffs_;
    std::multimap<double, ambient::Event> captureQueue_, captureNoteOffs_;
    TrackPlayer trackPlayer_;
    std::array<ambient::Event, kPendingSize> pendingEvents_{};
    alignas(64) std::atomic<std::uint64_t> pendingWrite_{0};
    alignas(64) std::atomic<std::uint64_t> pendingRead_{0};
    std::atomic<std::uint8_t> clipPlayback_{0};
    std::string trackKey_;
    AmbientTrack track_;
    GenerationRequest lastRequest_;
    float tailSeconds_ = 15.0f;
    std::atomic<std::uint8_t> planActive_{0};
    std::atomic<std::uint8_t> planReady_{0};
    std::shared_ptr<const std::vector<ambient::Event>> planEvents_;
    std::atomic<const std::vector<ambient::Event>*> planView_{nullptr};
    std::uint64_t planCursor_ = 0;
    std::uint64_t renderFingerprint_ = 0xCBF29CE484222325ull;
    std::atomic<std::uint64_t> framesRendered_{0};
    std::atomic<std::uint64_t> engineCalls_{0};
    std::mutex liveOutputMutex_;  // the output holder, between start and stop
    std::unique_ptr<LiveOutput, LiveOutputDeleter> liveOutput_;
    std::vector<MacroLogEntry> macroLog_;
    AmbientTake take_;
    std::mutex trackerMutex_;
    std::unique_ptr<PitchTracker> tracker_;
    std::mutex followInputMutex_;
    std::unique_ptr<FollowInput, FollowInputDeleter> followInput_;
    // The MIDI device, made on first use (under midiMakeMutex_, then the instrument mutex) and never
    // replaced; its input is opened and closed without the instrument mutex.
    std::unique_ptr<MidiInput> midi_;
    std::mutex midiMakeMutex_;
    ambient::HarmonyTracker follow_;
    InstrumentFollowStatus followStatus_;
    bool liveTonic_ = false;
    std::int32_t lastTonic_ = -1;
    std::thread housekeeping_;
    std::atomic<std::uint8_t> stopHousekeeping_{0};
    std::chrono::steady_clock::time_point createdAt_;
};

}  // namespace qm_ambient
