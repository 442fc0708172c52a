// The process-wide table behind the lane's 64-bit handles: 256 pages of 256 slots, a free list
// reused last-released first, and a per-slot generation so that a released handle stays
// invalid for good, even after its slot has been reused.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace lean_quic {

inline constexpr std::uint64_t kHandleTag = 0x51;
inline constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << 40) - 1;

constexpr std::uint64_t make_handle(std::uint16_t index, std::uint64_t generation) {
  return (kHandleTag << 56) | ((generation & kGenerationMask) << 16) | index;
}

template <class T>
class HandleTable {
 public:
  static constexpr std::size_t kPages = 256;
  static constexpr std::size_t kSlotsPerPage = 256;
  static constexpr std::size_t kCapacity = kPages * kSlotsPerPage;

  HandleTable() {
    for (auto& page : pages_) page.store(nullptr, std::memory_order_relaxed);
  }
  ~HandleTable() {
    for (auto& page : pages_) delete page.load(std::memory_order_relaxed);
  }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Stores the value and returns its handle, or 0 when all 65,536 handles are in use.
  std::uint64_t insert(std::shared_ptr<T> value) {
    std::uint16_t index = 0;
    Page* page = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
      } else if (never_used_ < kCapacity) {
        index = static_cast<std::uint16_t>(never_used_++);
      } else {
        return 0;
      }
      auto& slot_page = pages_[index >> 8];
      page = slot_page.load(std::memory_order_relaxed);
      if (!page) {
        page = new Page();
        slot_page.store(page, std::memory_order_release);
      }
      ++live_;
    }
    Slot& slot = page->slots[index & 0xFF];
    std::unique_lock lock(slot.lock);
    ++slot.reuse;
    slot.handle = make_handle(index, slot.reuse);
    slot.value = std::move(value);
    return slot.handle;
  }

  // A counted reference to the value behind a valid handle; empty for anything else.
  std::shared_ptr<T> lookup(std::uint64_t handle) const {
    const Slot* slot = find(handle);
    if (!slot) return {};
    std::shared_lock lock(slot->lock);
    if (slot->value && slot->handle == handle) return slot->value;
    return {};
  }

  // Takes the value out; the handle is invalid from then on. Empty when the handle was invalid.
  std::shared_ptr<T> remove(std::uint64_t handle) {
    Slot* slot = const_cast<Slot*>(find(handle));
    if (!slot) return {};
    std::shared_ptr<T> value;
    {
      std::unique_lock lock(slot->lock);
      if (!slot->value || slot->handle != handle) return {};
      value = std::move(slot->value);
      slot->value.reset();
    }
    std::lock_guard lock(mutex_);
    free_.push_back(static_cast<std::uint16_t>(handle & 0xFFFF));
    --live_;
    return value;
  }

  std::size_t live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  struct Slot {
    mutable std::shared_mutex lock;
    std::uint64_t handle = 0;
    std::shared_ptr<T> value;
    std::uint64_t reuse = 0;
  };
  struct Page {
    std::array<Slot, kSlotsPerPage> slots;
  };

  const Slot* find(std::uint64_t handle) const {
    if ((handle >> 56) != kHandleTag) return nullptr;
    const Page* page = pages_[(handle >> 8) & 0xFF].load(std::memory_order_acquire);
    if (!page) return nullptr;
    return &page->slots[handle & 0xFF];
  }

  std::array<std::atomic<Page*>, kPages> pages_;
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> free_;
  std::size_t never_used_ = 0;
  std::size_t live_ = 0;
};

}  // namespace lean_quic
