#include "graph/metronome_exports.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

namespace daw {
namespace {

std::atomic<MetronomeHostLookup> hostLookup{nullptr};

int runOnEngine(void* handle, const std::function<void(MetronomeEngine&)>& work) noexcept {
    if (!handle) return -1;
    MetronomeHost* host = nullptr;
    try {
        const MetronomeHostLookup lookup = hostLookup.load(std::memory_order_acquire);
        host = lookup ? lookup(handle) : nullptr;
        if (!host) return -2;
        return host->withEngine(work) ? 0 : -2;
    } catch (const std::exception& e) {
        try {
            if (host) host->setLastError(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            if (host) host->setLastError("unknown error");
        } catch (...) {
        }
    }
    return -7;
}

int changeSettings(void* handle, const std::function<void(MetronomeSettings&)>& change) noexcept {
    return runOnEngine(handle, [&](MetronomeEngine& engine) {
        MetronomeSettings s = engine.metronomeSettings();
        change(s);
        engine.setMetronomeSettings(s);
    });
}

}  // namespace

void setMetronomeHostLookup(MetronomeHostLookup lookup) { hostLookup.store(lookup, std::memory_order_release); }

}  // namespace daw

using daw::MetronomeEngine;
using daw::MetronomeSettings;

QM_EXPORT int qm_metronome_set_enabled(void* handle, int on) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) { s.enabled = on != 0; });
}

QM_EXPORT int qm_metronome_set_accent(void* handle, int on) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) { s.accent = on != 0; });
}

QM_EXPORT int qm_metronome_set_only_when_recording(void* handle, int on) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) { s.onlyWhenRecording = on != 0; });
}

QM_EXPORT int qm_metronome_set_volume(void* handle, float volume) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) {
        s.volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    });
}

QM_EXPORT int qm_metronome_set_count_in_bars(void* handle, int bars) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) { s.countInBars = std::clamp(bars, 0, 8); });
}

QM_EXPORT int qm_metronome_set_subdivision(void* handle, int clicksPerBeat) {
    return daw::changeSettings(handle, [&](MetronomeSettings& s) { s.subdivision = std::clamp(clicksPerBeat, 1, 4); });
}

QM_EXPORT int qm_metronome_start_count_in(void* handle, double targetSeconds) {
    return daw::runOnEngine(handle, [&](MetronomeEngine& engine) {
        if (auto* node = engine.metronome()) node->startCountIn(targetSeconds);
    });
}

QM_EXPORT int qm_metronome_cancel_count_in(void* handle) {
    return daw::runOnEngine(handle, [&](MetronomeEngine& engine) {
        if (auto* node = engine.metronome()) node->cancelCountIn();
    });
}

QM_EXPORT int qm_metronome_count_in_active(void* handle, int* active, std::int64_t* samplesLeft) {
    return daw::runOnEngine(handle, [&](MetronomeEngine& engine) {
        auto* node = engine.metronome();
        if (active) *active = node && node->countInRunning() ? 1 : 0;
        if (samplesLeft) *samplesLeft = node ? node->countInRemaining() : 0;
    });
}
