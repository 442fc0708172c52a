// The ambient generator's exported functions: the handle, its last error and render job, the
// per-thread returned texts, and the checks at the boundary. The work is the instrument's.

#include "ambient/export_job.h"
#include "ambient/instrument.h"
#include "base/qm_export.h"
#include "core/daw_engine.h"
#include "host/ambient_midi_ports.h"
#include "host/engine_handle.h"
#include "host/qm_ambient.h"
#include "storage/export_writers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

struct AmbientHandle {
    explicit AmbientHandle(std::shared_ptr<qm_ambient::AmbientInstrument> inst) : instrument(std::move(inst)) {}

    std::shared_ptr<qm_ambient::AmbientInstrument> instrument;
    std::mutex mutex;  // lastError, renderResult and the lock values
    std::string lastError;
    std::string renderResult;
    std::atomic<std::int32_t> renderState{QM_AMBIENT_RENDER_IDLE};
    std::atomic<double> renderProgress{0.0};
    std::atomic<bool> cancelRender{false};
    std::atomic<std::int32_t> exportMp3{0};
    std::uint32_t lockMask = 0;
    std::uint32_t lockLayerMask = 0;
    std::int32_t lockSeed = 0;
    std::mutex threadMutex;  // the worker slot, between job starts and destroy
    std::thread renderThread;

    void recordError(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = text;
    }

    static void runRenderJob(AmbientHandle* handle, const qm_ambient::AmbientExportJob& job);
};

static_assert(sizeof(qm_ambient_track_params) == sizeof(qm_ambient::_TrackParams), "one record layout");

namespace {

constexpr char kNoRecordedTake[] = "no recorded take";

// One buffer per thread, reserved once so that texts of ordinary length reuse the same memory.
const char* threadText(const std::string& text) {
    thread_local std::string buffer;
    if (buffer.capacity() < 65536) buffer.reserve(65536);
    buffer.assign(text);
    return buffer.c_str();
}

bool validRecord(const qm_ambient_track_params* params) { return params != nullptr && params->size >= 64; }

qm_ambient::GenerationRequest requestOf(const qm_ambient_track_params* params) {
    qm_ambient::_TrackParams record;
    std::memcpy(&record, params, sizeof record);
    return qm_ambient::requestFromParams(record);
}

void applyLocks(AmbientHandle* handle, qm_ambient::GenerationRequest& request) {
    std::lock_guard<std::mutex> lock(handle->mutex);
    request.lockMask = handle->lockMask;
    request.lockLayerMask = handle->lockLayerMask;
    request.lockSeed = handle->lockSeed;
}

qm_ambient::AmbientExportJob jobOf(qm_ambient::GenerationRequest request, const char* outDir, const char* name, std::int32_t bits,
                                   bool exportMp3, double previewSec) {
    qm_ambient::AmbientExportJob job;
    job.request = std::move(request);
    job.outDir = outDir;
    job.name = name;
    job.bits = bits == 16 ? 16 : 24;
    job.exportMp3 = exportMp3;
    job.previewSec = previewSec;
    return job;
}

// Runs an instrument operation that reports a reason; a failure (or an exception) records the
// reason as the handle's last error and answers `failure`.
template <class Op>
int32_t withReason(AmbientHandle* handle, int32_t failure, Op&& op) {
    std::string error;
    try {
        if (op(error)) return 0;
    } catch (const std::exception& e) {
        error = e.what();
    }
    handle->recordError(error);
    return failure;
}

AmbientHandle* newHandle(std::shared_ptr<qm_ambient::AmbientInstrument> instrument) {
    if (!instrument) return nullptr;
    engine_host::installAmbientMidiPorts();
    return new (std::nothrow) AmbientHandle(std::move(instrument));
}

}  // namespace

