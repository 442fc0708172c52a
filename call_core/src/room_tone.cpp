// The room-tone store, its capture on the audio thread and "room-tone.f32" in the storage folder.
// The capture writes only into a claimed slot that no reader can acquire; readers hold counted
// references, so a slot anyone still reads is never overwritten. A background writer saves each
// newly published room tone through a temporary file that replaces the old one in one rename.
#include "room_tone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

constexpr float kSampleLimit = 1.25f;
constexpr uint64_t kPendingFlag = uint64_t{1} << 63;

struct RoomToneStore {
  float samples[3][kRoomToneCapacity];
  std::atomic<uint32_t> readers[3];
  std::atomic<uint32_t> length[3];
  std::atomic<uint32_t> rate[3];
  std::atomic<uint8_t> claim[3];
  std::atomic<uint32_t> current{0};
  std::atomic<uint64_t> generation{0};
};

RoomToneStore& store() {
  static RoomToneStore* s = new RoomToneStore();  // never freed: readers may outlive every owner
  return *s;
}

// Request flags and the capture state (the capture fields belong to the audio thread).
std::atomic<uint8_t> gRetakeRequested{0}, gCalibrationRequested{0}, gAbortRequested{0};
std::atomic<uint64_t> gPendingRoomTone{0};
uint32_t gCaptureSlot = kNoRoomToneSlot, gCaptured = 0, gTarget = 0, gCaptureRate = 0;
uint8_t gCaptureMode = 0;  // 1 calibration, 0 retake

uint64_t packPending(uint32_t slot, uint32_t length, uint32_t rate) {
  return kPendingFlag | (uint64_t{rate & 0x7FFFFFFFu} << 32) | (uint64_t{length & 0xFFFFFFu} << 8) | (slot & 0xFFu);
}
uint32_t pendingSlot(uint64_t w) { return static_cast<uint32_t>(w & 0xFF); }
uint32_t pendingLength(uint64_t w) { return static_cast<uint32_t>((w >> 8) & 0xFFFFFF); }
uint32_t pendingRate(uint64_t w) { return static_cast<uint32_t>((w >> 32) & 0x7FFFFFFF); }

void clearClaim(uint32_t slot) {
  if (slot < 3) store().claim[slot].store(0, std::memory_order_release);
}

void dropPending() {
  const uint64_t word = gPendingRoomTone.exchange(0, std::memory_order_acq_rel);
  if (word != 0) clearClaim(pendingSlot(word));
}

uint32_t claimRoomToneSlot() {
  RoomToneStore& s = store();
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t expected = 0;
    if (!s.claim[i].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    if (s.current.load(std::memory_order_acquire) != i && s.readers[i].load(std::memory_order_acquire) == 0) return i;
    s.claim[i].store(0, std::memory_order_release);
  }
  return kNoRoomToneSlot;
}

void publishRoomToneSlot(uint32_t slot, uint32_t length, uint32_t rate) {
  RoomToneStore& s = store();
  s.length[slot].store(length, std::memory_order_release);
  s.rate[slot].store(rate, std::memory_order_release);
  s.current.exchange(slot, std::memory_order_acq_rel);
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  s.claim[slot].store(0, std::memory_order_release);
}

void resetCapture() {
  gCaptured = 0;
  gTarget = 0;
  gCaptureMode = 0;
}

void startRoomToneCapture(uint8_t mode, uint32_t rate) {
  if (gTarget != 0) clearClaim(gCaptureSlot);
  resetCapture();
  gCaptureSlot = claimRoomToneSlot();
  if (gCaptureSlot == kNoRoomToneSlot) return;
  gTarget = std::min(rate * (mode == 1 ? 4u : 5u), kRoomToneCapacity);
  gCaptureRate = rate;
  gCaptureMode = mode;
}

template <typename Convert>
void appendCapture(uint32_t count, Convert convert) {
  if (gTarget == 0 || gCaptureSlot >= 3) return;
  const uint32_t k = std::min(gTarget - gCaptured, count);
  float* into = store().samples[gCaptureSlot] + gCaptured;
  for (uint32_t i = 0; i < k; ++i) into[i] = convert(i);
  gCaptured += k;
  if (gCaptured < gTarget) return;
  if (gCaptureMode == 1) {
    dropPending();
    gPendingRoomTone.store(packPending(gCaptureSlot, gTarget, gCaptureRate), std::memory_order_release);
  } else {
    publishRoomToneSlot(gCaptureSlot, gTarget, gCaptureRate);
  }
  resetCapture();
}

// Captured samples are limited as the file's check demands, so a loud bump during a capture is
// saved within range instead of making the next start delete the file.
float capturedSample(float v) { return std::isfinite(v) ? std::clamp(v, -kSampleLimit, kSampleLimit) : 0.0f; }

// ---- The file ----

struct RoomToneFiles {
  std::mutex mutex;  // guards the folder and the loading sequence
  std::string folder;
  std::thread writer;
  std::atomic<bool> writerRunning{false};
  std::atomic<bool> stop{false};
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::atomic<uint64_t> savedGeneration{0};

