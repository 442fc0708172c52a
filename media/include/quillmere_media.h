/* The media library's exported interface: the room time-shift buffer (qm_room_timeshift_*)
 * and the DVR media engine (qm_media_*). Plain C; no export lets an exception escape.
 * Results: 1 success, 0 refusal, creators return null; the time-shift exports answer -1
 * for a bad handle or token. Buffers belong to the caller and are used only during a call.
 *
 * The engine's own playback device is the default RtAudio output (48 kHz, stereo, 16-bit).
 * QUILLMERE_MEDIA_OUTPUT=null selects a silent device clocked by a timer thread (480 frames
 * every 10 ms) for machines without sound hardware; QUILLMERE_MEDIA_NULL_CAPTURE=<file> makes
 * that device append what it plays to the file as raw little-endian 16-bit stereo.
 *
 * The room archive (qm_room_archive_*) records a live room's decoded audio as AAC LC, 48 kHz,
 * mono into <root>/brindlewave-archives/<YYYY-MM-DD>/call_<n>.{aac,idx,json}, files only the
 * owner may read. */
#ifndef QUILLMERE_MEDIA_H
#define QUILLMERE_MEDIA_H

#include <stdint.h>

#if defined(QM_MEDIA_BUILDING)
#define QM_MEDIA_API __attribute__((visibility("default")))
#else
#define QM_MEDIA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Room time-shift buffer: mono 16-bit audio at 48 kHz, kept in memory. ---- */

typedef struct RoomTimeShiftHandle RoomTimeShiftHandle;

/* Little-endian, 56 bytes. The caller sets size (at least 4); only min(size, 56) bytes
 * are written and size is left as the caller set it. */
typedef struct TimeShiftStatus {
  uint32_t size;
  uint32_t playing;
  uint32_t shifted;
  uint32_t sampleRate;
  uint64_t capacitySamples;
  uint64_t writePosition;
  uint64_t readPosition;
  uint64_t oldestSample;
  uint64_t renders;
} TimeShiftStatus;

/* seconds 0 means 60; 88 and more hold 4,194,304 samples. Null when memory is short or
 * all 8 buffers exist. */
QM_MEDIA_API RoomTimeShiftHandle* qm_room_timeshift_create(uint32_t seconds);
QM_MEDIA_API void qm_room_timeshift_destroy(RoomTimeShiftHandle* handle);
/* 1 when the token was attached; returns once no render uses the buffer any more. */
QM_MEDIA_API int qm_room_timeshift_detach(uint64_t token);
QM_MEDIA_API uint64_t qm_room_timeshift_get_token(RoomTimeShiftHandle* handle);
QM_MEDIA_API int qm_room_timeshift_get_status(RoomTimeShiftHandle* handle, TimeShiftStatus* status);
/* Commands from one control thread: 1 posted, 0 when 16 are waiting, -1 for a null handle. */
QM_MEDIA_API int qm_room_timeshift_pause(RoomTimeShiftHandle* handle);
QM_MEDIA_API int qm_room_timeshift_play(RoomTimeShiftHandle* handle);
QM_MEDIA_API int qm_room_timeshift_jump_to_live(RoomTimeShiftHandle* handle);
QM_MEDIA_API int qm_room_timeshift_seek_by_ms(RoomTimeShiftHandle* handle, int64_t milliseconds);
/* Milliseconds after the oldest held sample; a negative value lands on live. */
QM_MEDIA_API int qm_room_timeshift_seek_to_ms(RoomTimeShiftHandle* handle, int64_t milliseconds);
/* The call core's room time-shift hook shape, with the token as the user value. From one
 * audio thread: -1 for a bad token, a rate other than 48000, a missing buffer or a count
 * larger than the buffer holds; 0 for a count of 0 or while live (output untouched);
 * 1 when the output holds the time-shifted audio. Takes no lock and allocates nothing. */
QM_MEDIA_API int qm_room_timeshift_render_s16_mono_48k(uint64_t token, const int16_t* input,
                                                       int16_t* output, uint64_t count,
                                                       int32_t sampleRate);

/* ---- DVR media engine: 48 kHz stereo 16-bit PCM in, live playout, Opus DVR on disk. ---- */

typedef struct qm_media_engine qm_media_engine;
/* Slot index + 1 in the low 32 bits, a non-zero generation in the high 32 bits. */
typedef uint64_t qm_media_token;

/* MediaState: 0 idle, 1 starting, 2 opened, 3 live, 4 stalled, 5 seeking, 6 DVR playback,
 * 7 returning to live, 9 failed. MediaError: 0 none, 1 input start, 2 archive, 3 DVR read,
 * 4 local playback device, 5 no free slot. */

/* root: absolute UTF-8 folder (at most 4096 bytes); window 1..180 minutes; budget
 * 1..2,147,483,648 bytes. Nothing is created on disk until the first start. */
QM_MEDIA_API qm_media_engine* qm_media_create(const char* root, uint32_t windowMinutes, uint64_t budgetBytes);
QM_MEDIA_API void qm_media_destroy(qm_media_engine* engine);
/* Starts a fresh DVR timeline; both strings must be non-empty. */
QM_MEDIA_API int qm_media_start_hls(qm_media_engine* engine, const char* a, const char* b);
QM_MEDIA_API void qm_media_stop(qm_media_engine* engine);
QM_MEDIA_API int qm_media_get_state(qm_media_engine* engine);
QM_MEDIA_API int qm_media_get_last_error(qm_media_engine* engine);
/* 1..2048 interleaved stereo frames from the HLS player's thread. */
QM_MEDIA_API int qm_media_submit_hls_pcm(qm_media_token token, const int16_t* frames, uint32_t count);
QM_MEDIA_API qm_media_token qm_media_get_hls_input_token(qm_media_engine* engine);
QM_MEDIA_API int qm_media_get_hls_output_clock_frames(qm_media_token token, uint64_t* frames);
QM_MEDIA_API int qm_media_release_hls_output(qm_media_token token);
/* On: the host mixes the playout with the output token; off only after a detach. */
QM_MEDIA_API int qm_media_set_external_output(qm_media_engine* engine, int on);
QM_MEDIA_API int qm_media_detach_external_output(qm_media_token token);
QM_MEDIA_API qm_media_token qm_media_get_output_token(qm_media_engine* engine);
/* From the host's audio thread: adds the playout as (L + R) / 2 into a mono buffer of at
 * most 8192 frames at 48000 Hz; 0 leaves the buffer unchanged. */