void AmbientHandle::runRenderJob(AmbientHandle* handle, const qm_ambient::AmbientExportJob& job) {
    qm_ambient::AmbientExportResult result;
    try {
        result = qm_ambient::renderAmbientToWav(job, [handle](double fraction) {
            handle->renderProgress.store(fraction);
            return !handle->cancelRender.load();
        });
    } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
    } catch (...) {
        result = {};
        result.error = "the render failed";
    }
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->renderResult = result.ok ? (result.files.empty() ? std::string() : result.files.front()) : result.error;
    }
    handle->renderState.exchange(result.ok                        ? QM_AMBIENT_RENDER_DONE
                                 : handle->cancelRender.load() ? QM_AMBIENT_RENDER_CANCELLED
                                                                  : QM_AMBIENT_RENDER_FAILED);
}

// ---- Handle life ----

QM_EXPORT int32_t qm_ambient_available(void) { return 1; }

QM_EXPORT AmbientHandle* qm_ambient_create(const char* stylesDir) {
    try {
        return newHandle(qm_ambient::AmbientInstrument::create(stylesDir != nullptr ? stylesDir : ""));
    } catch (...) {
        return nullptr;
    }
}

QM_EXPORT AmbientHandle* qm_engine_ambient_instrument(qm_engine* engine) {
    if (engine == nullptr) return nullptr;
    try {
        std::shared_ptr<qm_ambient::AmbientInstrument> instrument;
        if (!engine->host.withEngine([&](daw::DawEngine& e) { instrument = e.ambientInstrument(); })) return nullptr;
        return newHandle(std::move(instrument));
    } catch (...) {
        return nullptr;
    }
}

QM_EXPORT void qm_ambient_destroy(AmbientHandle* handle) {
    if (handle == nullptr) return;
    handle->cancelRender.store(true);
    {
        std::lock_guard<std::mutex> lock(handle->threadMutex);
        if (handle->renderThread.joinable()) handle->renderThread.join();
    }
    delete handle;
}

QM_EXPORT const char* qm_ambient_last_error(AmbientHandle* handle) {
    if (handle == nullptr) return "";
    std::lock_guard<std::mutex> lock(handle->mutex);
    return threadText(handle->lastError);
}

// ---- Generation ----

QM_EXPORT int32_t qm_ambient_generate(AmbientHandle* handle, const qm_ambient_track_params* params) {
    if (handle == nullptr || !validRecord(params)) return -1;
    return withReason(handle, -7, [&](std::string& error) {
        qm_ambient::GenerationRequest request = requestOf(params);
        applyLocks(handle, request);
        return handle->instrument->generate(request, error);
    });
}

QM_EXPORT int32_t qm_ambient_set_quality(AmbientHandle* handle, int32_t quality) {
    if (handle == nullptr) return -1;
    handle->instrument->setQuality(quality);
    return 0;
}

QM_EXPORT void qm_ambient_set_lock(AmbientHandle* handle, uint32_t lockMask, uint32_t lockLayerMask, int32_t lockSeed) {
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->lockMask = lockMask & 0x7Fu;
    handle->lockLayerMask = lockLayerMask & 0x3Fu;
    handle->lockSeed = lockSeed;
}

// ---- Live playback ----

QM_EXPORT int32_t qm_ambient_start(AmbientHandle* handle, int32_t withDevice) {
    if (handle == nullptr) return -1;
    return withReason(handle, -3, [&](std::string& error) { return handle->instrument->start(withDevice != 0, error); });
}

QM_EXPORT void qm_ambient_stop(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->stop();
}

QM_EXPORT int32_t qm_ambient_is_playing(AmbientHandle* handle) { return handle != nullptr && handle->instrument->playing() ? 1 : 0; }

QM_EXPORT double qm_ambient_position_sec(AmbientHandle* handle) {
    return handle != nullptr ? handle->instrument->positionSeconds() : 0.0;
}

QM_EXPORT double qm_ambient_body_sec(AmbientHandle* handle) { return handle != nullptr ? handle->instrument->bodySeconds() : 0.0; }

QM_EXPORT double qm_ambient_total_sec(AmbientHandle* handle) { return handle != nullptr ? handle->instrument->totalSeconds() : 0.0; }

QM_EXPORT float qm_ambient_cpu_load(AmbientHandle* handle) { return handle != nullptr ? handle->instrument->cpuLoad() : 0.0f; }

QM_EXPORT const char* qm_ambient_ending(AmbientHandle* handle) {
    return handle != nullptr ? threadText(handle->instrument->endingName()) : "";
}

