#pragma once
// The graph node through which MIDI tracks sound with the built-in instruments: eleven slots (slot
// 0 the drum kit, slots 1..10 a synthesiser each) play their schedules sample-accurately, live MIDI
// arrives from other threads through a lock-free ring, a controller map drives synthesiser
// parameters, and MIDI output (track events for external ports, a live route, MIDI clock and time
// code) leaves through an out ring that a port worker sends.

#include "graph/audio_node.h"
#include "instruments/drum_kit.h"
#include "instruments/rtmidi_device.h"
#include "instruments/synth_voices.h"
#include "midi/midi_recorder.h"
#include "midi/track_schedule.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

struct LiveMidiEvent {
    std::uint8_t kind = 0;  // 0 off, 1 on, 2 CC, 3 bend, 4 ch. pressure, 5 poly, 6 program, 7 mapped CC, 8 sysex
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint16_t value = 0;
    std::uint8_t sourcePort = 255;  // 255 = from an exported function or a control message
    std::uint8_t pad = 0;
    std::int64_t time = 0;  // node sample clock
};

// Controller map targets: 0..6 synthesiser parameters, 7..12 the ambient macros.
int ccTargetIndex(const std::string& name);

class MidiInstrumentNode : public daw::AudioNode {
public:
    static constexpr int kSlots = 11;
    static constexpr int kSlotBuffer = 8192;
    static constexpr int kEventBuffer = 2048;
    static constexpr std::uint32_t kLiveRing = 256;
    static constexpr int kSysexSlots = 16;
    static constexpr int kSysexBytes = 4096;
    static constexpr std::uint32_t kOutRing = 4096;
    static constexpr int kOutSysexSlots = 32;
    static constexpr std::size_t kMaxPorts = 254;

    // `deviceFactory` makes the port worker's devices (the RtMidi one unless a test gives its own).
    explicit MidiInstrumentNode(MidiDeviceFactory deviceFactory = {});
    ~MidiInstrumentNode() override;
    MidiInstrumentNode(const MidiInstrumentNode&) = delete;
    MidiInstrumentNode& operator=(const MidiInstrumentNode&) = delete;

    // AudioNode (audio thread, except prepare).
    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    // Control threads (serialised by the engine).
    bool setProjectJson(const std::string& text, std::string& error);
    std::string projectText();
    void setSlotMap(std::optional<MidiSlotMap> map) { slotMap_ = std::move(map); }
    void panic() { panicRequest_.store(true, std::memory_order_release); }
    void setPreset(int index);
    void armControllerLearn(int target, float lo, float hi);
    bool applyControllerMap(int controller, int value);
    void setControllerMapEntry(int controller, int target, float lo, float hi);
    std::string controllerMapToJson();
    void publishSynthParams();
    int lastLearnedController() const { return lastLearned_.load(); }

    // Live producers, callable from several threads; false when the ring was full.
    bool liveNoteOn(int channel, int note, int velocity, int port = 255);
    bool liveNoteOff(int channel, int note, int port = 255);
    bool liveControlChange(int channel, int controller, int value, int port = 255);
    bool livePitchBend(int channel, int value, int port = 255);
    bool liveChannelPressure(int channel, int value, int port = 255);
    bool livePolyPressure(int channel, int note, int value, int port = 255);
    bool liveProgramChange(int channel, int program, int port = 255);
    void liveSysex(const std::uint8_t* bytes, std::size_t length, int port = 255);

    // MIDI output (control threads).
    void setLiveRoute(const std::string& portName, int channel);
    void setClockPort(const std::string& portName);
    void setMtcPort(const std::string& portName, int rate);
    void sendProgramChange(const std::string& portName, int channel, int bankMsb, int bankLsb, int program);
    std::vector<std::string> portNames();

    // Transport inputs, written by the engine before every block.
    std::atomic<double> transportSeconds{0.0};
    std::atomic<bool> transportPlaying{false};
    std::atomic<bool> transportIdle{false};
    std::atomic<bool> liveInputEnabled{true};
    std::atomic<bool> skipAmbientTracks{false};
    std::atomic<double> recordLatencyMs{0.0};

    // What the engine's lane taps and tests read (audio thread, after process).
    bool slotSounding(int slot) const { return slot >= 0 && slot < kSlots && slots_[static_cast<std::size_t>(slot)].sounding; }
    const float* slotLeft(int slot) const { return slots_[static_cast<std::size_t>(slot)].left.data(); }
    const float* slotRight(int slot) const { return slots_[static_cast<std::size_t>(slot)].right.data(); }
    std::int32_t lastFrames() const { return lastFrames_; }
    int liveTargetSlot() const { return liveTargetSlot_.load(); }
    bool hasScheduledEvents() const { return hasScheduledEvents_.load(); }
    SynthVoices& synth(int slot) { return slots_[static_cast<std::size_t>(slot)].synth; }
    // Every received event also goes to the recorder, whether or not a take runs.
    MidiRecorder& recorder() { return recorder_; }
    DrumKit& drumKit() { return kit_; }

    struct Counters {
        std::uint64_t liveDrops, sysexRejected, sysexDropped, sent, outDrops, outSysexSent, outSysexDropped;
        // Summed over the slot event queues.
        std::uint64_t schedOverflow = 0, retireLeaks = 0;
    };
    Counters counters() const;

private:
    struct Slot {
        SlotEventQueue queue;
        SynthVoices synth;
        std::vector<float> left, right;
        bool sounding = false;
        int rendered = 0;
    };
    struct CcEntry {
        std::int32_t target = -1;
        float lo = 0.0f, hi = 1.0f;
    };
    struct OutMessage {
        std::uint8_t port = 255, length = 0, status = 0, data1 = 0, data2 = 0;
    };
    struct DirectMessage {
        std::string port;
        std::uint8_t status = 0, data1 = 0, data2 = 0, length = 0;
    };
    struct PadSettings {
        std::string text;  // compared as text, numbers with six decimals
    };
    struct OpenPort {
        std::string name;
        std::unique_ptr<RtMidiDevice> device;
        std::chrono::steady_clock::time_point retryAt;
    };

