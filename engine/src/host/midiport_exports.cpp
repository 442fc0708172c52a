// The exported MIDI port functions (qm_midiport_*) and the input-port open and close of the MIDI
// family. They need the handle, not a running engine; messages of the open inputs reach the
// engine's MIDI instrument as live input.

#include "base/qm_export.h"
#include "host/export_frame.h"
#include "host/midi_port_manager.h"
#include "host/qm_midi.h"
#include "instruments/midi_instrument_node.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

using qm_host::MidiPortManager;

namespace {

// Plays one received message on the engine's MIDI instrument, tagged with its input number.
void routeToInstrument(qm_engine* handle, std::uint32_t input, const std::uint8_t* bytes, std::size_t length) {
    if (length < 2) return;
    const int port = static_cast<int>(input & 0xFF);
    handle->host.withEngine([&](daw::DawEngine& engine) {
        MidiInstrumentNode* node = engine.midiInstrument();
        if (node == nullptr) return;
        const int channel = bytes[0] & 0x0F;
        const int d1 = bytes[1] & 0x7F;
        const int d2 = length >= 3 ? bytes[2] & 0x7F : 0;
        switch (bytes[0] & 0xF0) {
        case 0x80: node->liveNoteOff(channel, d1, port); break;
        case 0x90: d2 > 0 ? (void)node->liveNoteOn(channel, d1, d2, port) : (void)node->liveNoteOff(channel, d1, port); break;
        case 0xA0: node->livePolyPressure(channel, d1, d2, port); break;
        case 0xB0: node->liveControlChange(channel, d1, d2, port); break;
        case 0xC0: node->liveProgramChange(channel, d1, port); break;
        case 0xD0: node->liveChannelPressure(channel, d1, port); break;
        case 0xE0: node->livePitchBend(channel, d1 | (d2 << 7), port); break;
        default:
            if (bytes[0] == 0xF0) node->liveSysex(bytes, length, port);
            break;
        }
    });
}

MidiPortManager& portManager(qm_engine* handle) {
    return MidiPortManager::instance(handle, [handle](std::uint32_t input, const std::uint8_t* bytes,
                                                      std::size_t length) {
        routeToInstrument(handle, input, bytes, length);
    });
}

// Runs `work` (returning the export's code) with the handle's port manager; exceptions become -7.
template <class Work>
std::int32_t withPorts(qm_engine* handle, Work&& work) {
    if (handle == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        return work(portManager(handle));
    } catch (const std::exception& e) {
        engine_host::setLastError(handle, e.what());
    } catch (...) {
        engine_host::setLastError(handle, "unknown error");
    }
    return QM_ENGINE_CAUGHT_FAILURE;
}

}  // namespace

QM_EXPORT int32_t qm_midiport_list_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.requestScan(60);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& in : ports.snapshotInputs())
            list.push_back({{"slot", in.slot},         {"name", in.name},           {"connected", in.connected},
                            {"enabled", in.enabled},   {"open", in.open},           {"channelMask", in.channelMask},
                            {"activity", in.activity}, {"keyLow", in.keyLow},       {"keyHigh", in.keyHigh},
                            {"transpose", in.transpose}});
        return engine_host::giveText(engine, list.dump(), out);
    });
}

QM_EXPORT int32_t qm_midiport_outputs_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.requestScan(400);
        return engine_host::giveText(engine, nlohmann::json(ports.outputNames()).dump(), out);
    });
}

QM_EXPORT int32_t qm_midiport_recent_json(qm_engine* engine, uint64_t since, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withPorts(engine, [&](MidiPortManager& ports) {
        const auto [latest, entries] = ports.recentSince(since);
        nlohmann::json events = nlohmann::json::array();
        for (const auto& entry : entries) {
            nlohmann::json event{{"s", entry.sequence}, {"p", entry.input}};
            const std::size_t shown = entry.sysexLength > 0 ? std::min<std::size_t>(entry.bytes.size(), 16) : entry.bytes.size();
            event["b"] = std::vector<unsigned>(entry.bytes.begin(), entry.bytes.begin() + static_cast<long>(shown));
            if (entry.sysexLength > 0) event["n"] = entry.sysexLength;
            events.push_back(std::move(event));
        }
        return engine_host::giveText(engine, nlohmann::json{{"seq", latest}, {"events", events}}.dump(), out);
    });
}

QM_EXPORT int32_t qm_midiport_select_output(qm_engine* engine, const char* name) {
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.requestScan(400);
        return ports.selectOutput(name != nullptr ? name : "") ? QM_ENGINE_OK : QM_ENGINE_START_FAILED;
    });
}

QM_EXPORT int32_t qm_midiport_set_enabled(qm_engine* engine, const char* name, int32_t on) {
    if (name == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.setEnabled(name, on != 0);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midiport_set_channel_mask(qm_engine* engine, const char* name, int32_t mask) {
    if (name == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.setChannelMask(name, mask);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midiport_set_zone(qm_engine* engine, const char* name, int32_t low_key, int32_t high_key,
                                       int32_t transpose) {
    if (name == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    return withPorts(engine, [&](MidiPortManager& ports) {
        ports.setZone(name, low_key, high_key, transpose);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midi_input_open(qm_engine* engine, int32_t index) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    const std::string name = qm_midi_input_name(engine, index);
    const auto failed = [&] { return engine_host::refuse(engine, "could not open the MIDI input"), -3; };
    if (name.empty()) return failed();
    const std::int32_t code = withPorts(engine, [&](MidiPortManager& ports) {
        ports.closeAllInputs();
        ports.setEnabled(name, true);
        for (const auto& in : ports.snapshotInputs())
            if (in.name == name && in.open) return QM_ENGINE_OK;
        return QM_ENGINE_START_FAILED;
    });
    return code == QM_ENGINE_START_FAILED ? failed() : code;
}

QM_EXPORT int32_t qm_midi_input_close(qm_engine* engine) {
    return withPorts(engine, [](MidiPortManager& ports) {
        ports.closeAllInputs();
        return QM_ENGINE_OK;
    });
}
