// The exported MIDI recording functions (arm, takes, retrospective capture, step input, injected
// controllers, journal) and the MIDI statistics. The work is the recorder's and the engine's; a
// missing MIDI instrument answers -2 except where the engine alone does the work.

#include "base/qm_export.h"
#include "host/export_frame.h"
#include "host/qm_midi.h"
#include "instruments/midi_instrument_node.h"
#include "midi/midi_recorder.h"
#include "midi/midi_take.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using daw::DawEngine;
using engine_host::giveText;
using engine_host::refuse;
using engine_host::runEngineExport;

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// Runs `fn` (returning the export's code) with the engine's MIDI instrument node; -2 without one.
template <class Fn>
std::int32_t withRecorderNode(qm_engine* handle, Fn&& fn) {
    return runEngineExport(handle, [&](DawEngine& engine) {
        auto* node = engine.midiInstrument();
        return node != nullptr ? fn(*node) : QM_ENGINE_NOT_RUNNING;
    });
}

double positionOrZero(double seconds) { return std::isnan(seconds) || seconds < 0.0 ? 0.0 : seconds; }

void numberClips(std::vector<EngineMidiClip>& clips) {
    for (std::size_t i = 0; i < clips.size(); ++i) clips[i].id = i + 1;
}

}  // namespace

QM_EXPORT int32_t qm_midirec_arm(qm_engine* engine, uint64_t midi_track_id, int32_t on) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.recorder().arm(midi_track_id, on != 0);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_state(qm_engine* engine) {
    return withRecorderNode(engine, [](MidiInstrumentNode& node) -> std::int32_t {
        MidiRecorder& recorder = node.recorder();
        return (recorder.armed() ? 1 : 0) | (recorder.recording() ? 2 : 0) | (recorder.retroEnabled() ? 4 : 0);
    });
}

QM_EXPORT int32_t qm_midirec_start(qm_engine* engine, double start_seconds, int32_t merge_passes, double loop_start,
                                   double loop_end) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        MidiTakeStart take;
        take.mergePasses = merge_passes != 0 ? 1 : 0;
        take.loopStart = loop_start;
        take.loopEnd = loop_end;
        take.startSeconds = positionOrZero(start_seconds);
        std::string reason;
        return node.recorder().start(take, reason) ? QM_ENGINE_OK : refuse(engine, reason);
    });
}

QM_EXPORT int32_t qm_midirec_stop(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        std::vector<EngineMidiClip> clips;
        std::string reason;
        if (!node.recorder().stop(clips, reason)) return refuse(engine, reason);
        numberClips(clips);
        return giveText(engine, takeClipsToJson(clips), out, kOutOfMemory);
    });
}

QM_EXPORT int32_t qm_midirec_take_results(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        auto clips = e.takeMidiTakeResults();
        numberClips(clips);
        return giveText(engine, takeClipsToJson(clips), out, kOutOfMemory);
    });
}

QM_EXPORT int32_t qm_midirec_retro_to_json(qm_engine* engine, double position_seconds, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        EngineMidiClip clip;
        std::string reason;
        if (!node.recorder().retroCapture(positionOrZero(position_seconds), clip, reason))
            return refuse(engine, reason);
        clip.id = 1;
        return giveText(engine, takeClipToJson(clip), out, kOutOfMemory);
    });
}

QM_EXPORT int32_t qm_midirec_set_retro_seconds(qm_engine* engine, int32_t seconds) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.recorder().setRetroSeconds(static_cast<std::uint32_t>(std::max(seconds, 0)));
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_set_journal_dir(qm_engine* engine, const char* folder) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.recorder().setJournalDir(folder != nullptr ? folder : "");
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_recover(qm_engine* engine, const char* folder, char** out) {
    if (folder == nullptr || out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        EngineMidiClip clip;
        std::string reason;
        if (!MidiTakeJournal::recover(node.recorder(), folder, clip, reason)) return refuse(engine, reason);
        clip.id = 1;
        return giveText(engine, takeClipToJson(clip), out, kOutOfMemory);
    });
}

