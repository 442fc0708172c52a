// Helpers shared by the exported functions: nothing thrown inside may cross the library, and
// audio-thread calls hold the core by pinning instead of locking.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "call_core_internal.h"

namespace qm::callcore {

template <typename F>
auto guardedExport(decltype(std::declval<F>()()) failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Stores a value little-endian (the byte order of every supported target).
template <typename T>
void putLe(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

struct PinnedCore {
  CallCore* core;
  PinnedCore() : core(pinCallCore()) {}
  ~PinnedCore() { unpinCallCore(); }
  PinnedCore(const PinnedCore&) = delete;
  PinnedCore& operator=(const PinnedCore&) = delete;
};

// Runs body(core) under the API mutex; without a core answers noCore.
template <typename F>
int32_t withApiCore(int32_t noCore, int32_t failure, F&& body) noexcept {
  return guardedExport(failure, [&]() -> int32_t {
    std::lock_guard lock(callCoreApiMutex());
    CallCore* core = currentCallCore();
    if (!core) return noCore;
    return body(core);
  });
}

}  // namespace qm::callcore
