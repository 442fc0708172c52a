#pragma once
// The latency report of the latency panel: device block and stream latency, DSP load, dropouts,
// the round-trip probe's results, the effects and instruments with their latencies and the plug-in
// delay compensation that follows from them.

#include <cstdint>
#include <string>
#include <vector>

namespace daw {

class DawEngine;
class LatencyProbe;

struct EffectLatencyEntry {
    std::string where;  // the track's or bus's name, or "Track N" / "Bus N" when it has none
    std::string name;   // the effect slot's name
    std::uint32_t frames = 0;
    bool enabled = true;
};

struct InstrumentLatencyEntry {
    std::int32_t slot = 0;
    std::string name;
    std::uint32_t frames = 0;
    bool bypass = false;
};

struct LatencyStatus {
    double sampleRate = 48000.0;
    std::int32_t blockFrames = 0;
    float cpu = 0.0f;
    std::uint64_t dropouts = 0;
    std::uint32_t streamFrames = 0;
    std::int32_t probeState = 0;
    std::vector<std::int64_t> probeResults;  // round trips in frames, in measurement order
    std::vector<EffectLatencyEntry> effects;
    std::vector<InstrumentLatencyEntry> instruments;
};

// Copies the probe's state and the results published so far.
void readLatencyProbe(const LatencyProbe& probe, LatencyStatus& status);
// Reads the engine's values and the probe; the effect list only with `withEffects`. Runs under
// the engine mutex while the audio thread renders.
LatencyStatus buildLatencyStatus(DawEngine& engine, bool withEffects);
// The compact JSON report; the delay compensation is the largest latency of the enabled effects
// and of every listed instrument, bypassed ones included.
std::string latencyReportJson(const LatencyStatus& status);

}  // namespace daw
