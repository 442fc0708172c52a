// A media library for tests: output token 7 is attached and adds 0.25 (float) or 1000 (16-bit);
// token 9 refuses its detach; HLS blocks to input token 3 are kept for the test to read.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {
std::mutex gLock;
std::vector<int16_t> gLeft;  // the left samples of every HLS block taken
}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::atomic<uint64_t> qm_fake_media_hls_frames{0};

__attribute__((visibility("default"))) int qm_media_mix_f32_mono_48k(uint64_t token, float* buffer, uint32_t count,
                                                                     int rate) {
  if (!buffer || rate != 48000 || (token != 7 && token != 9)) return 0;
  for (uint32_t i = 0; i < count; ++i) buffer[i] += 0.25f;
  return 1;
}

__attribute__((visibility("default"))) int qm_media_mix_s16_mono_48k(uint64_t token, int16_t* buffer, uint32_t count,
                                                                     int rate) {
  if (!buffer || rate != 48000 || (token != 7 && token != 9)) return 0;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<int16_t>(buffer[i] + 1000);
  return 1;
}

__attribute__((visibility("default"))) int qm_media_detach_external_output(uint64_t token) { return token == 7 ? 1 : 0; }

__attribute__((visibility("default"))) int qm_media_submit_hls_pcm(uint64_t token, const int16_t* frames,
                                                                   uint32_t count) {
  if (!frames || count == 0 || count > 2048 || token != 3) return 0;
  qm_fake_media_hls_frames.fetch_add(count);
  std::lock_guard lock(gLock);
  for (uint32_t i = 0; i < count; ++i) gLeft.push_back(frames[2 * i]);
  return 1;
}

// Moves the left samples taken so far into `out` (at most `capacity`), oldest first.
__attribute__((visibility("default"))) uint64_t qm_fake_media_take_hls(int16_t* out, uint64_t capacity) {
  std::lock_guard lock(gLock);
  const uint64_t n = std::min<uint64_t>(capacity, gLeft.size());
  std::copy(gLeft.begin(), gLeft.begin() + static_cast<std::ptrdiff_t>(n), out);
  gLeft.erase(gLeft.begin(), gLeft.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}
}
