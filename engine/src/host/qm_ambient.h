#pragma once
// The ambient generator's exported C interface: one opaque handle per caller around an ambient
// instrument (its own, or the running engine's through qm_engine_ambient_instrument). Result
// codes: 0 success; -1 bad argument or a named failure; -2, -3, -4, -5, -7 as each function says.
// A null handle answers -1, 0, 0.0, the empty text (or "[]" for the sections), or does nothing.
// Returned texts live in one buffer per calling thread, valid until that thread's next call of any
// text function of this family; copy them at once, never free them.

#include "host/qm_engine.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AmbientHandle AmbientHandle;

// The generation record (`_TrackParams`): 64 bytes, little-endian, 64-bit pointers. Texts may be
// null (style "deep-space", the planner's ending and form, the instrument's styles folder);
// seconds that are not above 0 mean 600. Records with a size field below 64 are refused.
typedef struct qm_ambient_track_params {
    uint32_t size;
    uint32_t reserved0;
    const char* style;
    const char* ending;
    const char* form;
    const char* styles_dir;
    uint32_t seed;
    uint32_t reserved1;
    double seconds;
    int32_t loop;
    int32_t reserved2;
} qm_ambient_track_params;

// Offline render job states (qm_ambient_render_poll).
enum {
    QM_AMBIENT_RENDER_IDLE = 0,
    QM_AMBIENT_RENDER_RUNNING = 1,
    QM_AMBIENT_RENDER_DONE = 2,
    QM_AMBIENT_RENDER_FAILED = 3,
    QM_AMBIENT_RENDER_CANCELLED = 4,
};

// Answers 0 to go on, anything else to stop the render.
typedef int32_t (*qm_ambient_progress_fn)(void* user, double fraction);

int32_t qm_ambient_available(void);
AmbientHandle* qm_ambient_create(const char* styles_dir);
// Cancels and waits for the handle's render job, then frees the handle (the instrument lives on
// while another holder keeps it).
void qm_ambient_destroy(AmbientHandle* handle);
const char* qm_ambient_last_error(AmbientHandle* handle);

// Generation: 0, or -7 with the planner's reason as last error.
int32_t qm_ambient_generate(AmbientHandle* handle, const qm_ambient_track_params* params);
int32_t qm_ambient_set_quality(AmbientHandle* handle, int32_t quality);
// Later generations and renders keep planning streams (mask & 0x7F) and layers (mask & 0x3F) of
// the piece made from lock_seed.
void qm_ambient_set_lock(AmbientHandle* handle, uint32_t lock_mask, uint32_t lock_layer_mask, int32_t lock_seed);

// Live playback: with with_device the instrument opens the default audio output (48 kHz) itself;
// otherwise the host renders it with qm_ambient_process. -3 with the device's reason.
int32_t qm_ambient_start(AmbientHandle* handle, int32_t with_device);
void qm_ambient_stop(AmbientHandle* handle);
int32_t qm_ambient_is_playing(AmbientHandle* handle);
double qm_ambient_position_sec(AmbientHandle* handle);
double qm_ambient_body_sec(AmbientHandle* handle);
double qm_ambient_total_sec(AmbientHandle* handle);
float qm_ambient_cpu_load(AmbientHandle* handle);
const char* qm_ambient_ending(AmbientHandle* handle);
const char* qm_ambient_sections_json(AmbientHandle* handle);
// Real-time calls: no lock, no allocation; one thread renders an instrument at a time.
void qm_ambient_process(AmbientHandle* handle, float* left, float* right, int32_t frames);
void qm_ambient_process_timeline(AmbientHandle* handle, float* left, float* right, int32_t frames, double position_sec,
                                 int32_t playing);

// The instrument track and its clip playback.
int32_t qm_ambient_clip_playback(AmbientHandle* handle, int32_t on);
int32_t qm_ambient_is_clip_playback(AmbientHandle* handle);
int32_t qm_ambient_set_track_json(AmbientHandle* handle, const char* json);
const char* qm_ambient_track_json(AmbientHandle* handle);

// Performance: -7 when the event cannot be queued; macros 0..5 and parameter names answer -1 when
// refused. Layers below 0 play on the bass (0), above 5 on the texture (5).
int32_t qm_ambient_set_macro(AmbientHandle* handle, int32_t index, float value);
int32_t qm_ambient_set_param(AmbientHandle* handle, const char* name, float value);
int32_t qm_ambient_note_on(AmbientHandle* handle, int32_t note, float velocity, int32_t layer);
int32_t qm_ambient_note_off(AmbientHandle* handle, int32_t note, int32_t layer);
int32_t qm_ambient_cc(AmbientHandle* handle, int32_t controller, float value);
int32_t qm_ambient_pitch_bend(AmbientHandle* handle, float value);

