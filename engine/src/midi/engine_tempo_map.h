#pragma once
// Tempo and meter map of the engine's MIDI side: ticks (960 per quarter note), seconds,
// sample positions and bar/beat positions, plus the metronome's beat grid.

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t kTicksPerQuarter = 960;
constexpr int64_t kTicksPerWhole = 3840;

struct MidiMarker {
    int64_t tick = 0;
    std::string name;
    uint32_t colour = 0;
};

struct MidiTempoPoint {
    int64_t tick = 0;
    double bpm = 120.0;
    bool ramp = false;  // the tempo changes linearly in ticks up to the next point
};

struct MidiMeterPoint {
    int32_t bar = 0;  // bars count from 0
    int32_t numerator = 4;
    int32_t denominator = 4;
};

struct BarBeatTick {
    int32_t bar = 0;
    int32_t beat = 0;
    int64_t tick = 0;  // tick within the beat
};

// One metronome grid entry. kind: 0 first beat of a bar, 1 other beat, 2 subdivision.
struct BeatTick {
    int64_t samplePosition = 0;
    int64_t tick = 0;
    uint8_t kind = 0;
    bool countIn = false;
};

struct BeatGridOptions {
    int32_t subdivisions = 1;
    int32_t countInBars = 0;
    int64_t countInEndTick = 0;
};

// The five time-map fields shared by the project model and every player's map. They change only
// through EngineTempoMap::setTempoPoints/setMeterPoints, which keep them sorted, complete and in
// range and keep the two derived tables in step.
struct MidiTimeMaps {
    std::vector<MidiMarker> markers;
    std::vector<MidiTempoPoint> tempoPoints{MidiTempoPoint{}};
    std::vector<double> tempoSeconds{0.0};
    std::vector<MidiMeterPoint> meterPoints{MidiMeterPoint{}};
    std::vector<int64_t> meterBarTicks{0};
};

class EngineTempoMap : public MidiTimeMaps {
public:
    EngineTempoMap() = default;
    // A player's map: the project's time maps at the player's rate.
    EngineTempoMap(const MidiTimeMaps& maps, double rate) : MidiTimeMaps(maps), sampleRate(rate) {}

    double sampleRate = 48000.0;

    void reset();
    void setTempoPoints(std::vector<MidiTempoPoint> points);
    void setMeterPoints(std::vector<MidiMeterPoint> points);
    void rebuild();

    // Everything below only reads and is safe on the audio thread.
    std::size_t tempoIndexAt(int64_t tick) const;
    static double segmentSeconds(int64_t ticks, int64_t span, double bpm0, double bpm1, bool ramp);
    double secondsAtTick(int64_t tick) const;
    int64_t sampleAtTick(int64_t tick) const;
    int64_t tickAtSeconds(double seconds) const;
    double bpmAtTick(int64_t tick) const;
    BarBeatTick barBeatTickAt(int64_t tick) const;
    int64_t tickAtBarBeat(int32_t bar, int32_t beat, int64_t tickInBeat) const;
    const MidiMeterPoint& meterPointForBar(int32_t bar) const;

    // Metronome clicks of the block [start, end) in sample positions, written into `out` in the
    // order found. Never allocates; reports a full array through `overflow` instead of growing.
    int beatsInBlock(double rate, int64_t start, int64_t end, const BeatGridOptions& options,
                     BeatTick* out, int capacity, bool* overflow) const;
};

// Rounds to the nearest integer with halves away from zero; NaN gives 0 and values beyond the
// 64-bit range saturate (a cast would be undefined there).
int64_t roundToInt64(double value);
