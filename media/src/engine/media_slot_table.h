#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

struct qm_media_engine;

namespace qm::media {

enum class TokenKind { Output, Input };

// 32 process-wide slots that turn engines into 64-bit tokens: slot index + 1 in the low
// half and the slot's generation for that kind in the high half. Token users count
// themselves into the slot and run without the mutex; release and detach wait for them.
class MediaSlotTable {
public:
  static constexpr uint32_t kSlots = 32;
  static MediaSlotTable& instance();

  bool claim(qm_media_engine& engine);
  void release(qm_media_engine& engine);
  bool attachOutput(qm_media_engine& engine);
  bool detachOutput(uint64_t token);

  // Runs work(engine) while the token holds; false (without running it) otherwise.
  template <typename Work>
  bool use(uint64_t token, TokenKind kind, Work&& work) {
    Slot* slot = slotFor(token);
    if (slot == nullptr) return false;
    auto& readers = kind == TokenKind::Output ? slot->outputReaders : slot->inputReaders;
    if (!holds(*slot, token, kind)) return false;
    readers.fetch_add(1);
    // Counted in, the engine stays in the slot until this reader leaves: release waits for it.
    qm_media_engine* engine = slot->engine.load();
    if (!holds(*slot, token, kind) || engine == nullptr) {
      readers.fetch_sub(1);
      return false;
    }
    const bool result = work(*engine);
    readers.fetch_sub(1);
    return result;
  }

private:
  struct Slot {
    std::atomic<qm_media_engine*> engine{nullptr};
    std::atomic<uint32_t> outputGeneration{0};
    std::atomic<uint32_t> outputReaders{0};
    std::atomic<uint32_t> inputGeneration{0};
    std::atomic<uint32_t> inputReaders{0};
    std::atomic<bool> outputActive{false};
    std::atomic<bool> inputActive{false};
    std::atomic<bool> detaching{false};
  };

  Slot* slotFor(uint64_t token) {
    const uint64_t low = token & 0xffffffffu;
    if (low - 1 >= kSlots || (token >> 32) == 0) return nullptr;
    return &slots_[low - 1];
  }
  static bool holds(const Slot& slot, uint64_t token, TokenKind kind) {
    const bool output = kind == TokenKind::Output;
    return (output ? slot.outputActive : slot.inputActive).load() &&
           (output ? slot.outputGeneration : slot.inputGeneration).load() == (token >> 32) &&
           slot.engine.load() != nullptr;
  }
  static uint32_t nextGeneration(std::atomic<uint32_t>& generation);

  std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
};

}  // namespace qm::media
