// The exported MIDI play, project, strip, drum-pad and input-port functions, the MIDI output
// functions with the external instrument return, and the generator-track functions. Each runs in
// the export frame on the calling thread under the engine mutex.

#include "base/qm_export.h"
#include "host/export_frame.h"
#include "host/qm_midi.h"
#include "instruments/drum_kit.h"
#include "instruments/midi_instrument_node.h"
#include "instruments/rtmidi_device.h"
#include "storage/project_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

using daw::DawEngine;
using engine_host::giveText;
using engine_host::refuse;
using engine_host::runEngineExport;

namespace {

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// Runs `fn` with the engine's MIDI instrument node when the engine has one; 0 either way.
template <class Fn>
std::int32_t withNode(qm_engine* handle, Fn&& fn) {
    return runEngineExport(handle, [&](DawEngine& engine) {
        if (auto* node = engine.midiInstrument()) fn(*node);
        return QM_ENGINE_OK;
    });
}

// The handle's input-port enumerator, made on first use under the handle's feature lock.
class InputEnumerator final : public engine_host::HandleFeature {
public:
    std::unique_ptr<RtMidiDevice> device = makeRtMidiDevice();
    std::mutex mutex;
};

std::vector<std::string> inputNames(qm_engine* handle) {
    InputEnumerator* enumerator = nullptr;
    {
        std::lock_guard<std::mutex> lock(handle->featureMutex);
        if (!handle->midiInputEnumerator) handle->midiInputEnumerator = std::make_unique<InputEnumerator>();
        enumerator = static_cast<InputEnumerator*>(handle->midiInputEnumerator.get());
    }
    std::lock_guard<std::mutex> lock(enumerator->mutex);
    return enumerator->device->listInputs();
}

}  // namespace

// ---- live play, project, strips and pads ----

QM_EXPORT int32_t qm_midi_note_on(qm_engine* engine, int32_t channel, int32_t note, int32_t velocity) {
    return withNode(engine, [&](MidiInstrumentNode& node) { node.liveNoteOn(channel, note, velocity, 255); });
}

QM_EXPORT int32_t qm_midi_note_off(qm_engine* engine, int32_t channel, int32_t note) {
    return withNode(engine, [&](MidiInstrumentNode& node) { node.liveNoteOff(channel, note, 255); });
}

QM_EXPORT int32_t qm_midi_panic(qm_engine* engine) {
    return withNode(engine, [](MidiInstrumentNode& node) { node.panic(); });
}

QM_EXPORT int32_t qm_midi_set_preset(qm_engine* engine, int32_t preset) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        e.setMidiPreset(preset);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midi_set_project_json(qm_engine* engine, const char* json) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        std::string reason;
        if (e.setMidiProjectJson(textOf(json), reason)) return QM_ENGINE_OK;
        return refuse(engine, reason.empty() ? "invalid MIDI project JSON" : reason);
    });
}

QM_EXPORT int32_t qm_midi_get_project_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t { return giveText(engine, e.midiProjectText(), out); });
}

QM_EXPORT int32_t qm_midi_strip_mix(qm_engine* engine, int64_t midi_track_id, double gain, double pan) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        const bool found = e.setMidiTrackMix(static_cast<std::uint64_t>(midi_track_id), static_cast<float>(gain),
                                             static_cast<float>(pan));
        return found ? QM_ENGINE_OK : QM_ENGINE_BAD_ARGUMENT;
    });
}

QM_EXPORT int32_t qm_midi_strip_peak(qm_engine* engine, int32_t strip, double* out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = -100.0;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        if (strip < 0 || strip >= static_cast<int32_t>(daw::kMidiStripCount)) return QM_ENGINE_BAD_ARGUMENT;
        *out = e.stripLevel(static_cast<std::size_t>(strip)).levelDb();
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midi_strip_target(qm_engine* engine, int64_t midi_track_id) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        const std::uint32_t target = e.midiStripTarget(static_cast<std::uint64_t>(midi_track_id));
        return target == 0xFFFFFFFFu ? QM_ENGINE_BAD_ARGUMENT : static_cast<std::int32_t>(target);
    });
}

QM_EXPORT int32_t qm_midi_drum_pad_loaded(qm_engine* engine, int32_t pad) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        auto* node = e.midiInstrument();
        if (node == nullptr || pad < 0 || pad > 127) return 0;
        return node->drumKit().noteSample(pad) != nullptr ? 1 : 0;
    });
}

// ---- input ports ----

QM_EXPORT int32_t qm_midi_input_count(qm_engine* engine) {
    if (engine == nullptr) return 0;
    try {
        return static_cast<int32_t>(inputNames(engine).size());
    } catch (...) {
        return 0;
    }
}

QM_EXPORT const char* qm_midi_input_name(qm_engine* engine, int32_t index) {
    thread_local std::string name;
    name.clear();
    if (engine == nullptr || index < 0) return name.c_str();
    try {
        const auto names = inputNames(engine);
        if (static_cast<std::size_t>(index) < names.size()) name = names[static_cast<std::size_t>(index)];
    } catch (...) {
        name.clear();
    }
    return name.c_str();
}

