// The exported interface of the call audio core (ABI version 2). Every function is plain C,
// takes caller-owned buffers that it reads or fills only during the call, and lets no
// exception out.
#pragma once

#include <stdint.h>

#if defined(QM_CALL_CORE_BUILDING)
#define QM_CALL_CORE_API __attribute__((visibility("default")))
#else
#define QM_CALL_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*quillmere_audio_voice_fx_hook)(float* samples, uint64_t frames, void* user);
typedef int32_t (*quillmere_audio_room_timeshift_hook)(uint64_t user, const int16_t* in, int16_t* out,
                                                      uint64_t count, int32_t rate);

typedef struct quillmere_audio_room_tone_handle {
  const float* samples;
  uint32_t length;
  uint32_t sample_rate;
  uint32_t slot;
} quillmere_audio_room_tone_handle;

// Twelve little-endian u32 fields; the first is the record's size (at least 48).
typedef struct quillmere_audio_encoder_config {
  uint32_t size;
  uint32_t bitrate20ms;
  uint32_t bitrate40ms;
  uint32_t flagA;
  uint32_t flagB;
  uint32_t lossFlag;
  uint32_t expectedLossPercent;
  uint32_t flagC;
  uint32_t complexity;
  uint32_t profile;
  uint32_t flagD;
  uint32_t frameMs;
} quillmere_audio_encoder_config;

QM_CALL_CORE_API int32_t quillmere_audio_abi_version(void);
QM_CALL_CORE_API int32_t quillmere_audio_capture_pcm(const int16_t* samples, uint32_t frames);
QM_CALL_CORE_API int32_t quillmere_audio_capture_stereo_pcm(const int16_t* interleaved, uint32_t frames);
QM_CALL_CORE_API int32_t quillmere_audio_clear_voice_fx_hook(void);
QM_CALL_CORE_API int32_t quillmere_audio_enqueue_encoded_frames_for_source(uint32_t slot, const uint8_t* records,
                                                                          int32_t length);
QM_CALL_CORE_API int32_t quillmere_audio_enqueue_whisper_frames_for_source(uint32_t slot, const uint8_t* records,
                                                                          int32_t length);
QM_CALL_CORE_API int32_t quillmere_audio_get_aec_status(int32_t* mode, int32_t* active, float* farEndDb,
                                                       float* reductionRatio, float* reductionDb, int32_t* flags);
QM_CALL_CORE_API int32_t quillmere_audio_get_buffer_stats(int32_t slot, void* record);
QM_CALL_CORE_API int32_t quillmere_audio_get_encoder_channels(void);
QM_CALL_CORE_API int32_t quillmere_audio_get_encoder_stats(void* record);
QM_CALL_CORE_API int32_t quillmere_audio_get_host_stats(void* record);
QM_CALL_CORE_API int32_t quillmere_audio_get_input_level(float* peakDb, float* meanDb);
QM_CALL_CORE_API int32_t quillmere_audio_get_receive_stats(int32_t slot, void* record);
QM_CALL_CORE_API int32_t quillmere_audio_get_rx_level(uint32_t slot, void* record);
QM_CALL_CORE_API int32_t quillmere_audio_get_rx_stereo(int32_t* channels, int32_t* stereoFrames,
                                                      int32_t* channelChanges, int32_t* stereoActive);
QM_CALL_CORE_API int32_t quillmere_audio_get_self_echo(int32_t* events, int32_t* delayMs, int32_t* correlation,
                                                      int32_t* ratio);
QM_CALL_CORE_API int32_t quillmere_audio_get_send_gate(int32_t* opens, int32_t* closes, int32_t* steps,
                                                      int32_t* open);
QM_CALL_CORE_API int32_t quillmere_audio_host_ensure_core(void);
QM_CALL_CORE_API int32_t quillmere_audio_host_render(uint32_t frames);
QM_CALL_CORE_API int32_t quillmere_audio_host_set_muted(int32_t muted);
QM_CALL_CORE_API int32_t quillmere_audio_host_start(void);
QM_CALL_CORE_API int32_t quillmere_audio_host_start_session(uint64_t* sessionId);
QM_CALL_CORE_API int32_t quillmere_audio_host_stop(void);
QM_CALL_CORE_API int32_t quillmere_audio_host_stop_session(uint64_t sessionId);
QM_CALL_CORE_API int32_t quillmere_audio_read_decoded_room_pcm(uint32_t reader, int16_t* out, int32_t count,
                                                              uint64_t* position);