  ~RoomToneFiles() {
    {
      std::lock_guard lock(wakeMutex);
      stop.store(true);
    }
    wake.notify_all();
    if (writer.joinable()) writer.join();
  }
};

RoomToneFiles& files() {
  static RoomToneFiles f;
  return f;
}

std::filesystem::path roomToneFilePath(const std::string& folder) {
  return std::filesystem::u8path(folder) / "room-tone.f32";
}

bool validHeader(const uint8_t* h, uint64_t fileSize, uint32_t& rate, uint32_t& count) {
  uint32_t version = 0;
  std::memcpy(&version, h + 4, 4);
  std::memcpy(&rate, h + 8, 4);
  std::memcpy(&count, h + 12, 4);
  if (std::memcmp(h, "QMRT", 4) != 0 || version != 1 || rate < 16000 || rate > 96000) return false;
  if (count != rate * 4 && count != rate * 5 && count != rate * 8) return false;
  return count <= kRoomToneCapacity && fileSize == 16 + uint64_t{count} * 4;
}

void loadRoomToneFile(const std::string& folder) {
  const auto path = roomToneFilePath(folder);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  uint8_t header[16];
  uint32_t rate = 0, count = 0, slot = kNoRoomToneSlot;
  bool valid = !ec && in.read(reinterpret_cast<char*>(header), 16) && validHeader(header, size, rate, count);
  if (valid) {
    slot = claimRoomToneSlot();
    if (slot == kNoRoomToneSlot) return;  // nothing free: the file stays for a later start
    float* samples = store().samples[slot];
    valid = static_cast<bool>(in.read(reinterpret_cast<char*>(samples), std::streamsize{count} * 4));
    for (uint32_t i = 0; valid && i < count; ++i)
      valid = std::isfinite(samples[i]) && samples[i] >= -kSampleLimit && samples[i] <= kSampleLimit;
  }
  if (valid) {
    publishRoomToneSlot(slot, count, rate);
    return;
  }
  clearClaim(slot);
  in.close();
  std::filesystem::remove(path, ec);
}

