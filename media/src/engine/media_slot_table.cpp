#include "engine/media_slot_table.h"

#include <chrono>
#include <thread>

#include "engine/media_engine.h"

namespace qm::media {

namespace {
void waitForNoReaders(const std::atomic<uint32_t>& readers) {
  while (readers.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
uint64_t tokenOf(uint32_t generation, uint32_t index) { return (uint64_t{generation} << 32) | (index + 1); }
}  // namespace

MediaSlotTable& MediaSlotTable::instance() {
  static MediaSlotTable table;
  return table;
}

uint32_t MediaSlotTable::nextGeneration(std::atomic<uint32_t>& generation) {
  uint32_t next = generation.load() + 1;
  if (next == 0) next = 1;
  generation.store(next);
  return next;
}

bool MediaSlotTable::claim(qm_media_engine& engine) {
  std::lock_guard lock(mutex_);
  for (uint32_t index = 0; index < kSlots; ++index) {
    Slot& slot = slots_[index];
    if (slot.engine.load() != nullptr || slot.outputReaders.load() != 0 || slot.inputReaders.load() != 0 ||
        slot.detaching.load()) {
      continue;
    }
    const uint32_t output = nextGeneration(slot.outputGeneration);
    const uint32_t input = nextGeneration(slot.inputGeneration);
    engine.slotIndex.store(index);
    engine.outputToken.store(tokenOf(output, index));
    engine.inputToken.store(tokenOf(input, index));
    slot.outputActive.store(false);
    slot.engine.store(&engine);
    slot.inputActive.store(true);
    return true;
  }
  return false;
}

void MediaSlotTable::release(qm_media_engine& engine) {
  const uint32_t index = engine.slotIndex.load();
  if (index >= kSlots) return;
  Slot& slot = slots_[index];
  {
    std::lock_guard lock(mutex_);
    slot.outputActive.store(false);
    slot.inputActive.store(false);
    nextGeneration(slot.outputGeneration);
    nextGeneration(slot.inputGeneration);
    engine.externalOutputAttached.store(false);
  }
  // Readers already counted in still use the engine: it leaves the slot only after them.
  waitForNoReaders(slot.outputReaders);
  waitForNoReaders(slot.inputReaders);
  {
    std::lock_guard lock(mutex_);
    slot.engine.store(nullptr);
  }
  engine.slotIndex.store(kNoSlot);
  engine.outputToken.store(0);
  engine.inputToken.store(0);
}

bool MediaSlotTable::attachOutput(qm_media_engine& engine) {
  std::lock_guard lock(mutex_);
  const uint32_t index = engine.slotIndex.load();
  if (index >= kSlots) return false;
  Slot& slot = slots_[index];
  if (slot.engine.load() != &engine || slot.detaching.load()) return false;
  engine.externalOutputAttached.store(true);
  slot.outputActive.store(true);
  return true;
}

bool MediaSlotTable::detachOutput(uint64_t token) {
  Slot* slot = slotFor(token);
  if (slot == nullptr) return false;
  {
    std::lock_guard lock(mutex_);
    qm_media_engine* engine = slot->engine.load();
    if (slot->outputGeneration.load() != (token >> 32) || engine == nullptr || slot->detaching.load()) return false;
    slot->detaching.store(true);
    slot->outputActive.store(false);
    engine->externalOutputAttached.store(false);
    const uint32_t generation = nextGeneration(slot->outputGeneration);
    engine->outputToken.store(tokenOf(generation, static_cast<uint32_t>(slot - slots_.data())));
  }
  waitForNoReaders(slot->outputReaders);
  std::lock_guard lock(mutex_);
  slot->detaching.store(false);
  return true;
}

}  // namespace qm::media
