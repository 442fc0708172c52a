#include "qm_hls/hls_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm_hls {

namespace {

// Branch-light so the block loop vectorises: a non-finite sample (all exponent bits set) becomes
// 0, and adding then removing 1.5 * 2^23 rounds to nearest with ties to even.
inline int16_t convert(float sample, float volume) {
  uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  const bool finite = (bits & 0x7F800000u) != 0x7F800000u;
  float v = (finite ? sample : 0.0f) * volume;
  v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  constexpr float kRound = 12582912.0f;
  const float scaled = (v * 32767.0f + kRound) - kRound;
  return v <= -1.0f ? int16_t{-32768} : static_cast<int16_t>(scaled);
}

}  // namespace

int16_t convertSample(float sample, float volume) { return convert(sample, volume); }

void deliverQuantum(const HlsQuantumTarget& target, const uint8_t* bytes, size_t length,
                    std::array<int16_t, kMaxBlockFrames * 2>& buffer) {
  if (bytes == nullptr || length == 0 || length % 8 != 0) return;
  const size_t frames = length / 8;
  const float volume = target.volume.load(std::memory_order_relaxed);
  size_t done = 0;
  // Every frame handed to the sink is written first, so the buffer needs no clearing.
  while (done < frames && target.acceptingCallbacks.load()) {
    const size_t n = std::min<size_t>(frames - done, kMaxBlockFrames);
    const uint8_t* source = bytes + done * 2 * sizeof(float);
    for (size_t i = 0; i < n * 2; ++i) {
      float sample;
      std::memcpy(&sample, source + i * sizeof(float), sizeof(float));
      buffer[i] = convert(sample, volume);
    }
    if (target.submit(target.token, buffer.data(), static_cast<uint32_t>(n)) != 1) {
      target.failed.store(true);
      target.acceptingCallbacks.store(false);
      return;
    }
    done += n;
  }
}

}  // namespace qm_hls
