#pragma once
// The MIDI recorder: every event the instrument node receives enters a lock-free ring on the audio
// thread; a drain (every 200 ms on the recorder's own thread, and before every operation that
// needs fresh data) moves the events into the retrospective buffer, the running take with its
// crash-safe journal, and the step-input list.

#include "midi/midi_take.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MidiTakeStart {
    uint8_t mergePasses = 0;
    double loopStart = 0.0, loopEnd = 0.0;
    double startSeconds = 0.0;
    uint8_t passesAsTakes = 0;
    double punchIn = 0.0, punchOut = 0.0;
    uint64_t sourceMask = 0;
};

class MidiRecorder;

// The take journal "midi-take.journal": a 64-byte header and 32-byte records, system-exclusive
// bytes in continuation blocks after their record.
namespace MidiTakeJournal {
std::string path(const std::string& folder);
// With the recorder lock held.
void open(MidiRecorder& recorder);
void close(MidiRecorder& recorder, bool remove);
bool recover(MidiRecorder& recorder, const std::string& folder, EngineMidiClip& clip, std::string& error);
bool clear(const std::string& folder);
}  // namespace MidiTakeJournal

class MidiRecorder {
public:
    static constexpr uint64_t kRingSize = 32768;
    static constexpr int kSysexSlots = 16;
    static constexpr int kSysexBytes = 4096;
    static constexpr uint64_t kStoreLimit = 16777216;

    MidiRecorder() = default;
    ~MidiRecorder();
    MidiRecorder(const MidiRecorder&) = delete;
    MidiRecorder& operator=(const MidiRecorder&) = delete;

    void setSampleRate(double rate);
    void startDrainThread();
    void shutdown();

    // Producer: the audio thread only; never locks or allocates.
    void push(const MidiRecordEvent& event);
    void pushSysex(int64_t engineTime, int64_t timelinePos, const uint8_t* bytes, std::size_t length, uint16_t source);
    void setClock(int64_t nowEngineTime, int64_t transportPos) {
        nowEngineTime_.store(nowEngineTime, std::memory_order_relaxed);
        transportPos_.store(transportPos, std::memory_order_relaxed);
    }

    uint64_t arm(uint64_t trackId, bool on);
    bool start(const MidiTakeStart& take, std::string& error);
    bool stop(std::vector<EngineMidiClip>& clips, std::string& error);
    bool retroCapture(double positionSeconds, EngineMidiClip& clip, std::string& error);
    void setRetroSeconds(uint32_t seconds);
    void setJournalDir(const std::string& folder);
    void setTempoMap(const EngineTempoMap& map);
    void drain();
    // Step input: while on, every drained note-on (at most 64 between polls) waits in the pending
    // list; switching it off empties the list. Taking the notes drains first and empties the list.
    struct StepNote {
        uint8_t channel = 0, key = 0, velocity = 0;
    };
    void setStepInput(bool on);
    std::vector<StepNote> takeStepNotes();

    bool recording() const { return recording_.load(); }
    bool armed() const { return armed_.load(); }
    bool retroEnabled() const { return retroEnabled_.load() != 0; }
    uint64_t ringOverflow() const { return ringOverflow_.load(); }
    uint64_t sysexRejected() const { return sysexRejected_.load(); }
    uint64_t sysexDropped() const { return sysexDropped_.load(); }
    uint32_t retroSeconds();
    std::size_t retroCount();
    // Holds the drain off (tests and benchmarks that fill the ring).
    std::unique_lock<std::mutex> holdDrain() { return std::unique_lock<std::mutex>(mutex_); }

private:
    friend void MidiTakeJournal::open(MidiRecorder&);
    friend void MidiTakeJournal::close(MidiRecorder&, bool);
    friend bool MidiTakeJournal::recover(MidiRecorder&, const std::string&, EngineMidiClip&, std::string&);

    void drainEvents();  // lock held
    bool adoptSysex(MidiRecordEvent& event);
    void pruneSysexStore();
    void appendToJournal(std::size_t from);
    void drainThreadMain();

    std::array<MidiRecordEvent, kRingSize> ring_{};
    std::atomic<uint64_t> writeCount_{0}, readCount_{0};
    std::atomic<uint64_t> ringOverflow_{0}, sysexRejected_{0}, sysexDropped_{0};
    std::array<std::array<uint8_t, kSysexBytes>, kSysexSlots> staging_{};
    std::array<uint16_t, kSysexSlots> stagingLength_{};
    std::array<std::atomic<uint8_t>, kSysexSlots> stagingClaim_{};
    std::atomic<int64_t> nowEngineTime_{0}, transportPos_{-1};

    std::mutex mutex_;  // the recorder lock
    double sampleRate_ = 48000.0;
    std::deque<MidiRecordEvent> retro_;
    uint32_t retroSeconds_ = 60;
    std::atomic<uint8_t> retroEnabled_{1};
    std::atomic<uint8_t> recording_{0}, armed_{0};
    std::atomic<uint64_t> armedTrackId_{0};
    std::vector<MidiRecordEvent> take_;
    MidiTakeStart takeStart_;
    int64_t takeStartEngineTime_ = 0;
    double takeStartSeconds_ = 0.0;
    MidiSysexStore store_;
    uint64_t storeBytes_ = 0;
    uint32_t nextSysexId_ = 1;
    EngineTempoMap tempo_;
    std::string journalDir_;
    std::FILE* journal_ = nullptr;
    int64_t lastCommitMs_ = 0;
    bool stepInput_ = false;
    std::vector<StepNote> stepNotes_;

    std::thread drainThread_;
    bool stop_ = false;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};