QM_CALL_CORE_API int32_t quillmere_audio_read_encoded_frames(uint8_t* buffer, int32_t capacity);
QM_CALL_CORE_API int32_t quillmere_audio_read_encoded_frames_v2(uint8_t* buffer, int32_t capacity);
QM_CALL_CORE_API int32_t quillmere_audio_release_source(uint32_t slot);
QM_CALL_CORE_API int32_t quillmere_audio_set_aec_mode(uint32_t mode);
QM_CALL_CORE_API int32_t quillmere_audio_set_analysis_source_slot(int32_t slot);
QM_CALL_CORE_API int32_t quillmere_audio_set_archive_source(uint32_t source);
QM_CALL_CORE_API int32_t quillmere_audio_set_buffer_config(int32_t slot, float baseMs, float maxMs, int32_t fixed);
QM_CALL_CORE_API int32_t quillmere_audio_set_drive_listener(uint32_t slot, int32_t on);
QM_CALL_CORE_API int32_t quillmere_audio_set_drive_params(float depthDb, float holdMs, float cutoffHz);
QM_CALL_CORE_API int32_t quillmere_audio_set_drive_sender(int32_t on);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_bitrate(uint32_t bitrate20ms, uint32_t bitrate40ms);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_channels(uint32_t channels);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_config(const quillmere_audio_encoder_config* config);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_loss(uint32_t percent, int32_t flag);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_profile(uint32_t profile);
QM_CALL_CORE_API int32_t quillmere_audio_set_encoder_test_tone(float frequencyHz, int32_t sweep);
QM_CALL_CORE_API int32_t quillmere_audio_set_frame_ms(int32_t ms);
QM_CALL_CORE_API int32_t quillmere_audio_set_lean_wire(int32_t on);
QM_CALL_CORE_API int32_t quillmere_audio_set_receive_concealment(int32_t on);
QM_CALL_CORE_API int32_t quillmere_audio_set_room_permitted(int32_t on);
QM_CALL_CORE_API int32_t quillmere_audio_set_room_timeshift_hook(quillmere_audio_room_timeshift_hook fn,
                                                                uint64_t user);
QM_CALL_CORE_API int32_t quillmere_audio_set_source_gain(uint32_t slot, float gain);
QM_CALL_CORE_API int32_t quillmere_audio_set_voice_dsp_bypass(uint32_t bypass);
QM_CALL_CORE_API int32_t quillmere_audio_set_voice_fx_hook(quillmere_audio_voice_fx_hook fn, void* user);

QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_begin_calibration_room_tone(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_begin_calibration_take(uint32_t take);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_calibration_fit_status(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_calibration_take_frames(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_cancel_room_tone_retake(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_commit_calibration_room_tone(void);
QM_CALL_CORE_API void quillmere_audio_voice_dsp_discard_calibration_room_tone(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_get_calibration_profile(float* values, uint32_t valueCount,
                                                                          float* noise, uint32_t noiseCount,
                                                                          float* loudBaselineThreshold,
                                                                          float* loudBaselineRatio);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_prepare(uint32_t sampleRate);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_process_f32(const float* in, float* out, uint32_t length);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_process_s16(int16_t* samples, uint32_t count);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_retake_room_tone(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_room_tone_acquire(quillmere_audio_room_tone_handle* handle);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_room_tone_length(void);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_room_tone_rate(void);
QM_CALL_CORE_API void quillmere_audio_voice_dsp_room_tone_release(quillmere_audio_room_tone_handle* handle);
QM_CALL_CORE_API float quillmere_audio_voice_dsp_room_tone_sample(uint32_t index);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_set_profile(uint32_t version, const float* values,
                                                              uint32_t valueCount, const float* noise,
                                                              uint32_t noiseCount, float loudBaselineThreshold,
                                                              float loudBaselineRatio);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_set_refine(float trim, float assist, float loud, float clarity,
                                                             float noise);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_set_storage_directory(const char* folder);
QM_CALL_CORE_API int32_t quillmere_audio_voice_dsp_start_calibration_fit(void);

#ifdef __cplusplus
}
#endif
