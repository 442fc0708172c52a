// The tests' audio plug-in library: its decoded-room reader answers a quiet 440 Hz tone, 480
// samples a call, for the room archive's reader index 0 only.
#include <atomic>
#include <cmath>
#include <cstdint>

namespace {
std::atomic<uint64_t> position{0};
}

extern "C" __attribute__((visibility("default"))) int32_t quillmere_audio_read_decoded_room_pcm(
    uint32_t reader, int16_t* out, int32_t capacity, uint64_t* outPosition) {
  if (reader > 1 || out == nullptr || outPosition == nullptr || capacity < 1 || capacity > 2048) return -1;
  if (reader != 0) return 0;
  const int32_t count = capacity < 480 ? capacity : 480;
  const uint64_t at = position.fetch_add(static_cast<uint64_t>(count));
  for (int32_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(at + static_cast<uint64_t>(i)) / 48000.0));
  *outPosition = at;
  return count;
}
