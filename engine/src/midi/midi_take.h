#pragma once
// Recorded MIDI events and their conversion into a clip of the engine MIDI model: notes paired
// first in, first out, controller lanes, system exclusive, loop passes, a punch window and a
// source filter.

#include "midi/engine_midi_project.h"
#include "midi/engine_tempo_map.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One recorded event: the unit of the recorder's ring, its buffers, the take and the journal.
struct MidiRecordEvent {
    int64_t engineTime = 0;    // engine sample clock minus the input latency
    int64_t timelinePos = -1;  // timeline samples, never below 0; -1 while the transport was stopped
    uint8_t kind = 0;          // 0 note (data2 0 = off), 1 CC, 2 bend, 3 ch. pressure, 4 poly, 5 program, 6 sysex
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint16_t value = 0;  // CC value, 14-bit bend, pressure; the message length for sysex
    uint16_t source = 0;
    uint32_t sysexRef = 0;  // sysex: staging slot in the ring, store id afterwards
    uint8_t reserved[4] = {};
};
static_assert(sizeof(MidiRecordEvent) == 32, "a journal record is the event's 32 bytes");

using MidiSysexStore = std::map<uint32_t, std::vector<uint8_t>>;

struct MidiTakeParams {
    double sampleRate = 48000.0;
    int64_t startEngineTime = 0;
    double startSeconds = 0.0;
    uint8_t useTimelinePosition = 0;
    uint8_t mergePasses = 0;
    double loopStart = 0.0, loopEnd = 0.0;
    uint8_t passesAsTakes = 0;
    double punchIn = 0.0, punchOut = 0.0;
    uint64_t sourceMask = 0;
    int64_t stopEngineTime = -1;
    double stopSeconds = -1.0;
    int32_t passIndex = -1;
    const MidiSysexStore* sysexStore = nullptr;
};

// The time of an event in seconds under the conversion's parameters.
double takeEventSeconds(const MidiRecordEvent& event, const MidiTakeParams& params);
// The number of loop passes of a take (1 without a valid loop).
int countTakePasses(const std::vector<MidiRecordEvent>& events, const MidiTakeParams& params);

void buildTakeClip(const std::vector<MidiRecordEvent>& events, const EngineTempoMap& tempo,
                   const MidiTakeParams& params, EngineMidiClip& clip);
// {"midiClips":[...]} with the clips' ids renumbered 1, 2, 3 ...
std::string takeClipToJson(const EngineMidiClip& clip);
std::string takeClipsToJson(const std::vector<EngineMidiClip>& clips);
