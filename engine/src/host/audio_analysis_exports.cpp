// The audio tools of the app's clip editor and the latency panel through the exported interface.
// A source range is copied under the engine mutex; the analysis then runs on a thread of its own
// with a large stack, outside the mutex, while the caller waits for it.

#include "base/qm_export.h"
#include "core/audio_source_tools.h"
#include "core/daw_engine.h"
#include "core/latency_report.h"
#include "host/engine_handle.h"
#include "instruments/audio_analysis.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kAnalysisStackBytes = 16u * 1024u * 1024u;

// Runs `fn` on a thread with a 16 MiB stack and waits for it; a failure it throws is rethrown here.
void runAnalysisOnLargeStack(const std::function<void()>& fn) {
    struct Job {
        const std::function<void()>* fn;
        std::exception_ptr failure;
    } job{&fn, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("cannot start the analysis thread");
    pthread_attr_setstacksize(&attr, kAnalysisStackBytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                (*j->fn)();
            } catch (...) {
                j->failure = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (started != 0) throw std::runtime_error("cannot start the analysis thread");
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
}

// The common frame: -1 for a null handle, -2 when the engine does not run, the work's code
// otherwise, and -7 with the failure's text for anything thrown.
int32_t exportFrame(qm_engine* handle, const std::function<int32_t(daw::DawEngine&)>& work,
                    const std::function<int32_t()>& after = {}) {
    if (handle == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        int32_t code = QM_ENGINE_OK;
        if (!handle->host.withEngine([&](daw::DawEngine& e) { code = work(e); })) return QM_ENGINE_NOT_RUNNING;
        if (code != QM_ENGINE_OK || !after) return code;
        return after();
    } catch (const std::exception& e) {
        engine_host::setLastError(handle, e.what());
    } catch (...) {
        engine_host::setLastError(handle, "unknown error");
    }
    return QM_ENGINE_CAUGHT_FAILURE;
}

// The read step of every analysis: the range copied under the engine mutex, or -1 with the reason.
std::function<int32_t(daw::DawEngine&)> readRange(qm_engine* handle, uint32_t bufferId, double start, double end,
                                                  bool withInterleaved, daw::AudioRange& range) {
    return [=, &range](daw::DawEngine& e) -> int32_t {
        std::string error;
        if (daw::readAudioSourceRange(e.sampleLibrary(), bufferId, start, end, withInterleaved, range, error)) {
            return QM_ENGINE_OK;
        }
        engine_host::setLastError(handle, error);
        return QM_ENGINE_BAD_ARGUMENT;
    };
}

// A heap copy for the caller, freed with qm_smf_free_string (or the other families' free).
int32_t heapString(const std::string& text, char** out) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return QM_ENGINE_CAUGHT_FAILURE;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return QM_ENGINE_OK;
}

int32_t writeResult(qm_engine* handle, const daw::AudioWriteResult& result) {
    if (result.code != 0) engine_host::setLastError(handle, result.error);
    return result.code;
}

}  // namespace

QM_EXPORT int32_t qm_audio_buffer_range_wav(qm_engine* engine, uint32_t buffer_id, double start_seconds,
                                            double end_seconds, int32_t reverse, const char* path) {
    if (path == nullptr || !(end_seconds > start_seconds) || start_seconds < 0.0) return QM_ENGINE_BAD_ARGUMENT;
    return exportFrame(engine, [&](daw::DawEngine& e) -> int32_t {
        return writeResult(engine, daw::writeAudioRange(e.sampleLibrary(), buffer_id, start_seconds, end_seconds,
                                                        reverse != 0, std::filesystem::path(path)));
    });
}

QM_EXPORT int32_t qm_audio_buffer_zero_crossing(qm_engine* engine, uint32_t buffer_id, double time_seconds,
                                                double window_seconds, double* out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = time_seconds;
    return exportFrame(engine, [&](daw::DawEngine& e) -> int32_t {
        std::string error;
        if (daw::findZeroCrossing(e.sampleLibrary(), buffer_id, time_seconds, window_seconds, *out, error)) {
            return QM_ENGINE_OK;
        }
        engine_host::setLastError(engine, error);
        return QM_ENGINE_BAD_ARGUMENT;
    });
}