QM_EXPORT const char* qm_ambient_sections_json(AmbientHandle* handle) {
    return handle != nullptr ? threadText(handle->instrument->sectionsJson()) : "[]";
}

QM_EXPORT void qm_ambient_process(AmbientHandle* handle, float* left, float* right, int32_t frames) {
    if (handle == nullptr || left == nullptr || right == nullptr || frames <= 0) return;
    handle->instrument->process(left, right, frames);
}

QM_EXPORT void qm_ambient_process_timeline(AmbientHandle* handle, float* left, float* right, int32_t frames, double positionSec,
                                           int32_t playing) {
    if (handle == nullptr || left == nullptr || right == nullptr || frames <= 0) return;
    handle->instrument->processTimeline(left, right, frames, positionSec, playing != 0);
}

// ---- Instrument track ----

QM_EXPORT int32_t qm_ambient_clip_playback(AmbientHandle* handle, int32_t on) {
    if (handle == nullptr) return -1;
    return withReason(handle, -2, [&](std::string& error) { return handle->instrument->setClipPlayback(on != 0, error); });
}

QM_EXPORT int32_t qm_ambient_is_clip_playback(AmbientHandle* handle) {
    return handle != nullptr && handle->instrument->clipPlayback() ? 1 : 0;
}

QM_EXPORT int32_t qm_ambient_set_track_json(AmbientHandle* handle, const char* json) {
    if (handle == nullptr || json == nullptr) return -1;
    return withReason(handle, -1, [&](std::string& error) { return handle->instrument->setTrackJson(json, error); });
}

QM_EXPORT const char* qm_ambient_track_json(AmbientHandle* handle) {
    return handle != nullptr ? threadText(handle->instrument->trackJson()) : "";
}

// ---- Performance ----

QM_EXPORT int32_t qm_ambient_set_macro(AmbientHandle* handle, int32_t index, float value) {
    if (handle == nullptr) return -1;
    return handle->instrument->setMacro(index, value) ? 0 : -1;
}

QM_EXPORT int32_t qm_ambient_set_param(AmbientHandle* handle, const char* name, float value) {
    if (handle == nullptr || name == nullptr) return -1;
    return handle->instrument->setParam(name, value) ? 0 : -1;
}

QM_EXPORT int32_t qm_ambient_note_on(AmbientHandle* handle, int32_t note, float velocity, int32_t layer) {
    if (handle == nullptr) return -1;
    return handle->instrument->noteOn(note, velocity, layer) ? 0 : -7;
}

QM_EXPORT int32_t qm_ambient_note_off(AmbientHandle* handle, int32_t note, int32_t layer) {
    if (handle == nullptr) return -1;
    return handle->instrument->noteOff(note, layer) ? 0 : -7;
}

QM_EXPORT int32_t qm_ambient_cc(AmbientHandle* handle, int32_t controller, float value) {
    if (handle == nullptr) return -1;
    return handle->instrument->controlChange(controller, value) ? 0 : -7;
}

QM_EXPORT int32_t qm_ambient_pitch_bend(AmbientHandle* handle, float value) {
    if (handle == nullptr) return -1;
    return handle->instrument->pitchBend(value) ? 0 : -7;
}

// ---- Offline rendering ----

QM_EXPORT void qm_ambient_set_export_mp3(AmbientHandle* handle, int32_t on) {
    if (handle != nullptr) handle->exportMp3.store(on != 0 ? 1 : 0);
}

QM_EXPORT int32_t qm_ambient_mp3_available(void) { return daw::mp3ExportAvailable() ? 1 : 0; }

QM_EXPORT const char* qm_ambient_mp3_status(void) {
    return threadText(daw::mp3ExportAvailable() ? "MP3 export is built into this engine (LAME)" : daw::mp3ExportUnavailableMessage());
}