    bool pushLiveEvent(LiveMidiEvent event);
    void publishLocked();
    void syncSamplePads(const std::string& uxJson);
    void dispatchEvent(int slot, const ScheduledMidiEvent& event);
    void renderSlot(int slot, const ScheduledMidiEvent* events, int count, int frames);
    void renderSlotTo(int slot, int to);
    void processLiveInput();
    void recordLiveEvent(const LiveMidiEvent& event, std::int64_t time);
    void sendEventsToPorts(const ScheduledMidiEvent* events, int count, const ScheduledEventList* payloads);
    bool pushOut(std::uint8_t port, std::uint8_t length, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void clockOutput(int frames);
    void timeCodeOutput(int frames);
    void rebuildClockTicks(const class EngineMidiProject& project, std::int64_t latestEventTime);
    std::int32_t portIndexLocked(const std::string& name);
    void portWorker();
    RtMidiDevice* openMidiPortByName(std::vector<OpenPort>& ports, const std::string& name);
    void startWorker();

    MidiDeviceFactory deviceFactory_;
    MidiRecorder recorder_;
    std::array<Slot, kSlots> slots_;
    DrumKit kit_;
    std::map<int, std::string> loadedPads_, loadedNotes_;

    // Synthesiser control.
    std::mutex paramMutex_;
    std::array<CcEntry, 128> ccMap_{};
    std::atomic<std::int32_t> learnTarget_{-1};
    float learnLo_ = 0.0f, learnHi_ = 1.0f;
    std::atomic<std::int32_t> lastLearned_{-1};
    BuiltinSynthParams base_;
    std::array<float, 7> overrides_{-1, -1, -1, -1, -1, -1, -1};

    // Live input.
    std::mutex liveMutex_;
    std::array<LiveMidiEvent, kLiveRing> live_{};
    std::atomic<std::uint32_t> liveWrite_{0}, liveRead_{0};
    std::array<std::array<std::uint8_t, kSysexBytes>, kSysexSlots> sysex_{};
    std::array<std::uint32_t, kSysexSlots> sysexLength_{};
    std::array<std::atomic<bool>, kSysexSlots> sysexInUse_{};
    std::atomic<std::uint64_t> liveDrops_{0}, sysexRejected_{0}, sysexDropped_{0};
    std::string projectText_;

    // Format and scratch.
    double sampleRate_ = 48000.0;
    std::int32_t maxBlock_ = 1024;
    std::vector<float> scratch_;
    std::array<ScheduledMidiEvent, kEventBuffer> events_{};
    std::array<ScheduledMidiEvent, kEventBuffer> outEvents_{};
    std::int32_t lastFrames_ = 0;

    // Continuity and clocks.
    bool wasPlaying_ = false;
    std::int64_t lastStart_ = 0;
    std::int32_t lastLength_ = 0;
    bool idleActive_ = false;
    std::int64_t idleNextStart_ = 0;
    std::int64_t sampleClock_ = 0;
    std::int64_t blockStartClock_ = 0;
    std::int64_t blockTransport_ = -1;
    std::atomic<std::int64_t> blockStartNanos_{0};
    std::atomic<std::int64_t> blockStartClockShared_{0};
    std::atomic<bool> blockSeen_{false};

    // Routing.
    std::atomic<std::int32_t> liveTargetSlot_{1};
    std::atomic<bool> liveTargetMonitor_{true};
    std::atomic<bool> armedDrums_{false};
    std::atomic<bool> panicRequest_{false};
    std::atomic<bool> hasScheduledEvents_{false};
    std::optional<MidiSlotMap> slotMap_;

    // MIDI output.
    SlotEventQueue outQueue_, clockQueue_;
    std::atomic<bool> outQueueHasEvents_{false};
    std::array<OutMessage, kOutRing> out_{};
    std::atomic<std::uint32_t> outWrite_{0}, outRead_{0};
    std::array<std::array<std::uint8_t, kSysexBytes>, kOutSysexSlots> outSysex_{};
    std::array<std::uint32_t, kOutSysexSlots> outSysexLength_{};
    std::array<std::atomic<bool>, kOutSysexSlots> outSysexInUse_{};
    std::atomic<std::uint64_t> sent_{0}, outDrops_{0}, outSysexSent_{0}, outSysexDropped_{0};
    std::mutex portMutex_;
    std::condition_variable portWake_;
    std::vector<std::string> portNames_;
    std::string routeName_, clockName_, mtcName_;
    std::atomic<std::int32_t> routeIndex_{-1}, routeChannel_{0}, clockIndex_{-1}, mtcIndex_{-1}, mtcRate_{1};
    std::deque<DirectMessage> direct_;
    std::int32_t clockStartedOn_ = -1;
    bool clockRunning_ = false, clockPending_ = false;
    std::int64_t clockExpected_ = 0;
    bool mtcRunning_ = false;
    std::int32_t mtcRateInUse_ = 1;
    std::int64_t mtcNext_ = 0, mtcExpected_ = 0;
    std::thread worker_;
    std::atomic<bool> stop_{false};
};
