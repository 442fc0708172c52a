#pragma once
// The engine library's exported C interface. Plain values, caller buffers with explicit
// capacities and one opaque handle; no exception leaves a function. Integer results: 0 success,
// negative codes for failures (below); yes/no queries return 1 or 0. Returned texts are UTF-8,
// owned by the library (by the handle until its next start or destroy, or by the calling thread
// until its next call of the same function): copy them at once, never free them.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QM_ENGINE_OK = 0,
    QM_ENGINE_FRAME = 1,
    QM_ENGINE_BAD_ARGUMENT = -1,
    QM_ENGINE_NOT_RUNNING = -2,
    QM_ENGINE_START_FAILED = -3,
    QM_ENGINE_ALREADY_RUNNING = -4,
    QM_ENGINE_BUFFER_TOO_SMALL = -5,
    QM_ENGINE_FRAMES_OFF = -6,
    QM_ENGINE_CAUGHT_FAILURE = -7,
};

// Versioned options record: five little-endian u32 fields, 20 bytes.
typedef struct qm_engine_options {
    uint32_t struct_size;      // 20
    uint32_t control_servers;  // 1: serve the control and telemetry WebSockets
    uint32_t http_server;      // 1: serve the local HTTP API (when the configuration allows it)
    uint32_t frame_api;        // 0: in-process frames off
    uint32_t reserved;
} qm_engine_options;

typedef struct qm_engine qm_engine;

typedef void (*qm_engine_frame_callback)(void* user, uint32_t channel, uint64_t client_id, const uint8_t* frame,
                                         size_t length);

uint32_t qm_engine_abi_version(void);
uint32_t qm_engine_protocol_version(void);
uint32_t qm_engine_capabilities(void);
const char* qm_engine_platform(void);
const char* qm_engine_project_dir(void);
void qm_engine_options_default(qm_engine_options* options);

qm_engine* qm_engine_create(const qm_engine_options* options, int32_t argc, const char* const* argv);
int32_t qm_engine_start(qm_engine* engine);
void qm_engine_stop(qm_engine* engine);
void qm_engine_destroy(qm_engine* engine);
int32_t qm_engine_is_running(qm_engine* engine);
const char* qm_engine_last_error(qm_engine* engine);

const char* qm_engine_bind_address(qm_engine* engine);
uint16_t qm_engine_control_port(qm_engine* engine);
uint16_t qm_engine_telemetry_port(qm_engine* engine);
uint16_t qm_engine_http_port(qm_engine* engine);
const char* qm_engine_ws_token(qm_engine* engine);
int32_t qm_engine_token_was_generated(qm_engine* engine);

int32_t qm_engine_submit_frame(qm_engine* engine, const uint8_t* data, size_t length);
int32_t qm_engine_poll_frame(qm_engine* engine, uint32_t* channel, uint64_t* client_id, uint8_t* buffer,
                             size_t capacity, size_t* frame_length);
int32_t qm_engine_wait_frame(qm_engine* engine, int32_t timeout_ms);
int32_t qm_engine_set_frame_callback(qm_engine* engine, qm_engine_frame_callback callback, void* user);
uint64_t qm_engine_dropped_frames(qm_engine* engine);

// Renders one region of a WAV file through a saved project's effect chains into a 24-bit WAV,
// without an audio device: the clip render mode of the engine program. The request is the app's
// "veln.studio-clip-render" JSON file; the report (ok, frames, peakDbfs, tailTruncated, warnings,
// or error and errorCode) replaces the report file. Writing "cancel" into the cancel file stops the
// render. Answers the program's exit code: 0 rendered, 2 unreadable request, 6 cancelled, else 1.
int32_t qm_engine_render_clip(const char* request_path, const char* out_path, const char* report_path,
                              const char* cancel_path);

// The running engine's ambient instrument track as JSON (owned by the handle until the next call);
// the empty text when no engine runs.
const char* qm_engine_instrument_track_json(qm_engine* engine);
// Replaces the engine's instrument track; empty text gives the default track. A text that cannot be
// read leaves the track as it was and answers QM_ENGINE_BAD_ARGUMENT with the reason as last error.
int32_t qm_engine_instrument_track_set_json(qm_engine* engine, const char* json);

// Audio tools on the engine's audio sources (a source id is an imported buffer id). Codes as
// above; a refused read answers QM_ENGINE_BAD_ARGUMENT with "unknown audio source" or "nothing
// in that range" as last error. JSON results are heap strings freed with qm_smf_free_string.
// A range [start, end) as a 32-bit float WAV, forwards or reversed; the file is replaced only
// when written completely.
int32_t qm_audio_buffer_range_wav(qm_engine* engine, uint32_t buffer_id, double start_seconds, double end_seconds,
                                  int32_t reverse, const char* path);
// The zero crossing nearest to a time within a search window; *out keeps the time when none.
int32_t qm_audio_buffer_zero_crossing(qm_engine* engine, uint32_t buffer_id, double time_seconds,
                                      double window_seconds, double* out);
// A log-frequency spectrogram, column-major bytes (bands 8..512 per column); QM_ENGINE_BUFFER_TOO_SMALL
// when columns x bands exceed the capacity (the counts are still written).
int32_t qm_audio_buffer_spectrogram(qm_engine* engine, uint32_t buffer_id, double start_seconds, double end_seconds,
                                    int32_t bands, int32_t max_columns, uint8_t* out, int32_t capacity,
                                    int32_t* out_columns, double* out_seconds_per_column);
// A range pitch-shifted by semitones, then time-stretched by ratio, as a 32-bit float WAV.
int32_t qm_audio_buffer_stretch_wav(qm_engine* engine, uint32_t buffer_id, double start_seconds, double end_seconds,
                                    double ratio, double semitones, const char* path);
// MIDI notes of a range: mode 0 one voice, 2 drums, other values chords.
int32_t qm_audio_to_midi_json(qm_engine* engine, uint32_t buffer_id, double start_seconds, double end_seconds,
                              int32_t mode, double sensitivity, char** out);
// The latency report; the effect list only with with_effects.
int32_t qm_latency_json(qm_engine* engine, int32_t with_effects, char** out);
// Arms the round-trip probe for count (1..16) measurements.
int32_t qm_latency_probe_start(qm_engine* engine, int32_t count);

#ifdef __cplusplus
}
#endif
