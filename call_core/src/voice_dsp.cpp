// The voice DSP's exported face. This core's voice DSP passes the voice through unchanged: it
// prepares for 16 to 96 kHz, copies samples, keeps no room tone and fits no calibration.
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "quillmere_audio/call_core.h"

namespace {

std::atomic<uint32_t> gPreparedRate{0};

bool allFinite(const float* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

extern "C" {

int32_t quillmere_audio_voice_dsp_prepare(uint32_t sampleRate) {
  if (sampleRate < 16000 || sampleRate > 96000) return 0;
  gPreparedRate.store(sampleRate);
  return 1;
}

int32_t quillmere_audio_voice_dsp_process_f32(const float* in, float* out, uint32_t length) {
  if (!in || !out || length == 0 || gPreparedRate.load() == 0) return 0;
  if (in != out) std::memmove(out, in, length * sizeof(float));
  return 1;
}

int32_t quillmere_audio_voice_dsp_process_s16(int16_t* samples, uint32_t count) {
  return (samples && count > 0 && gPreparedRate.load() != 0) ? 1 : 0;
}

int32_t quillmere_audio_voice_dsp_set_profile(uint32_t, const float* values, uint32_t valueCount,
                                              const float* noise, uint32_t noiseCount, float threshold,
                                              float ratio) {
  if (!values || !noise || valueCount != 70 || noiseCount != 257) return 0;
  if (!allFinite(values, valueCount) || !allFinite(noise, noiseCount)) return 0;
  return (std::isfinite(threshold) && std::isfinite(ratio)) ? 1 : 0;
}

int32_t quillmere_audio_voice_dsp_set_refine(float trim, float assist, float loud, float clarity, float noise) {
  const float v[] = {trim, assist, loud, clarity, noise};
  return allFinite(v, 5) ? 1 : 0;
}

int32_t quillmere_audio_voice_dsp_set_storage_directory(const char* folder) {
  if (!folder || !*folder) return 0;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
  return (!ec && std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) ? 1 : 0;
}

int32_t quillmere_audio_voice_dsp_begin_calibration_room_tone(void) { return 0; }
int32_t quillmere_audio_voice_dsp_begin_calibration_take(uint32_t) { return 0; }
int32_t quillmere_audio_voice_dsp_calibration_fit_status(void) { return 0; }
int32_t quillmere_audio_voice_dsp_calibration_take_frames(void) { return 0; }
int32_t quillmere_audio_voice_dsp_cancel_room_tone_retake(void) { return 0; }
int32_t quillmere_audio_voice_dsp_commit_calibration_room_tone(void) { return 0; }
void quillmere_audio_voice_dsp_discard_calibration_room_tone(void) {}
int32_t quillmere_audio_voice_dsp_get_calibration_profile(float*, uint32_t, float*, uint32_t, float*, float*) {
  return 0;
}
int32_t quillmere_audio_voice_dsp_start_calibration_fit(void) { return 0; }
int32_t quillmere_audio_voice_dsp_retake_room_tone(void) { return gPreparedRate.load() != 0 ? 1 : 0; }

int32_t quillmere_audio_voice_dsp_room_tone_acquire(quillmere_audio_room_tone_handle* handle) {
  if (!handle) return 0;
  std::memset(handle, 0, sizeof *handle);
  return 0;
}

void quillmere_audio_voice_dsp_room_tone_release(quillmere_audio_room_tone_handle* handle) {
  if (handle) std::memset(handle, 0, sizeof *handle);
}

int32_t quillmere_audio_voice_dsp_room_tone_length(void) { return 0; }
int32_t quillmere_audio_voice_dsp_room_tone_rate(void) { return 0; }
float quillmere_audio_voice_dsp_room_tone_sample(uint32_t) { return 0.0f; }

}  // extern "C"