QM_EXPORT int32_t qm_audio_buffer_spectrogram(qm_engine* engine, uint32_t buffer_id, double start_seconds,
                                              double end_seconds, int32_t bands, int32_t max_columns, uint8_t* out,
                                              int32_t capacity, int32_t* out_columns,
                                              double* out_seconds_per_column) {
    if (out == nullptr || out_columns == nullptr || out_seconds_per_column == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out_columns = 0;
    *out_seconds_per_column = 0.0;
    daw::AudioRange range;
    return exportFrame(engine, readRange(engine, buffer_id, start_seconds, end_seconds, false, range), [&]() -> int32_t {
        daw::Spectrogram grid;
        runAnalysisOnLargeStack([&] { grid = daw::computeSpectrogram(range.mono, range.sampleRate, bands, max_columns); });
        *out_columns = grid.columns;
        *out_seconds_per_column = grid.secondsPerColumn;
        if (grid.columns < 1) {
            engine_host::setLastError(engine, "nothing to analyse");
            return QM_ENGINE_BAD_ARGUMENT;
        }
        if (static_cast<int64_t>(grid.columns) * grid.bands > capacity) return QM_ENGINE_BUFFER_TOO_SMALL;
        std::copy(grid.bytes.begin(), grid.bytes.end(), out);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_audio_buffer_stretch_wav(qm_engine* engine, uint32_t buffer_id, double start_seconds,
                                              double end_seconds, double ratio, double semitones, const char* path) {
    if (path == nullptr || path[0] == '\0') return QM_ENGINE_BAD_ARGUMENT;
    daw::AudioRange range;
    return exportFrame(engine, readRange(engine, buffer_id, start_seconds, end_seconds, true, range), [&]() -> int32_t {
        std::vector<float> result;
        runAnalysisOnLargeStack([&] {
            result = daw::renderStretch(std::move(range.interleaved), range.channels, range.sampleRate, ratio, semitones);
        });
        if (result.size() / static_cast<std::size_t>(std::max(1, range.channels)) == 0) {
            engine_host::setLastError(engine, "nothing to write");
            return QM_ENGINE_BAD_ARGUMENT;
        }
        for (float& v : result) v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        return writeResult(engine, daw::writeFloatWav(std::filesystem::path(path), result, range.channels,
                                                      static_cast<uint32_t>(range.sampleRate)));
    });
}

QM_EXPORT int32_t qm_audio_to_midi_json(qm_engine* engine, uint32_t buffer_id, double start_seconds,
                                        double end_seconds, int32_t mode, double sensitivity, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    daw::AudioRange range;
    return exportFrame(engine, readRange(engine, buffer_id, start_seconds, end_seconds, false, range), [&]() -> int32_t {
        std::vector<daw::TranscribedNote> notes;
        runAnalysisOnLargeStack([&] { notes = daw::transcribeAudio(mode, range.mono, range.sampleRate, sensitivity); });
        const double seconds = static_cast<double>(range.mono.size()) / range.sampleRate;
        return heapString(daw::transcriptionJson(notes, seconds, static_cast<uint32_t>(range.sampleRate)), out);
    });
}

QM_EXPORT int32_t qm_latency_probe_start(qm_engine* engine, int32_t count) {
    return exportFrame(engine, [&](daw::DawEngine& e) -> int32_t {
        e.latencyProbe().start(count);
        return QM_ENGINE_OK;
    });
}

QM_EXPORT int32_t qm_latency_json(qm_engine* engine, int32_t with_effects, char** out) {
    if (out == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    daw::LatencyStatus status;
    return exportFrame(
        engine,
        [&](daw::DawEngine& e) {
            status = daw::buildLatencyStatus(e, with_effects != 0);
            return QM_ENGINE_OK;
        },
        // The engine has no VST 3 instrument slots: the report lists no instruments.
        [&] { return heapString(daw::latencyReportJson(status), out); });
}