QM_MEDIA_API int qm_media_mix_s16_mono_48k(qm_media_token token, int16_t* buffer, uint32_t count, int sampleRate);
QM_MEDIA_API int qm_media_mix_f32_mono_48k(qm_media_token token, float* buffer, uint32_t count, int sampleRate);
/* At most 10,800,000 ms (three hours) behind the newest finalised segment. */
QM_MEDIA_API int qm_media_seek_behind_live(qm_media_engine* engine, uint32_t milliseconds);
QM_MEDIA_API int qm_media_return_to_live(qm_media_engine* engine);
QM_MEDIA_API int qm_media_set_paused(qm_media_engine* engine, int paused);
QM_MEDIA_API int qm_media_set_volume(qm_media_engine* engine, float volume);
QM_MEDIA_API int qm_media_set_dvr_window_minutes(qm_media_engine* engine, uint32_t minutes);
QM_MEDIA_API int qm_media_set_archive_ingest(qm_media_engine* engine, int on);
QM_MEDIA_API uint64_t qm_media_get_archive_overruns(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_live_overruns(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_dvr_bytes(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_dvr_duration_samples(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_live_edge_sample(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_dvr_output_overruns(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_output_underrun_frames(qm_media_engine* engine);
QM_MEDIA_API uint64_t qm_media_get_playout_sample(qm_media_engine* engine);

/* ---- Room archive: AAC recordings of a live room's decoded audio. ---- */

/* (reader index, output, capacity 1..2048, output position of the first sample) -> samples
 * copied, 0 when nothing is new, -2 when there is no room audio, -1 for a refused call.
 * The room archive always calls reader index 0. */
typedef int32_t (*qm_media_decoded_room_reader)(uint32_t reader, int16_t* out, int32_t capacity,
                                                uint64_t* outPosition);
/* 1 when installed or the same reader is present; 0 for null or when another reader is
 * present. A reader stays for the life of the process. Without one, create binds
 * quillmere_audio_read_decoded_room_pcm from libquillmere_audio_plugin.so, loaded only from
 * $QUILLMERE_AUDIO_PLUGIN_LIB (an absolute path) or this library's own folder. */
QM_MEDIA_API int qm_media_register_decoded_room_reader(qm_media_decoded_room_reader reader);

typedef struct qm_room_archive_session qm_room_archive_session;

/* Error codes: 0 none, 1 no room audio for 10 s, 2 the reader failed, 3 writing failed,
 * 4 finalising failed. The first error is kept. */

/* root: absolute, 1..4095 bytes; the four names 1..1023 bytes each. Null when a limit is
 * broken or no decoded-room reader can be had. Nothing is written before start. */
QM_MEDIA_API qm_room_archive_session* qm_room_archive_create(const char* root, const char* roomId,
                                                             const char* peerId, const char* peerName,
                                                             const char* sessionId);
QM_MEDIA_API int qm_room_archive_start(qm_room_archive_session* session);
/* Blocks until the queued audio is written and the recording finalised; 1 also for a null or
 * idle session. */
QM_MEDIA_API int qm_room_archive_stop(qm_room_archive_session* session, int interrupted);
/* Stops a running recording as interrupted, then frees the session. */
QM_MEDIA_API void qm_room_archive_destroy(qm_room_archive_session* session);
/* 1 when everything written so far was made durable within milliseconds (at most 30,000). */
QM_MEDIA_API int qm_room_archive_snapshot(qm_room_archive_session* session, uint32_t milliseconds);
QM_MEDIA_API int qm_room_archive_get_error(qm_room_archive_session* session);
QM_MEDIA_API uint64_t qm_room_archive_get_overruns(qm_room_archive_session* session);
/* A JSON array of the recordings under root. Returns its length L when buffer holds L + 1
 * bytes (the NUL included), else copies nothing and returns L + 1; -1 on failure. */
QM_MEDIA_API int qm_room_archive_list_json(const char* root, char* buffer, int capacity);
/* The whole ADTS frames that overlap [fromSample, fromSample + sampleCount) up to the durable
 * point given; capacity 1..1,048,576. Bytes copied, 0 when there is nothing to give, -1 for
 * bad arguments. */
QM_MEDIA_API int qm_room_archive_export_range(const char* root, const char* recordingId, const char* dateFolder,
                                              uint64_t fromSample, uint64_t sampleCount,
                                              uint64_t durableSamples, void* buffer, uint32_t capacity);
QM_MEDIA_API int qm_room_archive_delete(const char* root, const char* recordingId, const char* dateFolder);
/* Removes date folders older than retentionDays (at most 3650) before nowMs (0: now);
 * returns how many. Folders a running recording of this process writes into stay. */
QM_MEDIA_API int qm_room_archive_cleanup(const char* root, uint64_t nowMs, uint32_t retentionDays);

#ifdef __cplusplus
}
#endif

#endif
