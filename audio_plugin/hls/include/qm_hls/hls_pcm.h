#pragma once
// Decoded audio to the media library's HLS input: interleaved float stereo quanta at 48 kHz are
// scaled by the volume and handed over as 16-bit blocks of at most 2048 frames.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qm_hls {

inline constexpr uint32_t kPcmSampleRate = 48000;
inline constexpr uint32_t kMaxBlockFrames = 2048;
inline constexpr uint32_t kQuantumFrames = 480;

// The media library's HLS input: token, interleaved 16-bit stereo frames, frame count 1..2048;
// 1 when the block was taken.
using HlsPcmSubmitFn = int32_t (*)(uint64_t token, const int16_t* frames, uint32_t frameCount);

// One sample: not finite becomes 0, scaled, clamped, then -32768 at or below -1 and the value
// times 32767 rounded to nearest (ties to even) otherwise.
int16_t convertSample(float sample, float volume);

struct HlsQuantumTarget {
  uint64_t token = 0;
  HlsPcmSubmitFn submit = nullptr;
  std::atomic<bool>& acceptingCallbacks;
  std::atomic<bool>& failed;
  std::atomic<float>& volume;
};

// Converts and submits one quantum of interleaved float stereo given as raw bytes (8 a frame)
// through a fixed buffer. A length that is 0 or not whole frames submits nothing. A refused
// block sets `failed` and clears `acceptingCallbacks`.
void deliverQuantum(const HlsQuantumTarget& target, const uint8_t* bytes, size_t length,
                    std::array<int16_t, kMaxBlockFrames * 2>& buffer);

}  // namespace qm_hls
