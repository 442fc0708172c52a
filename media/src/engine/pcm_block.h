#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qm::media {

constexpr uint32_t kMaxBlockFrames = 2048;
constexpr uint32_t kMediaSampleRate = 48000;

// About 42.7 ms of interleaved stereo 16-bit audio at a known timeline position.
struct PcmBlock {
  uint64_t firstSample = 0;
  uint64_t generation = 0;  // 0 for submitted audio, the seek generation for DVR audio
  uint32_t frames = 0;
  int16_t samples[kMaxBlockFrames * 2] = {};

  void clear() { frames = 0; }
};

// Single-producer single-consumer ring of whole blocks; N - 1 blocks fit. Each index sits
// on its own cache line and is published after the copy it guards.
template <size_t N>
class PcmBlockRing {
public:
  // Producer: copies the frames (the rest of the entry is zeroed) or returns false when full.
  bool push(uint64_t firstSample, uint64_t generation, const int16_t* samples, uint32_t frames) {
    const size_t producer = producer_.load(std::memory_order_relaxed);
    const size_t next = (producer + 1) % N;
    if (next == consumer_.load(std::memory_order_acquire)) return false;
    PcmBlock& entry = entries_[producer];
    entry.firstSample = firstSample;
    entry.generation = generation;
    entry.frames = frames;
    std::memcpy(entry.samples, samples, size_t{frames} * 2 * sizeof(int16_t));
    if (frames < kMaxBlockFrames) {
      std::memset(entry.samples + size_t{frames} * 2, 0, size_t{kMaxBlockFrames - frames} * 2 * sizeof(int16_t));
    }
    producer_.store(next, std::memory_order_release);
    return true;
  }

  bool push(const PcmBlock& block) {
    return push(block.firstSample, block.generation, block.samples, std::min(block.frames, kMaxBlockFrames));
  }

  // Consumer.
  bool pop(PcmBlock& out) {
    const size_t consumer = consumer_.load(std::memory_order_relaxed);
    if (consumer == producer_.load(std::memory_order_acquire)) return false;
    std::memcpy(static_cast<void*>(&out), &entries_[consumer], sizeof(PcmBlock));
    consumer_.store((consumer + 1) % N, std::memory_order_release);
    return true;
  }

  // Only by the consumer, or while the consumer is stopped.
  void dropAll() { consumer_.store(producer_.load(std::memory_order_acquire), std::memory_order_release); }

  bool empty() const {
    return consumer_.load(std::memory_order_acquire) == producer_.load(std::memory_order_acquire);
  }

private:
  std::array<PcmBlock, N> entries_{};
  alignas(64) std::atomic<size_t> producer_{0};
  alignas(64) std::atomic<size_t> consumer_{0};
};

using LiveRing = PcmBlockRing<16>;
using ArchiveRing = PcmBlockRing<64>;
using DvrOutputRing = PcmBlockRing<16>;

}  // namespace qm::media
