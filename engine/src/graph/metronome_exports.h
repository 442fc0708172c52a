#pragma once
// The exported qm_metronome_* functions and what they need of the engine host. The host installs
// a lookup that turns the opaque handle into its MetronomeHost; the functions then run their work
// on the live engine through it. Results: 0 done, -1 missing handle, -2 no engine runs,
// -7 the work threw (the host's last-error text then holds the reason).

#include "base/qm_export.h"
#include "graph/metronome_node.h"

#include <cstdint>
#include <functional>
#include <string>

namespace daw {

// The engine core's side: its stored settings record and the graph's metronome node.
class MetronomeEngine {
public:
    virtual ~MetronomeEngine() = default;
    virtual MetronomeSettings metronomeSettings() = 0;
    // Stores the record and copies it, clamped, into the node when one exists.
    virtual void setMetronomeSettings(const MetronomeSettings& settings) = 0;
    virtual MetronomeNode* metronome() = 0;
};

// The engine host's side: run work on the live engine under its lock (false when none exists; an
// exception of the work passes through), and keep the last-error text.
class MetronomeHost {
public:
    virtual ~MetronomeHost() = default;
    virtual bool withEngine(const std::function<void(MetronomeEngine&)>& work) = 0;
    virtual void setLastError(const std::string& text) = 0;
};

using MetronomeHostLookup = MetronomeHost* (*)(void* handle);
// Installed by the engine host; without it every call with a handle answers -2.
void setMetronomeHostLookup(MetronomeHostLookup lookup);

}  // namespace daw

QM_EXPORT int qm_metronome_set_enabled(void* handle, int on);
QM_EXPORT int qm_metronome_set_accent(void* handle, int on);
QM_EXPORT int qm_metronome_set_only_when_recording(void* handle, int on);
QM_EXPORT int qm_metronome_set_volume(void* handle, float volume);
QM_EXPORT int qm_metronome_set_count_in_bars(void* handle, int bars);
QM_EXPORT int qm_metronome_set_subdivision(void* handle, int clicksPerBeat);
QM_EXPORT int qm_metronome_start_count_in(void* handle, double targetSeconds);
QM_EXPORT int qm_metronome_cancel_count_in(void* handle);
QM_EXPORT int qm_metronome_count_in_active(void* handle, int* active, std::int64_t* samplesLeft);