QM_EXPORT int32_t qm_ambient_render_begin(AmbientHandle* handle, const qm_ambient_track_params* params, const char* outDir,
                                          const char* name, int32_t bits, double previewSec) {
    if (handle == nullptr || !validRecord(params) || outDir == nullptr || name == nullptr) return -1;
    // The job is claimed by the state itself, so that of two racing starts one is refused.
    std::int32_t state = handle->renderState.load();
    do {
        if (state == QM_AMBIENT_RENDER_RUNNING) return -4;
    } while (!handle->renderState.compare_exchange_weak(state, QM_AMBIENT_RENDER_RUNNING));
    try {
        qm_ambient::GenerationRequest request = requestOf(params);
        applyLocks(handle, request);
        auto job = std::make_shared<qm_ambient::AmbientExportJob>(
            jobOf(std::move(request), outDir, name, bits, handle->exportMp3.load() != 0, previewSec));
        std::lock_guard<std::mutex> lock(handle->threadMutex);
        if (handle->renderThread.joinable()) handle->renderThread.join();
        handle->cancelRender.store(false);
        handle->renderProgress.store(0.0);
        handle->renderThread = std::thread([handle, job] { AmbientHandle::runRenderJob(handle, *job); });
        return 0;
    } catch (const std::exception& e) {
        handle->recordError(std::string("the render cannot start: ") + e.what());
    }
    handle->renderState.store(QM_AMBIENT_RENDER_IDLE);
    return -7;
}

QM_EXPORT int32_t qm_ambient_render_poll(AmbientHandle* handle, double* progress) {
    if (handle == nullptr) return 0;
    if (progress != nullptr) *progress = handle->renderProgress.load();
    return handle->renderState.load();
}

QM_EXPORT void qm_ambient_render_cancel(AmbientHandle* handle) {
    if (handle != nullptr) handle->cancelRender.store(true);
}

QM_EXPORT const char* qm_ambient_render_result(AmbientHandle* handle) {
    if (handle == nullptr) return "";
    std::lock_guard<std::mutex> lock(handle->mutex);
    return threadText(handle->renderResult);
}

QM_EXPORT int32_t qm_ambient_render_track(const qm_ambient_track_params* params, const char* outDir, const char* name, int32_t bits,
                                          double previewSec, qm_ambient_progress_fn progress, void* user, char* out, size_t capacity) {
    if (!validRecord(params) || outDir == nullptr || name == nullptr) return -1;
    qm_ambient::AmbientExportResult result;
    try {
        const qm_ambient::AmbientExportJob job = jobOf(requestOf(params), outDir, name, bits, false, previewSec);
        qm_ambient::ExportProgressFn report;
        if (progress != nullptr) report = [progress, user](double fraction) { return progress(user, fraction) == 0; };
        result = qm_ambient::renderAmbientToWav(job, report);
    } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
    }
    if (!result.ok) {
        if (out != nullptr && capacity > 0) {
            const std::size_t n = std::min(result.error.size(), capacity - 1);
            std::memcpy(out, result.error.data(), n);
            out[n] = '\0';
        }
        return -7;
    }
    if (out == nullptr || capacity == 0) return 0;
    const std::string path = result.files.empty() ? std::string() : result.files.front();
    if (capacity < path.size() + 1) return -5;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// ---- MIDI ports ----

QM_EXPORT int32_t qm_ambient_midi_available(AmbientHandle* handle) {
    return handle != nullptr && handle->instrument->midiAvailable() ? 1 : 0;
}

QM_EXPORT int32_t qm_ambient_midi_count(AmbientHandle* handle, int32_t outputs) {
    return handle != nullptr ? handle->instrument->midiPortCount(outputs != 0) : 0;
}

QM_EXPORT const char* qm_ambient_midi_name(AmbientHandle* handle, int32_t outputs, int32_t index) {
    return handle != nullptr ? threadText(handle->instrument->midiPortName(outputs != 0, index)) : "";
}

QM_EXPORT int32_t qm_ambient_midi_open_input(AmbientHandle* handle, int32_t index) {
    if (handle == nullptr) return -1;
    return handle->instrument->openMidiInput(index) ? 0 : -3;
}

QM_EXPORT void qm_ambient_midi_close_input(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->closeMidiInput();
}

QM_EXPORT int32_t qm_ambient_midi_open_output(AmbientHandle* handle, int32_t index, int32_t channel, uint32_t layerMask) {
    if (handle == nullptr) return -1;
    return handle->instrument->openMidiOutput(index, channel, layerMask) ? 0 : -3;
}

