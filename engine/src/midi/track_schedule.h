#pragma once
// Track event scheduling: a project's MIDI tracks flattened into events at sample positions,
// computed off the audio thread, and the per-destination queue that hands a finished schedule to
// the audio thread without locks and plays it block by block.

#include "midi/engine_midi_project.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ScheduledMidiEvent {
    int64_t time = 0;  // sample position in a schedule; offset within the block once pulled
    uint8_t type = 0;  // 0 note off, 1 note on, 2 CC, 3 bend, 4 program, 5 ch. pressure, 6 poly, 7 clock, 8 sysex
    uint8_t channel = 0;
    uint8_t data1 = 0;   // note, controller or program; the output port number for sysex
    uint16_t value = 0;  // velocity, controller value, 14-bit bend, pressure
    uint32_t port = 0;   // 1-based output port (0 none); clock count for clock ticks; payload index for sysex
    uint8_t pad = 0;     // drum pad 0..16
};

namespace scheduled_event_type {
constexpr uint8_t noteOff = 0, noteOn = 1, controlChange = 2, pitchBend = 3, programChange = 4,
                  channelPressure = 5, polyPressure = 6, clockTick = 7, sysex = 8;
}

struct ScheduledEventList {
    std::vector<ScheduledMidiEvent> events;     // sorted: time, then note offs, others, note ons
    std::vector<std::vector<uint8_t>> payloads; // system-exclusive bytes that type 8 events index
};

// Stable sort by time; at equal times note offs first, then every other type, then note ons.
void sortScheduledEvents(std::vector<ScheduledMidiEvent>& events);
std::unique_ptr<ScheduledEventList> makeScheduledEventList(std::vector<ScheduledMidiEvent> events,
                                                           std::vector<std::vector<uint8_t>> payloads);

// Track id -> slot number as the engine's slot assignment gives it (5 drums, 6..15 synthesisers).
using MidiSlotMap = std::unordered_map<uint64_t, int32_t>;

enum class ScheduleMode : int { builtin = 0, external = 1 };

// The unsorted events of every clip of the tracks the mode selects. In external mode the tracks'
// output port names are numbered through `portNames` (appended to, at most 254 names).
std::vector<ScheduledMidiEvent> scheduleTrackEvents(const EngineMidiProject& project, double sampleRate,
                                                    ScheduleMode mode, std::vector<std::string>* portNames,
                                                    bool skipAmbientTracks, bool skipOtherTracks,
                                                    const MidiSlotMap* slotMap, std::vector<uint8_t>* slotIndexOut,
                                                    std::vector<std::vector<uint8_t>>* payloadsOut);

class SlotEventQueue {
public:
    static constexpr int kRetireSlots = 32;
    static constexpr int kPanicEvents = 48;

    SlotEventQueue() = default;
    ~SlotEventQueue();
    SlotEventQueue(const SlotEventQueue&) = delete;
    SlotEventQueue& operator=(const SlotEventQueue&) = delete;

    // Control thread (one at a time). A null list installs an empty schedule.
    void install(std::unique_ptr<ScheduledEventList> list);
    void freeRetired();
    void requestReset() { resetRequest_.store(true, std::memory_order_release); }
    uint64_t droppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    uint64_t retireLeaks() const { return retireLeaks_.load(std::memory_order_relaxed); }

    // Audio thread only: no allocation, no lock.
    int pull(int64_t blockStart, int frames, bool loopOn, int64_t loopStart, int64_t loopEnd,
             ScheduledMidiEvent* out, int capacity);
    int panic(ScheduledMidiEvent* out, int capacity);
    int releaseAll(ScheduledMidiEvent* out, int capacity);
    int heldNoteCount() const;
    // The list the last pull played from (its payloads resolve type 8 events); null before any.
    const ScheduledEventList* currentList() const { return current_; }

private:
    struct Output {
        ScheduledMidiEvent* events;
        int capacity;
        int count;
    };
    void write(Output& out, const ScheduledMidiEvent& event, int64_t offset);
    void releaseHeld(Output& out, int64_t offset);
    void continuePanic(Output& out);

    std::atomic<ScheduledEventList*> pending_{nullptr};
    std::array<std::atomic<ScheduledEventList*>, kRetireSlots> retired_{};
    std::atomic<uint64_t> retireLeaks_{0};
    std::atomic<bool> resetRequest_{false};
    std::atomic<uint64_t> dropped_{0};

    ScheduledEventList* current_ = nullptr;
    bool playing_ = false;
    int64_t lastEnd_ = 0;
    bool panicActive_ = false;
    int32_t panicProgress_ = 0;
    bool notesOffPending_ = false;
    uint8_t heldCount_[16][128] = {};
    uint64_t heldBits_[32] = {};  // word = channel * 2 + note / 64
};
