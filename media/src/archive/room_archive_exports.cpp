// The qm_room_archive_* exports and the decoded-room reader registration. No exception
// crosses this boundary.
#include <quillmere_media.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "archive/room_archive_recorder.h"
#include "archive/room_archive_store.h"

namespace fs = std::filesystem;
using namespace qm::media;

struct qm_room_archive_session {
  std::unique_ptr<RoomArchiveRecorderObject> recorder;
  std::atomic<bool> started{false};
  std::atomic<int32_t> error{0};
};

namespace {

constexpr size_t kMaxRootBytes = 4095;
constexpr size_t kMaxNameBytes = 1023;
constexpr size_t kMaxRecordingIdBytes = 127;
constexpr size_t kMaxDateFolderBytes = 15;
constexpr uint32_t kMaxExportCapacity = 1'048'576;
constexpr uint32_t kMaxSnapshotMs = 30'000;
constexpr uint32_t kMaxRetentionDays = 3650;

bool withinLimit(const char* text, size_t minimum, size_t maximum) {
  if (text == nullptr) return false;
  const size_t length = ::strnlen(text, maximum + 1);
  return length >= minimum && length <= maximum;
}

int32_t errorCodeFor(const char* name) {
  if (name != nullptr) {
    if (std::strcmp(name, "room_archive_tap_unavailable") == 0) return 1;
    if (std::strcmp(name, "room_archive_tap_failed") == 0) return 2;
    if (std::strcmp(name, "room_archive_finalize_failed") == 0) return 4;
  }
  return 3;
}

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

extern "C" {

QM_MEDIA_API int qm_media_register_decoded_room_reader(qm_media_decoded_room_reader reader) {
  try {
    return installDecodedRoomReader(reader) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QM_MEDIA_API qm_room_archive_session* qm_room_archive_create(const char* root, const char* roomId, const char* peerId,
                                                             const char* peerName, const char* sessionId) {
  if (!withinLimit(root, 1, kMaxRootBytes) || root[0] != '/' || !withinLimit(roomId, 1, kMaxNameBytes) ||
      !withinLimit(peerId, 1, kMaxNameBytes) || !withinLimit(peerName, 1, kMaxNameBytes) ||
      !withinLimit(sessionId, 1, kMaxNameBytes))
    return nullptr;
  try {
    const DecodedRoomReader reader = bindDecodedRoomReader();
    if (reader == nullptr) return nullptr;
    RoomArchiveMetadata metadata;
    metadata.roomId = roomId;
    metadata.peerId = peerId;
    metadata.peerName = peerName;
    metadata.sessionId = sessionId;
    auto session = std::make_unique<qm_room_archive_session>();
    auto* target = session.get();
    session->recorder = std::make_unique<RoomArchiveRecorderObject>(
        fs::path(root), std::move(metadata), reader, [target](const char* name) {
          int32_t none = 0;
          target->error.compare_exchange_strong(none, errorCodeFor(name));
        });
    return session.release();
  } catch (...) {
    return nullptr;
  }
}

QM_MEDIA_API int qm_room_archive_start(qm_room_archive_session* session) {
  if (session == nullptr || session->started.load()) return 0;
  try {
    if (!session->recorder->start()) return 0;
    session->started.store(true);
    return 1;
  } catch (...) {
    return 0;
  }
}

QM_MEDIA_API int qm_room_archive_stop(qm_room_archive_session* session, int interrupted) {
  if (session == nullptr || !session->started.exchange(false)) return 1;
  try {
    session->recorder->stop(interrupted != 0);
    return 1;
  } catch (...) {
    return 0;
  }
}

QM_MEDIA_API void qm_room_archive_destroy(qm_room_archive_session* session) {
  if (session == nullptr) return;
  qm_room_archive_stop(session, 1);
  try {
    delete session;
  } catch (...) {
  }
}

QM_MEDIA_API int qm_room_archive_snapshot(qm_room_archive_session* session, uint32_t milliseconds) {
  if (session == nullptr || !session->started.load() || milliseconds > kMaxSnapshotMs) return 0;
  try {
    return session->recorder->requestSnapshot(milliseconds) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QM_MEDIA_API int qm_room_archive_get_error(qm_room_archive_session* session) {
  return session == nullptr ? -1 : session->error.load();
}

QM_MEDIA_API uint64_t qm_room_archive_get_overruns(qm_room_archive_session* session) {
  return session == nullptr ? 0 : session->recorder->overruns();
}

QM_MEDIA_API int qm_room_archive_list_json(const char* root, char* buffer, int capacity) {
  if (!withinLimit(root, 0, kMaxRootBytes)) return -1;
  try {
    const std::string document = listDocument(listRecordings(fs::path(root)));
    if (document.size() + 1 > 2'147'483'647u) return -1;
    const auto needed = static_cast<int>(document.size() + 1);
    if (buffer == nullptr || capacity < needed) return needed;
    std::memcpy(buffer, document.c_str(), document.size() + 1);
    return needed - 1;
  } catch (...) {
    return -1;
  }
}

QM_MEDIA_API int qm_room_archive_export_range(const char* root, const char* recordingId, const char* dateFolder,
                                              uint64_t fromSample, uint64_t sampleCount, uint64_t durableSamples,
                                              void* buffer, uint32_t capacity) {
  if (root == nullptr || buffer == nullptr || capacity == 0 || capacity > kMaxExportCapacity ||
      !withinLimit(recordingId, 0, kMaxRecordingIdBytes) || !withinLimit(dateFolder, 0, kMaxDateFolderBytes))
    return -1;
  try {
    return static_cast<int>(exportRange(fs::path(root), recordingId, dateFolder, fromSample, sampleCount,
                                        durableSamples, static_cast<uint8_t*>(buffer), capacity));
  } catch (...) {
    return -1;
  }
}

QM_MEDIA_API int qm_room_archive_delete(const char* root, const char* recordingId, const char* dateFolder) {
  if (root == nullptr || recordingId == nullptr || dateFolder == nullptr) return 0;
  try {
    return deleteRecording(fs::path(root), recordingId, dateFolder) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QM_MEDIA_API int qm_room_archive_cleanup(const char* root, uint64_t nowMilliseconds, uint32_t retentionDays) {
  if (!withinLimit(root, 0, kMaxRootBytes) || retentionDays > kMaxRetentionDays) return 0;
  try {
    const uint32_t removed = cleanupArchives(fs::path(root), nowMilliseconds == 0 ? nowMs() : nowMilliseconds,
                                             retentionDays);
    return static_cast<int>(removed);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
