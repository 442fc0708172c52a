#include "qm_hls/hls_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm_hls {

int16_t convertSample(float sample, float volume) {
  float v = std::isfinite(sample) ? sample * volume : 0.0f;
  v = std::clamp(v, -1.0f, 1.0f);
  if (v <= -1.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(v * 32767.0f));
}

void deliverQuantum(const HlsQuantumTarget& target, const uint8_t* bytes, size_t length,
                    std::array<int16_t, kMaxBlockFrames * 2>& buffer) {
  if (bytes == nullptr || length == 0 || length % 8 != 0) return;
  const size_t frames = length / 8;
  const float volume = target.volume.load(std::memory_order_relaxed);
  size_t done = 0;
  while (done < frames && target.acceptingCallbacks.load()) {
    const size_t n = std::min<size_t>(frames - done, kMaxBlockFrames);
    buffer.fill(0);
    for (size_t i = 0; i < n * 2; ++i) {
      float sample;
      std::memcpy(&sample, bytes + (done * 2 + i) * sizeof(float), sizeof(float));
      buffer[i] = convertSample(sample, volume);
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
