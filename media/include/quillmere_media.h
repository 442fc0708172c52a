/* The media library's exported interface: the room time-shift buffer (qm_room_timeshift_*)
 * and the DVR media engine (qm_media_*). Plain C; no export lets an exception escape.
 * Results: 1 success, 0 refusal, creators return null; the time-shift exports answer -1
 * for a bad handle or token. Buffers belong to the caller and are used only during a call. */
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

#ifdef __cplusplus
}
#endif

#endif