QM_EXPORT int32_t qm_midirec_clear_journal(const char* folder) {
    if (folder == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        return MidiTakeJournal::clear(folder) ? QM_ENGINE_OK : QM_ENGINE_CAUGHT_FAILURE;
    } catch (...) {
        return QM_ENGINE_CAUGHT_FAILURE;
    }
}

QM_EXPORT int32_t qm_midirec_cc(qm_engine* engine, int32_t channel, int32_t controller, int32_t value) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.liveControlChange(channel & 15, controller & 127, std::clamp(value, 0, 127), 255);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_pitch_bend(qm_engine* engine, int32_t channel, int32_t value) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.livePitchBend(channel & 15, std::clamp(value, 0, 16383), 255);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_set_options(qm_engine* engine, int32_t loop_record, int32_t passes_as_takes,
                                         int32_t merge_passes, double loop_start, double loop_end, double punch_in,
                                         double punch_out, uint64_t source_mask) {
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        DawEngine::MidiRecordingOptions options;
        options.loopRecord = loop_record != 0;
        options.passesAsTakes = passes_as_takes != 0;
        options.mergePasses = merge_passes != 0;
        options.loopStart = loop_start;
        options.loopEnd = loop_end;
        options.punchIn = punch_in;
        options.punchOut = punch_out;
        options.sourceMask = source_mask;
        e.setMidiRecordingOptions(options);
        // The audio pass records with the same loop and punch.
        daw::TakeSplitSettings split = e.recordingOptions();
        split.loop = options.loopRecord;
        split.keepAllCycles = options.passesAsTakes;
        split.loopStart = loop_start;
        split.loopEnd = loop_end;
        split.punchIn = punch_in;
        split.punchOut = punch_out;
        split.value = source_mask;
        e.setRecordingOptions(split);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_set_latency_ms(qm_engine* engine, double milliseconds) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.recordLatencyMs.store(std::isnan(milliseconds) ? 0.0 : std::clamp(milliseconds, 0.0, 500.0));
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_step_input(qm_engine* engine, int32_t on) {
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        node.recorder().setStepInput(on != 0);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_midirec_step_poll(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return withRecorderNode(engine, [&](MidiInstrumentNode& node) -> std::int32_t {
        nlohmann::json notes = nlohmann::json::array();
        for (const auto& note : node.recorder().takeStepNotes())
            notes.push_back({{"ch", note.channel}, {"pitch", note.key}, {"vel", note.velocity}});
        return giveText(engine, notes.dump(), out, kOutOfMemory);
    });
}

QM_EXPORT int32_t qm_midi_stats_json(qm_engine* engine, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    return runEngineExport(engine, [&](DawEngine& e) -> std::int32_t {
        nlohmann::json stats = nlohmann::json::object();
        if (auto* node = e.midiInstrument()) {
            const auto c = node->counters();
            MidiRecorder& recorder = node->recorder();
            stats["liveDropped"] = c.liveDrops;
            stats["recDropped"] = recorder.ringOverflow();
            stats["sysexRejected"] = c.sysexRejected + recorder.sysexRejected();
            stats["sysexDropped"] = c.sysexDropped + recorder.sysexDropped();
            stats["sysexOutDropped"] = c.outSysexDropped;
            stats["sysexOutSent"] = c.outSysexSent;
            stats["schedOverflow"] = c.schedOverflow;
            stats["retireLeaks"] = c.retireLeaks;
            stats["recordLatencyMs"] = node->recordLatencyMs.load();
        }
        const double rate = e.sampleRate();
        const auto frames = e.blockSize();
        stats["blockFrames"] = frames;
        stats["sampleRate"] = rate;
        stats["blockLatencyMs"] = rate > 0.0 ? frames * 1000.0 / rate : 0.0;
        stats["cpuLoad"] = e.cpuLoad();
        stats["midiRecording"] = e.recording() || e.midiRecordingActive() || e.countInPending();
        stats["countingIn"] = e.countInPending();
        return giveText(engine, stats.dump(), out, kOutOfMemory);
    });
}

QM_EXPORT void qm_midirec_free_string(char* text) { std::free(text); }
