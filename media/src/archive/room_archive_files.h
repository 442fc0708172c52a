#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::media {

// Recordings live in <root>/brindlewave-archives/<YYYY-MM-DD>/call_<n>.{aac,idx,json}.
inline constexpr const char* kArchiveFolderName = "brindlewave-archives";
inline constexpr uint64_t kMaxAacBytes = 0x20000000;  // every byte offset fits in 32 bits
inline constexpr uint32_t kIndexMagic = 0x41414331;   // the bytes "1CAA"
inline constexpr size_t kIndexHeaderBytes = 32;
inline constexpr size_t kIndexEntryBytes = 12;
inline constexpr size_t kAdtsHeaderBytes = 7;

struct RoomArchiveMetadata {
  std::string recordingId;
  std::string dateFolder;
  std::string roomId;
  std::string peerId;
  std::string peerName;
  std::string sessionId;
  uint32_t channelCount = 1;
  uint32_t sampleRate = 48000;
  uint32_t bitrate = 128000;
  uint64_t startedAtMs = 0;
  uint64_t finalizedAtMs = 0;
  uint64_t totalSamplesPerChannel = 0;
  uint64_t durableOffsetPerChannel = 0;
  uint64_t byteLength = 0;
  bool interrupted = false;
};

struct RoomArchiveIndexHeader {
  uint32_t channelCount = 1;
  uint32_t sampleRate = 48000;
  uint32_t bitrate = 128000;
  uint32_t entryCount = 0;
  bool finalized = false;
  uint64_t totalSamplesPerChannel = 0;
};

struct RoomArchiveIndexEntry {
  uint32_t byteOffset = 0;
  uint32_t frameLength = 0;
  uint32_t samplesPerChannel = 0;
};

// Positioned writes and reads of a whole span, resumed after interruptions.
bool writeAll(int fd, const void* data, size_t size, uint64_t offset);
bool readAll(int fd, void* data, size_t size, uint64_t offset);

bool isDateFolder(std::string_view name);
bool isRecordingId(std::string_view name);
std::string dateFolderFor(uint64_t unixMs);

// The 7-byte ADTS header (MPEG-4, AAC LC, no CRC) for a frame of payloadLength bytes.
std::optional<std::array<uint8_t, kAdtsHeaderBytes>> buildAdtsHeader(uint32_t sampleRate, uint32_t channelCount,
                                                                     uint32_t payloadLength);

std::array<uint8_t, kIndexHeaderBytes> encodeIndexHeader(const RoomArchiveIndexHeader& header);
std::array<uint8_t, kIndexEntryBytes> encodeIndexEntry(const RoomArchiveIndexEntry& entry);
std::optional<RoomArchiveIndexHeader> parseIndexHeader(const uint8_t* bytes, size_t size);

// Inline: an export walks every entry of a recording, thousands for a long one.
inline uint32_t readIndexU32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

inline bool isPlausibleIndexEntry(const RoomArchiveIndexEntry& entry) {
  return entry.frameLength > 6 && entry.samplesPerChannel != 0;
}

inline std::optional<RoomArchiveIndexEntry> parseIndexEntry(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < kIndexEntryBytes) return std::nullopt;
  const RoomArchiveIndexEntry entry{readIndexU32(bytes), readIndexU32(bytes + 4), readIndexU32(bytes + 8)};
  if (!isPlausibleIndexEntry(entry)) return std::nullopt;
  return entry;
}

// A quote or backslash gets a backslash; bytes below 0x20 become spaces; the rest is copied.
std::string escapeJsonText(std::string_view text);
std::string encodeSidecar(const RoomArchiveMetadata& metadata);
// Lenient readers of a sidecar line: a missing or malformed value reads as empty or 0.
// readJsonNumber throws std::out_of_range for a digit run beyond 64 bits.
std::string readJsonString(std::string_view json, std::string_view key);
uint64_t readJsonNumber(std::string_view json, std::string_view key);
bool readJsonInterrupted(std::string_view json);

// Creates and maintains the three files of one recording. Used by one thread at a time; the
// files stay readable and writable by others (the store lists and cuts growing recordings).
// Only the sidecar replacement is written through to disk; frames and index reach the
// operating system at once and the disk when it chooses.
class RoomAacArchiveWriter {
public:
  RoomAacArchiveWriter(std::filesystem::path root, RoomArchiveMetadata metadata);
  ~RoomAacArchiveWriter();
  RoomAacArchiveWriter(const RoomAacArchiveWriter&) = delete;
  RoomAacArchiveWriter& operator=(const RoomAacArchiveWriter&) = delete;

  // Throws std::filesystem::filesystem_error when the folder cannot be scanned, and
  // std::out_of_range for a recording number beyond 64 bits; the caller treats both as failure.
  bool open();
  bool appendFrame(const uint8_t* frame, uint32_t length, uint32_t samplesPerChannel);
  bool commit();
  bool finalize(bool interrupted);
  void abandon();
  bool writeIndexHeader(bool finalized);
  bool writeSidecar();

  const RoomArchiveMetadata& metadata() const { return metadata_; }
  const std::filesystem::path& folder() const { return folder_; }
  bool isOpen() const { return open_; }
  bool isFinalized() const { return finalized_; }

private:
  void closeFiles();
  std::filesystem::path fileFor(const char* extension) const;

  std::filesystem::path root_;
  std::filesystem::path folder_;
  RoomArchiveMetadata metadata_;
  int aacFd_ = -1;
  int idxFd_ = -1;
  std::vector<RoomArchiveIndexEntry> entries_;
  uint64_t bytesWritten_ = 0;
  uint64_t samplesWritten_ = 0;
  bool open_ = false;
  bool finalized_ = false;
  bool failed_ = false;
  bool createdFiles_ = false;
};

}  // namespace qm::media