QM_EXPORT void qm_ambient_midi_close_output(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->closeMidiOutput();
}

// ---- Following ----

QM_EXPORT void qm_ambient_set_live_tonic(AmbientHandle* handle, int32_t on) {
    if (handle != nullptr) handle->instrument->setLiveTonic(on != 0);
}

QM_EXPORT int32_t qm_ambient_set_follow(AmbientHandle* handle, const char* mode, int32_t atNextBoundary) {
    if (handle == nullptr || mode == nullptr) return -1;
    return handle->instrument->setFollow(mode, atNextBoundary != 0) ? 0 : -1;
}

QM_EXPORT int32_t qm_ambient_follow_status(AmbientHandle* handle, char* buffer, size_t capacity) {
    if (handle == nullptr || buffer == nullptr || capacity == 0) return -1;
    const std::string line = handle->instrument->followStatusLine();
    const std::size_t n = std::min(line.size(), capacity - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

// ---- Reverb impulse response ----

QM_EXPORT int32_t qm_ambient_load_ir(AmbientHandle* handle, const char* path) {
    if (handle == nullptr || path == nullptr) return -1;
    return withReason(handle, -1, [&](std::string& error) { return handle->instrument->loadImpulseResponse(path, error); });
}

QM_EXPORT void qm_ambient_clear_ir(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->clearImpulseResponse();
}

// ---- Recorded takes ----

QM_EXPORT int32_t qm_ambient_record_start(AmbientHandle* handle, int32_t includeGenerated) {
    if (handle == nullptr) return -1;
    return handle->instrument->recordStart(includeGenerated != 0) ? 0 : -2;
}

QM_EXPORT void qm_ambient_record_stop(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->recordStop();
}

QM_EXPORT int32_t qm_ambient_record_active(AmbientHandle* handle) {
    return handle != nullptr && handle->instrument->take().recording() ? 1 : 0;
}

QM_EXPORT int32_t qm_ambient_record_has_take(AmbientHandle* handle) {
    return handle != nullptr && handle->instrument->take().hasTake() ? 1 : 0;
}

QM_EXPORT int32_t qm_ambient_record_note_count(AmbientHandle* handle) {
    return handle != nullptr ? static_cast<int32_t>(handle->instrument->take().sortedNotes().second.size()) : 0;
}

QM_EXPORT const char* qm_ambient_record_json(AmbientHandle* handle) {
    return handle != nullptr ? threadText(handle->instrument->take().toJson()) : "";
}

QM_EXPORT int64_t qm_ambient_take_to_clips(AmbientHandle* handle, AmbientHandle* target, double startSec, int32_t muteGenerated) {
    if (handle == nullptr) return -1;
    if (!handle->instrument->take().hasTake()) {
        handle->recordError(kNoRecordedTake);
        return -2;
    }
    try {
        AmbientHandle* into = target != nullptr ? target : handle;
        return static_cast<int64_t>(into->instrument->addTakeClips(*handle->instrument, startSec, muteGenerated != 0));
    } catch (const std::exception& e) {
        handle->recordError(e.what());
        return -7;
    }
}

// ---- Following live audio ----

QM_EXPORT int32_t qm_ambient_follow_input_start(AmbientHandle* handle) {
    if (handle == nullptr) return -1;
    return withReason(handle, -3, [&](std::string& error) { return handle->instrument->followInputStart(error); });
}

QM_EXPORT void qm_ambient_follow_input_stop(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->followInputStop();
}

QM_EXPORT int32_t qm_ambient_follow_input_active(AmbientHandle* handle) {
    return handle != nullptr && handle->instrument->followInputActive() ? 1 : 0;
}

QM_EXPORT void qm_ambient_follow_audio(AmbientHandle* handle, const float* samples, int32_t count, double sampleRate) {
    if (handle != nullptr) handle->instrument->followAudio(samples, count, sampleRate);
}

QM_EXPORT void qm_ambient_follow_audio_reset(AmbientHandle* handle) {
    if (handle != nullptr) handle->instrument->followAudioReset();
}