// ---- MIDI output and the external instrument return ----

QM_EXPORT int32_t qm_midiout_clock_port(qm_engine* engine, const char* port) {
    return withNode(engine, [&](MidiInstrumentNode& node) { node.setClockPort(textOf(port)); });
}

QM_EXPORT int32_t qm_midiout_mtc_port(qm_engine* engine, const char* port, int32_t rate_code) {
    const int rate = rate_code >= 0 && rate_code <= 3 ? rate_code : 1;
    return withNode(engine, [&](MidiInstrumentNode& node) { node.setMtcPort(textOf(port), rate); });
}

QM_EXPORT int32_t qm_midiout_live_route(qm_engine* engine, const char* port, int32_t channel) {
    return withNode(engine, [&](MidiInstrumentNode& node) { node.setLiveRoute(textOf(port), channel & 15); });
}

QM_EXPORT int32_t qm_midiout_send_program(qm_engine* engine, const char* port, int32_t channel, int32_t bank_msb,
                                          int32_t bank_lsb, int32_t program) {
    if (port == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    return withNode(engine, [&](MidiInstrumentNode& node) {
        if (*port != '\0') node.sendProgramChange(port, channel, bank_msb, bank_lsb, program);
    });
}

QM_EXPORT int32_t qm_midiout_stats_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        nlohmann::json stats{{"sent", 0}, {"dropped", 0}};
        if (auto* node = e.midiInstrument()) {
            const auto counters = node->counters();
            stats["sent"] = counters.sent;
            stats["dropped"] = counters.outDrops;
        }
        return giveText(engine, stats.dump(), out, "out of memory");
    });
}

QM_EXPORT int32_t qm_midi_ext_return_set(qm_engine* engine, int32_t enabled, int32_t monitor, int32_t record,
                                         int32_t left_input, int32_t right_input, double gain_db, double latency_ms,
                                         int32_t audio_track) {
    if (left_input < 0 || left_input > 255 || right_input < 0 || right_input > 255) return QM_ENGINE_BAD_ARGUMENT;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        DawEngine::ExternalReturnSettings settings;
        settings.enabled = enabled != 0;
        settings.monitor = monitor != 0;
        settings.record = record != 0;
        settings.leftInput = left_input;
        settings.rightInput = right_input;
        settings.gainDb = std::isnan(gain_db) ? -60.0f : static_cast<float>(std::clamp(gain_db, -60.0, 24.0));
        settings.latencyMs = std::isnan(latency_ms) ? 0.0 : std::clamp(latency_ms, 0.0, 2000.0);
        settings.audioTrack = audio_track < 0 ? -1 : audio_track;
        e.setExternalReturn(settings);
        return QM_ENGINE_OK;
    });
}

// ---- generator tracks ----

QM_EXPORT int32_t qm_gen_set_spec(qm_engine* engine, int32_t track, const char* json) {
    if (track < 0) return QM_ENGINE_BAD_ARGUMENT;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        const auto index = static_cast<std::uint64_t>(track);
        daw::GeneratorSpec spec{};
        e.generatorStateForTrack(index, spec);
        const std::string text = textOf(json);
        if (!text.empty()) {
            const auto given = nlohmann::json::parse(text, nullptr, false);
            if (given.is_discarded() || !given.is_object()) return refuse(engine, "invalid generator JSON");
            nlohmann::json merged = daw::ambientGeneratorToJson(spec);
            for (const auto& [key, value] : given.items()) merged[key] = value;
            spec = daw::ambientGeneratorFromJson(merged);
        }
        std::string reason;
        return e.setGeneratorTrack(index, spec, reason) ? QM_ENGINE_OK : refuse(engine, reason);
    });
}

QM_EXPORT int32_t qm_gen_set_macro(qm_engine* engine, int32_t track, int32_t macro, float value) {
    if (track < 0) return QM_ENGINE_BAD_ARGUMENT;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        if (macro >= 0 && macro <= 5 &&
            e.setGeneratorMacro(static_cast<std::uint64_t>(track), static_cast<std::uint32_t>(macro), clamped))
            return QM_ENGINE_OK;
        return refuse(engine, "not a generator track, or macro out of range");
    });
}

QM_EXPORT int32_t qm_gen_audition(qm_engine* engine, int32_t track, int32_t on) {
    if (track < 0) return QM_ENGINE_BAD_ARGUMENT;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        std::string reason;
        return e.auditionGenerator(static_cast<std::uint64_t>(track), on != 0, reason) ? QM_ENGINE_OK
                                                                                        : refuse(engine, reason);
    });
}

QM_EXPORT int32_t qm_gen_state_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t { return giveText(engine, e.generatorTracksJson(), out); });
}

QM_EXPORT void qm_gen_free_string(char* text) { std::free(text); }
