#include "engine/playout_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::media {

void PlayoutMixer::setVolume(float volume) {
  if (!std::isfinite(volume)) volume = 0.0f;
  volume_.store(std::clamp(volume, 0.0f, 2.0f), std::memory_order_relaxed);
}

void PlayoutMixer::reset() {
  mode.store(0);
  lastMode_ = 0;
  acceptedGeneration_ = 0;
  liveBlock_.clear();
  liveOffset_ = 0;
  dvrBlock_.clear();
  dvrOffset_ = 0;
  playoutSample_.store(0);
  outputClock_.store(0);
}

void PlayoutMixer::render(int16_t* out, uint32_t n, LiveRing& live, DvrOutputRing& dvr,
                          std::atomic<uint64_t>& underruns) {
  std::memset(out, 0, size_t{n} * 2 * sizeof(int16_t));
  if (paused.load(std::memory_order_relaxed) != 0) {
    live.dropAll();
    liveBlock_.clear();
    liveOffset_ = 0;
    return;
  }
  const uint8_t m = mode.load(std::memory_order_relaxed);
  const uint64_t g = requestedGeneration.load(std::memory_order_relaxed);
  const bool dvrReady = dvrOffset_ < dvrBlock_.frames && dvrBlock_.generation == g;

  if (m != static_cast<uint8_t>(PlayoutMode::Dvr)) {
    if (!dvrReady) {
      // Stale DVR audio is thrown away even while live; the first block of a pending seek stays.
      for (int tries = 0; tries < 16 && dvr.pop(dvrBlock_); ++tries) {
        dvrOffset_ = 0;
        if (dvrBlock_.generation == g) break;
        dvrBlock_.clear();
      }
    }
    if (m == static_cast<uint8_t>(PlayoutMode::None)) {
      liveBlock_.clear();
      liveOffset_ = 0;
      dvrBlock_.clear();
      dvrOffset_ = 0;
      lastMode_ = m;
      return;
    }
    if (lastMode_ == static_cast<uint8_t>(PlayoutMode::Dvr)) {
      // Back from the DVR: resume at the newest live audio, not the backlog.
      live.dropAll();
      liveBlock_.clear();
      liveOffset_ = 0;
    }
    lastMode_ = m;
  } else {
    if ((lastMode_ != m || acceptedGeneration_ != g) && dvrBlock_.generation != g) {
      dvrBlock_.clear();
      dvrOffset_ = 0;
    }
    lastMode_ = m;
    acceptedGeneration_ = g;
  }

  const bool liveSource = m == static_cast<uint8_t>(PlayoutMode::Live);
  PcmBlock& block = liveSource ? liveBlock_ : dvrBlock_;
  uint32_t& offset = liveSource ? liveOffset_ : dvrOffset_;
  const float gain = volume_.load(std::memory_order_relaxed);
  uint32_t e = 0;
  while (e < n) {
    if (offset >= block.frames) {
      offset = 0;
      block.clear();
      bool taken = false;
      const int maxTries = liveSource ? 1 : 16;
      for (int tries = 0; tries < maxTries; ++tries) {
        const bool popped = liveSource ? live.pop(block) : dvr.pop(block);
        if (!popped) break;
        if ((liveSource || block.generation == g) && block.frames >= 1 && block.frames <= kMaxBlockFrames) {
          taken = true;
          break;
        }
        block.clear();
      }
      if (!taken) {
        underruns.fetch_add(n - e, std::memory_order_relaxed);
        return;
      }
    }
    const uint32_t k = std::min(n - e, block.frames - offset);
    const int16_t* src = block.samples + size_t{offset} * 2;
    int16_t* dst = out + size_t{e} * 2;
    if (gain == 1.0f) {
      std::memcpy(dst, src, size_t{k} * 2 * sizeof(int16_t));
    } else {
      for (uint32_t i = 0; i < k * 2; ++i) {
        const float v = std::clamp(static_cast<float>(src[i]) * gain, -32768.0f, 32767.0f);
        dst[i] = static_cast<int16_t>(v);  // truncation toward zero
      }
    }
    offset += k;
    playoutSample_.store(block.firstSample + offset, std::memory_order_relaxed);
    e += k;
  }
}

void PlayoutMixer::deviceRender(int16_t* stereo, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
                                std::atomic<uint64_t>& underruns) {
  outputClock_.fetch_add(frames, std::memory_order_relaxed);
  if (busy_.exchange(1, std::memory_order_acquire) != 0) {
    std::memset(stereo, 0, size_t{frames} * 2 * sizeof(int16_t));
    return;
  }
  render(stereo, frames, live, dvr, underruns);
  busy_.store(0, std::memory_order_release);
}

template <typename Sample, typename Add>
bool PlayoutMixer::mixMono(Sample* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
                           std::atomic<uint64_t>& underruns, Add add) {
  outputClock_.fetch_add(frames, std::memory_order_relaxed);
  if (busy_.exchange(1, std::memory_order_acquire) != 0) return false;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t chunk = std::min(frames - done, kMaxBlockFrames);
    render(scratch_, chunk, live, dvr, underruns);
    for (uint32_t i = 0; i < chunk; ++i) {
      mono[done + i] = add(mono[done + i], int32_t{scratch_[2 * i]} + int32_t{scratch_[2 * i + 1]});
    }
    done += chunk;
  }
  busy_.store(0, std::memory_order_release);
  return true;
}

bool PlayoutMixer::mixInto(int16_t* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
                           std::atomic<uint64_t>& underruns) {
  return mixMono(mono, frames, live, dvr, underruns, [](int16_t current, int32_t sum) {
    return static_cast<int16_t>(std::clamp(int32_t{current} + sum / 2, -32768, 32767));
  });
}

bool PlayoutMixer::mixInto(float* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
                           std::atomic<uint64_t>& underruns) {
  return mixMono(mono, frames, live, dvr, underruns, [](float current, int32_t sum) {
    return std::clamp(current + static_cast<float>(sum) / 65536.0f, -1.0f, 1.0f);
  });
}

}  // namespace qm::media