bool writeAll(int fd, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the temporary file, makes it durable and renames it over the saved room tone; the old
// file is never removed first, so a failed save keeps it.
bool saveRoomToneFile(const std::string& folder, const std::vector<float>& samples, uint32_t rate) {
  const auto path = roomToneFilePath(folder);
  auto tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  uint8_t header[16];
  std::memcpy(header, "QMRT", 4);
  const uint32_t fields[3] = {1, rate, static_cast<uint32_t>(samples.size())};
  std::memcpy(header + 4, fields, 12);
  bool ok = writeAll(fd, header, 16) && writeAll(fd, samples.data(), samples.size() * 4) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  const int dir = ::open(std::filesystem::u8path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void roomToneWriter() {
  RoomToneFiles& f = files();
  RoomToneStore& s = store();
  uint64_t lastTried = 0;
  auto retryAt = std::chrono::steady_clock::time_point::min();
  std::vector<float> copy;
  for (;;) {
    {
      std::unique_lock lock(f.wakeMutex);
      if (f.wake.wait_for(lock, std::chrono::milliseconds(40), [&] { return f.stop.load(); })) return;
    }
    const uint64_t g = s.generation.load(std::memory_order_acquire);
    if (g == f.savedGeneration.load()) continue;
    if (g == lastTried && std::chrono::steady_clock::now() < retryAt) continue;
    const uint32_t c = s.current.load(std::memory_order_acquire);
    s.readers[c].fetch_add(1, std::memory_order_acq_rel);
    if (s.current.load(std::memory_order_acquire) != c || s.generation.load(std::memory_order_acquire) != g) {
      s.readers[c].fetch_sub(1, std::memory_order_acq_rel);
      continue;
    }
    const uint32_t length = s.length[c].load(std::memory_order_acquire), rate = s.rate[c].load();
    if (length == 0 || length > kRoomToneCapacity) {
      s.readers[c].fetch_sub(1, std::memory_order_acq_rel);
      f.savedGeneration.store(g);
      continue;
    }
    copy.assign(s.samples[c], s.samples[c] + length);
    s.readers[c].fetch_sub(1, std::memory_order_acq_rel);
    if (s.generation.load(std::memory_order_acquire) != g) continue;
    std::string folder;
    {
      std::lock_guard lock(f.mutex);
      folder = f.folder;
    }
    if (saveRoomToneFile(folder, copy, rate)) f.savedGeneration.store(g);
    else retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    lastTried = g;
  }
}

}  // namespace

void pollRoomToneRequests(uint32_t rate) {
  if (gAbortRequested.exchange(0, std::memory_order_acq_rel)) {
    if (gTarget != 0) clearClaim(gCaptureSlot);
    resetCapture();
    dropPending();
  }
  if (gCalibrationRequested.exchange(0, std::memory_order_acq_rel)) {
    startRoomToneCapture(1, rate);
    return;
  }
  if (gRetakeRequested.exchange(0, std::memory_order_acq_rel)) startRoomToneCapture(0, rate);
}

void appendRoomTone(const float* samples, uint32_t count) {
  appendCapture(count, [&](uint32_t i) { return capturedSample(samples[i]); });
}

void appendRoomToneS16(const int16_t* samples, uint32_t count) {
  appendCapture(count, [&](uint32_t i) { return samples[i] * (1.0f / 32768.0f); });
}

void requestRoomToneRetake() { gRetakeRequested.store(1, std::memory_order_release); }
void requestCalibrationRoomTone() { gCalibrationRequested.store(1, std::memory_order_release); }

void abortRoomToneCapture() {
  gRetakeRequested.store(0, std::memory_order_release);
  gCalibrationRequested.store(0, std::memory_order_release);
  dropPending();
  gAbortRequested.store(1, std::memory_order_release);
}

uint32_t acquireCurrentRoomTone() {
  RoomToneStore& s = store();
  uint32_t c = s.current.load(std::memory_order_acquire);
  s.readers[c].fetch_add(1, std::memory_order_acq_rel);
  while (s.current.load(std::memory_order_acquire) != c) {
    s.readers[c].fetch_sub(1, std::memory_order_acq_rel);
    c = s.current.load(std::memory_order_acquire);
    s.readers[c].fetch_add(1, std::memory_order_acq_rel);
  }
  if (s.length[c].load(std::memory_order_acquire) != 0 && s.rate[c].load(std::memory_order_acquire) != 0) return c;
  s.readers[c].fetch_sub(1, std::memory_order_acq_rel);
  return kNoRoomToneSlot;
}

void releaseRoomTone(uint32_t slot) {
  if (slot < 3) store().readers[slot].fetch_sub(1, std::memory_order_acq_rel);
}
const float* roomToneSamples(uint32_t slot) { return slot < 3 ? store().samples[slot] : nullptr; }
uint32_t roomToneLength(uint32_t slot) { return slot < 3 ? store().length[slot].load() : 0; }
uint32_t roomToneRate(uint32_t slot) { return slot < 3 ? store().rate[slot].load() : 0; }
uint64_t roomToneGeneration() { return store().generation.load(std::memory_order_acquire); }

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_voice_dsp_commit_calibration_room_tone(void) {
  const uint64_t word = gPendingRoomTone.exchange(0, std::memory_order_acq_rel);
  if (word == 0) return 0;
  publishRoomToneSlot(pendingSlot(word), pendingLength(word), pendingRate(word));
  return 1;
}

void quillmere_audio_voice_dsp_discard_calibration_room_tone(void) {
  dropPending();
  gAbortRequested.store(1, std::memory_order_release);
}

int32_t quillmere_audio_voice_dsp_room_tone_acquire(quillmere_audio_room_tone_handle* handle) {
  if (!handle) return 0;
  std::memset(handle, 0, sizeof *handle);
  const uint32_t slot = acquireCurrentRoomTone();
  if (slot == kNoRoomToneSlot) return 0;
  handle->samples = roomToneSamples(slot);
  handle->length = roomToneLength(slot);
  handle->sample_rate = roomToneRate(slot);
  handle->slot = slot;
  return 1;
}

void quillmere_audio_voice_dsp_room_tone_release(quillmere_audio_room_tone_handle* handle) {
  if (!handle || !handle->samples) return;
  releaseRoomTone(handle->slot);
  std::memset(handle, 0, sizeof *handle);
}

int32_t quillmere_audio_voice_dsp_room_tone_length(void) {
  return static_cast<int32_t>(roomToneLength(store().current.load(std::memory_order_acquire)));
}

int32_t quillmere_audio_voice_dsp_room_tone_rate(void) {
  return static_cast<int32_t>(roomToneRate(store().current.load(std::memory_order_acquire)));
}

float quillmere_audio_voice_dsp_room_tone_sample(uint32_t index) {
  const uint32_t slot = acquireCurrentRoomTone();
  if (slot == kNoRoomToneSlot) return 0.0f;
  const float v = roomToneSamples(slot)[index % roomToneLength(slot)];
  releaseRoomTone(slot);
  return v;
}

int32_t quillmere_audio_voice_dsp_set_storage_directory(const char* folder) {
  if (!folder || !*folder) return 0;
  return guardedExport(int32_t{0}, [&]() -> int32_t {
    RoomToneFiles& f = files();
    std::lock_guard lock(f.mutex);
    f.folder = folder;
    const auto path = std::filesystem::u8path(f.folder);
    std::error_code ec;
    const bool existed = std::filesystem::is_directory(path, ec);
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) return 0;
    if (!existed) ::chmod(path.c_str(), 0700);  // the room tone records the user's room: private
    loadRoomToneFile(f.folder);
    if (!f.writerRunning.load()) {
      f.stop.store(false);
      f.savedGeneration.store(store().generation.load(std::memory_order_acquire));
      f.writer = std::thread(roomToneWriter);
      f.writerRunning.store(true);
    }
    return 1;
  });
}

}  // extern "C"