// Offline rendering to WAV: 16 bits gives "<name>.wav", other depths "<name>_mono.wav" and
// "<name>_stereo.wav" (24-bit). A preview (preview_sec above 0) is one 16-bit file with a 2 s fade,
// reused when it already exists. begin: 0, -1, -4 while a job runs, -7 when no worker can start.
// With MP3 on, 24-bit jobs write "<name>_mono.mp3" and "<name>_stereo.mp3" instead, or fail with
// the writer's reason in an engine built without the encoder (qm_ambient_mp3_available 0).
void qm_ambient_set_export_mp3(AmbientHandle* handle, int32_t on);
int32_t qm_ambient_mp3_available(void);
const char* qm_ambient_mp3_status(void);
int32_t qm_ambient_render_begin(AmbientHandle* handle, const qm_ambient_track_params* params, const char* out_dir,
                                const char* name, int32_t bits, double preview_sec);
int32_t qm_ambient_render_poll(AmbientHandle* handle, double* progress);
void qm_ambient_render_cancel(AmbientHandle* handle);
const char* qm_ambient_render_result(AmbientHandle* handle);
// The same render on the calling thread, without a handle: 0 (the first file's path in out when it
// fits), -1, -5 when the path does not fit (out untouched), -7 with the reason in out.
int32_t qm_ambient_render_track(const qm_ambient_track_params* params, const char* out_dir, const char* name, int32_t bits,
                                double preview_sec, qm_ambient_progress_fn progress, void* user, char* out, size_t capacity);

// MIDI ports: listed afresh on every call. An input steers following (notes) and bends the voices;
// the output receives the generated notes of the layers in layer_mask on channel 1..16 (limited).
// Opening answers -3 when the port cannot be opened.
int32_t qm_ambient_midi_available(AmbientHandle* handle);
int32_t qm_ambient_midi_count(AmbientHandle* handle, int32_t outputs);
const char* qm_ambient_midi_name(AmbientHandle* handle, int32_t outputs, int32_t index);
int32_t qm_ambient_midi_open_input(AmbientHandle* handle, int32_t index);
void qm_ambient_midi_close_input(AmbientHandle* handle);
int32_t qm_ambient_midi_open_output(AmbientHandle* handle, int32_t index, int32_t channel, uint32_t layer_mask);
void qm_ambient_midi_close_output(AmbientHandle* handle);

// Following the player: modes "free", "bass", "chords", "key", "steer" (exact; -1 otherwise).
// The status is root, chord, key and held-note count separated by TABs, cut to the buffer; the
// result is the bytes written before the NUL, -1 for a null buffer or capacity 0.
void qm_ambient_set_live_tonic(AmbientHandle* handle, int32_t on);
int32_t qm_ambient_set_follow(AmbientHandle* handle, const char* mode, int32_t at_next_boundary);
int32_t qm_ambient_follow_status(AmbientHandle* handle, char* buffer, size_t capacity);

// The reverb's room recording from a WAV file (PCM 16/24/32 bits or 32-bit float, mono or stereo),
// resampled to the engine's rate and cut to 12 s: 0, or -1 with the reason as last error.
int32_t qm_ambient_load_ir(AmbientHandle* handle, const char* path);
void qm_ambient_clear_ir(AmbientHandle* handle);

// Recorded takes on the engine clock. start: 0, or -2 when the instrument is not playing.
// take_to_clips: the id of the note clip made on target's track (the handle's own when null), -2
// with "no recorded take" when no finished take exists.
int32_t qm_ambient_record_start(AmbientHandle* handle, int32_t include_generated);
void qm_ambient_record_stop(AmbientHandle* handle);
int32_t qm_ambient_record_active(AmbientHandle* handle);
int32_t qm_ambient_record_has_take(AmbientHandle* handle);
int32_t qm_ambient_record_note_count(AmbientHandle* handle);
const char* qm_ambient_record_json(AmbientHandle* handle);
int64_t qm_ambient_take_to_clips(AmbientHandle* handle, AmbientHandle* target, double start_sec, int32_t mute_generated);

// Following live audio: a sung or played line becomes notes for the follow engine. The host feeds
// mono blocks itself, or the instrument opens the default input (-3 with the reason).
int32_t qm_ambient_follow_input_start(AmbientHandle* handle);
void qm_ambient_follow_input_stop(AmbientHandle* handle);
int32_t qm_ambient_follow_input_active(AmbientHandle* handle);
void qm_ambient_follow_audio(AmbientHandle* handle, const float* samples, int32_t count, double sample_rate);
void qm_ambient_follow_audio_reset(AmbientHandle* handle);

// A handle on the running engine's session instrument; null when no engine runs.
AmbientHandle* qm_engine_ambient_instrument(qm_engine* engine);

#ifdef __cplusplus
}
#endif
