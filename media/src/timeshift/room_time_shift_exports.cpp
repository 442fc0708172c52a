// The qm_room_timeshift_* exports: a process-wide table of 8 buffers addressed by tokens.
// A render counts itself into its slot before trusting the token, and detach clears the
// token and waits for that count to drop, so a buffer is never freed under a render.
#include <quillmere_media.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "timeshift/room_time_shift.h"

using qm::media::RoomTimeShift;
using qm::media::TimeShiftCommand;

struct RoomTimeShiftHandle {
  RoomTimeShift* buffer = nullptr;
  uint64_t token = 0;
};

namespace {

constexpr uint64_t kSlotCount = 8;

struct TimeShiftSlot {
  std::atomic<uint64_t> token{0};
  std::atomic<RoomTimeShift*> buffer{nullptr};
  std::atomic<uint32_t> readers{0};
};

struct TimeShiftSlotTable {
  std::mutex mutex;
  std::array<TimeShiftSlot, kSlotCount> slots;
  uint64_t sequence = 0;
};

TimeShiftSlotTable& table() {
  static TimeShiftSlotTable instance;
  return instance;
}

int post(RoomTimeShiftHandle* handle, TimeShiftCommand command) {
  if (handle == nullptr || handle->buffer == nullptr) return -1;
  return handle->buffer->post(command) ? 1 : 0;
}

static_assert(sizeof(TimeShiftStatus) == 56);

}  // namespace

extern "C" {

QM_MEDIA_API RoomTimeShiftHandle* qm_room_timeshift_create(uint32_t seconds) {
  try {
    auto buffer = std::make_unique<RoomTimeShift>(seconds);
    auto handle = std::make_unique<RoomTimeShiftHandle>();
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (uint64_t index = 0; index < kSlotCount; ++index) {
      TimeShiftSlot& slot = t.slots[index];
      if (slot.buffer.load() != nullptr) continue;
      const uint64_t token = (++t.sequence << 3) | index;
      handle->buffer = buffer.release();
      handle->token = token;
      slot.buffer.store(handle->buffer);
      slot.token.store(token);
      return handle.release();
    }
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

QM_MEDIA_API int qm_room_timeshift_detach(uint64_t token) {
  if (token == 0) return 0;
  TimeShiftSlot& slot = table().slots[token & (kSlotCount - 1)];
  uint64_t expected = token;
  if (!slot.token.compare_exchange_strong(expected, 0)) return 0;
  while (slot.readers.load() != 0) std::this_thread::yield();
  return 1;
}

QM_MEDIA_API void qm_room_timeshift_destroy(RoomTimeShiftHandle* handle) {
  if (handle == nullptr) return;
  qm_room_timeshift_detach(handle->token);
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    TimeShiftSlot& slot = t.slots[handle->token & (kSlotCount - 1)];
    if (slot.buffer.load() == handle->buffer) slot.buffer.store(nullptr);
  }
  delete handle->buffer;
  delete handle;
}

QM_MEDIA_API uint64_t qm_room_timeshift_get_token(RoomTimeShiftHandle* handle) {
  if (handle == nullptr) return 0;
  const TimeShiftSlot& slot = table().slots[handle->token & (kSlotCount - 1)];
  return slot.token.load() == handle->token ? handle->token : 0;
}

QM_MEDIA_API int qm_room_timeshift_get_status(RoomTimeShiftHandle* handle, TimeShiftStatus* status) {
  if (handle == nullptr || handle->buffer == nullptr || status == nullptr) return -1;
  uint32_t size = 0;
  std::memcpy(&size, status, sizeof size);
  if (size < 4) return -1;
  const auto s = handle->buffer->snapshot();
  TimeShiftStatus record{};
  record.size = size;
  record.playing = s.playing ? 1 : 0;
  record.shifted = s.shifted ? 1 : 0;
  record.sampleRate = RoomTimeShift::kSampleRate;
  record.capacitySamples = s.capacity;
  record.writePosition = s.writePosition;
  record.readPosition = s.readPosition;
  record.oldestSample = s.oldest;
  record.renders = s.renders;
  std::memcpy(status, &record, size < sizeof record ? size : sizeof record);
  return 1;
}

QM_MEDIA_API int qm_room_timeshift_pause(RoomTimeShiftHandle* handle) {
  return post(handle, {TimeShiftCommand::Pause, 0});
}

QM_MEDIA_API int qm_room_timeshift_play(RoomTimeShiftHandle* handle) {
  return post(handle, {TimeShiftCommand::Play, 0});
}

QM_MEDIA_API int qm_room_timeshift_jump_to_live(RoomTimeShiftHandle* handle) {
  return post(handle, {TimeShiftCommand::JumpToLive, 0});
}

QM_MEDIA_API int qm_room_timeshift_seek_by_ms(RoomTimeShiftHandle* handle, int64_t milliseconds) {
  return post(handle, {TimeShiftCommand::SeekBy, milliseconds});
}

QM_MEDIA_API int qm_room_timeshift_seek_to_ms(RoomTimeShiftHandle* handle, int64_t milliseconds) {
  // A position before the start cannot be meant literally; it asks for live.
  const int64_t value = milliseconds < 0 ? INT64_MAX : milliseconds;
  return post(handle, {TimeShiftCommand::SeekTo, value});
}

QM_MEDIA_API int qm_room_timeshift_render_s16_mono_48k(uint64_t token, const int16_t* input,
                                                       int16_t* output, uint64_t count,
                                                       int32_t sampleRate) {
  if (token == 0 || sampleRate != static_cast<int32_t>(RoomTimeShift::kSampleRate)) return -1;
  TimeShiftSlot& slot = table().slots[token & (kSlotCount - 1)];
  if (slot.token.load() != token) return -1;
  slot.readers.fetch_add(1);
  int result = -1;
  RoomTimeShift* buffer = slot.buffer.load();
  if (slot.token.load() == token && buffer != nullptr) {
    if (count == 0) {
      result = 0;
    } else if (input != nullptr && output != nullptr && count <= buffer->capacity()) {
      result = buffer->render(input, output, count);
    }
  }
  slot.readers.fetch_sub(1);
  return result;
}

}  // extern "C"
