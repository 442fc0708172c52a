#pragma once
// The engine handle behind the exported qm_engine_* functions, shared with the other exported
// families of the library (MIDI, instruments, metronome) that take the same handle.

#include "host/engine_host.h"
#include "host/qm_engine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_host {

// An object that an exported family creates on first use and keeps on the handle until
// qm_engine_destroy (the MIDI input enumerator, the MIDI port manager).
class HandleFeature {
public:
    virtual ~HandleFeature() = default;
};

}  // namespace engine_host

// Members are destroyed in reverse order: the MIDI port manager, the MIDI input enumerator, the
// last error, the arguments and finally the host.
struct qm_engine {
    engine_host::EngineHost host;
    qm_engine_options options{20, 1, 1, 0, 0};
    std::vector<std::string> arguments;
    std::mutex lastErrorMutex;
    std::string lastError;
    // Handle-owned copies of what the last start put in force, returned by the text exports.
    std::string bindAddress;
    std::string token;
    // The text the last qm_engine_instrument_track_json returned.
    std::mutex instrumentTrackMutex;
    std::string instrumentTrackJson;
    // Guards the creation of the handle's features below.
    std::mutex featureMutex;
    std::unique_ptr<engine_host::HandleFeature> midiInputEnumerator;
    std::unique_ptr<engine_host::HandleFeature> midiPortManager;
    // Live instrument route, exchanged by the instrument-slot exports.
    std::atomic<std::int32_t> liveInstrumentSlot{-1};
    std::atomic<bool> liveInstrumentOn{false};
};

namespace engine_host {
// Stores the handle's last error under its lock.
void setLastError(qm_engine* engine, const std::string& text);
}  // namespace engine_host
