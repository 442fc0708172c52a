#include "archive/room_archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace qm::media {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kMaxIdAttempts = 1000;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void putU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

uint64_t parseU64(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) throw std::out_of_range("number beyond 64 bits");
    value = value * 10 + d;
  }
  return value;
}

// Recordings hold other people's voices: only the owner may read them, whatever the umask.
int createPrivate(const fs::path& path, bool exclusive) {
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool makePrivateFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(fs::symlink_status(path, ec))) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

bool syncFolder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool nameTaken(const fs::path& path) {
  // A dangling link still takes the name.
  return fs::exists(fs::symlink_status(path));
}

}  // namespace

namespace {
// Repeats a positioned read or write until the whole span moved; false on an error or EOF.
template <typename Byte, typename Transfer>
bool transferAll(Byte* bytes, size_t size, uint64_t offset, Transfer transfer) {
  while (size > 0) {
    const ssize_t n = transfer(bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}
}  // namespace

bool writeAll(int fd, const void* data, size_t size, uint64_t offset) {
  return transferAll(static_cast<const uint8_t*>(data), size, offset,
                     [fd](const uint8_t* at, size_t n, off_t where) { return ::pwrite(fd, at, n, where); });
}

bool readAll(int fd, void* data, size_t size, uint64_t offset) {
  return transferAll(static_cast<uint8_t*>(data), size, offset,
                     [fd](uint8_t* at, size_t n, off_t where) { return ::pread(fd, at, n, where); });
}

bool isDateFolder(std::string_view name) {
  return name.size() == 10 && allDigits(name.substr(0, 4)) && name[4] == '-' && allDigits(name.substr(5, 2)) &&
         name[7] == '-' && allDigits(name.substr(8, 2));
}

bool isRecordingId(std::string_view name) { return name.substr(0, 5) == "call_" && allDigits(name.substr(5)); }

std::string dateFolderFor(uint64_t unixMs) {
  const auto seconds = static_cast<time_t>(unixMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  return text;
}

std::optional<std::array<uint8_t, kAdtsHeaderBytes>> buildAdtsHeader(uint32_t sampleRate, uint32_t channelCount,
                                                                     uint32_t payloadLength) {
  uint32_t index = 0;
  while (index < std::size(kAdtsRates) && kAdtsRates[index] != sampleRate) ++index;
  if (index == std::size(kAdtsRates) || channelCount < 1 || channelCount > 2 || payloadLength > 8184)
    return std::nullopt;
  const uint32_t length = payloadLength + kAdtsHeaderBytes;
  return std::array<uint8_t, kAdtsHeaderBytes>{
      0xFF,
      0xF1,
      static_cast<uint8_t>(0x40 | index << 2 | channelCount >> 2),
      static_cast<uint8_t>((channelCount & 3) << 6 | length >> 11),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>((length & 7) << 5 | 0x1F),
      0xFC};
}

std::array<uint8_t, kIndexHeaderBytes> encodeIndexHeader(const RoomArchiveIndexHeader& header) {
  std::array<uint8_t, kIndexHeaderBytes> out{};
  putU32(&out[0], kIndexMagic);
  putU32(&out[4], header.channelCount);
  putU32(&out[8], header.sampleRate);
  putU32(&out[12], header.bitrate);
  putU32(&out[16], header.entryCount);
  out[20] = header.finalized ? 1 : 0;
  const auto total = static_cast<double>(header.totalSamplesPerChannel);
  uint64_t bits = 0;
  std::memcpy(&bits, &total, sizeof bits);
  for (int i = 0; i < 8; ++i) out[24 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return out;
}

std::array<uint8_t, kIndexEntryBytes> encodeIndexEntry(const RoomArchiveIndexEntry& entry) {
  std::array<uint8_t, kIndexEntryBytes> out{};
  putU32(&out[0], entry.byteOffset);
  putU32(&out[4], entry.frameLength);
  putU32(&out[8], entry.samplesPerChannel);
  return out;
}

std::optional<RoomArchiveIndexHeader> parseIndexHeader(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < kIndexHeaderBytes || getU32(bytes) != kIndexMagic) return std::nullopt;
  RoomArchiveIndexHeader header;
  header.channelCount = getU32(bytes + 4);
  header.sampleRate = getU32(bytes + 8);
  header.bitrate = getU32(bytes + 12);
  header.entryCount = getU32(bytes + 16);
  header.finalized = getU32(bytes + 20) == 1;
  if (header.channelCount < 1 || header.channelCount > 2 || header.sampleRate < 8000 ||
      header.sampleRate > 192000 || header.bitrate == 0)
    return std::nullopt;
  uint64_t bits = uint64_t{getU32(bytes + 24)} | uint64_t{getU32(bytes + 28)} << 32;
  double total = 0;
  std::memcpy(&total, &bits, sizeof total);
  // A damaged total (negative, not a number, beyond 64 bits) reads as 0 rather than as a
  // conversion the language leaves undefined.
  header.totalSamplesPerChannel = total >= 0 && total < 18446744073709551616.0 ? static_cast<uint64_t>(total) : 0;
  return header;
}

std::string escapeJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string encodeSidecar(const RoomArchiveMetadata& m) {
  std::string out = "{";
  auto text = [&out](const char* key, const std::string& value, bool escape) {
    out += '"';
    out += key;
    out += "\":\"";
    out += escape ? escapeJsonText(value) : value;
    out += "\",";
  };
  auto number = [&out](const char* key, uint64_t value) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
    out += ',';
  };
  text("recordingId", m.recordingId, true);
  text("roomId", m.roomId, true);
  text("peerId", m.peerId, true);
  text("peerName", m.peerName, true);
  text("sessionId", m.sessionId, true);
  number("channelCount", m.channelCount);
  number("sampleRate", m.sampleRate);
  text("codec", "aac", false);
  number("bitrate", m.bitrate);
  text("dateFolder", m.dateFolder, false);
  number("startedAtMs", m.startedAtMs);
  if (m.finalizedAtMs == 0)
    out += "\"finalizedAtMs\":null,";
  else
    number("finalizedAtMs", m.finalizedAtMs);
  number("totalSamplesPerChannel", m.totalSamplesPerChannel);
  number("durableOffsetPerChannel", m.durableOffsetPerChannel);
  number("byteLength", m.byteLength);
  out += "\"interrupted\":";
  out += m.interrupted ? "true}" : "false}";
  return out;
}

std::string readJsonString(std::string_view json, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = json.find(quoted);
  if (at == std::string_view::npos) return {};
  at = json.find(':', at + quoted.size());
  if (at == std::string_view::npos) return {};
  at = json.find('"', at + 1);
  if (at == std::string_view::npos) return {};
  std::string value;
  for (size_t i = at + 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == json.size()) return {};
    switch (json[i]) {
      case '"': value += '"'; break;
      case '/': value += '/'; break;
      case '\\': value += '\\'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      default: return {};
    }
  }
  return {};
}

uint64_t readJsonNumber(std::string_view json, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (size_t at = json.find(quoted); at != std::string_view::npos; at = json.find(quoted, at + 1)) {
    size_t i = at + quoted.size();
    auto skipSpace = [&] {
      while (i < json.size() && std::strchr(" \t\r\n\f\v", json[i]) != nullptr && json[i] != '\0') ++i;
    };
    skipSpace();
    if (i >= json.size() || json[i] != ':') continue;
    ++i;
    skipSpace();
    size_t end = i;
    while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
    if (end == i) continue;
    return parseU64(json.substr(i, end - i));
  }
  return 0;
}

bool readJsonInterrupted(std::string_view json) { return json.find("\"interrupted\":true") != std::string_view::npos; }

RoomAacArchiveWriter::RoomAacArchiveWriter(fs::path root, RoomArchiveMetadata metadata)
    : root_(std::move(root)), metadata_(std::move(metadata)) {}

RoomAacArchiveWriter::~RoomAacArchiveWriter() { closeFiles(); }

fs::path RoomAacArchiveWriter::fileFor(const char* extension) const {
  return folder_ / (metadata_.recordingId + extension);
}

void RoomAacArchiveWriter::closeFiles() {
  if (aacFd_ >= 0) ::close(aacFd_);
  if (idxFd_ >= 0) ::close(idxFd_);
  aacFd_ = idxFd_ = -1;
}

bool RoomAacArchiveWriter::open() {
  if (open_ || root_.empty() || metadata_.sampleRate < 8000 || metadata_.sampleRate > 192000 ||
      metadata_.channelCount < 1 || metadata_.channelCount > 2)
    return false;
  if (metadata_.startedAtMs == 0) metadata_.startedAtMs = nowMs();
  if (metadata_.dateFolder.empty()) metadata_.dateFolder = dateFolderFor(metadata_.startedAtMs);
  if (!isDateFolder(metadata_.dateFolder)) return false;
  const fs::path archive = root_ / kArchiveFolderName;
  folder_ = archive / metadata_.dateFolder;
  if (!makePrivateFolder(archive) || !makePrivateFolder(folder_)) return false;

  const bool allocate = metadata_.recordingId.empty();
  uint64_t number = 0;
  if (allocate) {
    uint64_t largest = 0;
    for (const auto& item : fs::directory_iterator(folder_)) {
      const fs::path& path = item.path();
      if (!item.is_regular_file() || path.extension() != ".json") continue;
      const std::string stem = path.stem().string();
      if (isRecordingId(stem)) largest = std::max(largest, parseU64(std::string_view(stem).substr(5)));
    }
    if (largest == UINT64_MAX) throw std::out_of_range("recording number beyond 64 bits");
    number = largest + 1;
    metadata_.recordingId = "call_" + std::to_string(number);
  }
  if (!isRecordingId(metadata_.recordingId)) return false;

  for (int attempt = 0;; ++attempt) {
    if (nameTaken(fileFor(".aac")) || nameTaken(fileFor(".idx")) || nameTaken(fileFor(".json"))) {
      // Present at the scan: the start fails and the files stay as they are.
      if (attempt == 0 || !allocate) return false;
    } else {
      aacFd_ = createPrivate(fileFor(".aac"), true);
      if (aacFd_ >= 0) {
        idxFd_ = createPrivate(fileFor(".idx"), true);
        if (idxFd_ >= 0) break;
        ::close(aacFd_);
        aacFd_ = -1;
        ::unlink(fileFor(".aac").c_str());
      }
      if (errno != EEXIST || !allocate) return false;
    }
    // Another recorder took this name after the scan: move on to the next number.
    if (attempt + 1 >= kMaxIdAttempts || number == UINT64_MAX) return false;
    metadata_.recordingId = "call_" + std::to_string(++number);
  }
  createdFiles_ = true;
  open_ = true;
  if (writeIndexHeader(false) && writeSidecar()) return true;
  failed_ = true;
  abandon();
  return false;
}

bool RoomAacArchiveWriter::appendFrame(const uint8_t* frame, uint32_t length, uint32_t samplesPerChannel) {
  if (!open_ || finalized_ || failed_ || frame == nullptr || length == 0 || samplesPerChannel == 0) return false;
  if (bytesWritten_ + length + kAdtsHeaderBytes > kMaxAacBytes || entries_.size() >= 0xFFFFFFFFu) return false;
  const auto header = buildAdtsHeader(metadata_.sampleRate, metadata_.channelCount, length);
  if (!header) return false;
  const RoomArchiveIndexEntry entry{static_cast<uint32_t>(bytesWritten_),
                                    static_cast<uint32_t>(length + kAdtsHeaderBytes), samplesPerChannel};
  const auto encoded = encodeIndexEntry(entry);
  if (!writeAll(aacFd_, header->data(), header->size(), bytesWritten_) ||
      !writeAll(aacFd_, frame, length, bytesWritten_ + kAdtsHeaderBytes) ||
      !writeAll(idxFd_, encoded.data(), encoded.size(), kIndexHeaderBytes + kIndexEntryBytes * entries_.size())) {
    failed_ = true;
    return false;
  }
  entries_.push_back(entry);
  samplesWritten_ += samplesPerChannel;
  bytesWritten_ += entry.frameLength;
  metadata_.byteLength = bytesWritten_;
  metadata_.totalSamplesPerChannel = samplesWritten_;
  if (writeIndexHeader(false)) return true;
  failed_ = true;
  return false;
}

bool RoomAacArchiveWriter::writeIndexHeader(bool finalized) {
  if (idxFd_ < 0) return false;
  RoomArchiveIndexHeader header{metadata_.channelCount, metadata_.sampleRate, metadata_.bitrate,
                                static_cast<uint32_t>(entries_.size()), finalized, samplesWritten_};
  const auto bytes = encodeIndexHeader(header);
  return writeAll(idxFd_, bytes.data(), bytes.size(), 0);
}

bool RoomAacArchiveWriter::writeSidecar() {
  const fs::path target = fileFor(".json");
  const fs::path temporary = fileFor(".json.tmp");
  const int fd = createPrivate(temporary, false);
  if (fd < 0) return false;
  const std::string line = encodeSidecar(metadata_);
  const bool written = writeAll(fd, line.data(), line.size(), 0) && ::fsync(fd) == 0;
  ::close(fd);
  if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return syncFolder(folder_);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    throw fs::filesystem_error("cannot remove the temporary sidecar", temporary,
                               std::error_code(errno, std::generic_category()));
  return false;
}

bool RoomAacArchiveWriter::commit() {
  if (!open_ || failed_) return false;
  metadata_.durableOffsetPerChannel = samplesWritten_;
  metadata_.totalSamplesPerChannel = samplesWritten_;
  metadata_.byteLength = bytesWritten_;
  return writeIndexHeader(finalized_) && writeSidecar();
}

bool RoomAacArchiveWriter::finalize(bool interrupted) {
  if (!open_ || failed_ || !commit()) return false;
  metadata_.interrupted = interrupted;
  finalized_ = true;
  metadata_.finalizedAtMs = nowMs();
  return writeIndexHeader(true) && writeSidecar();
}

void RoomAacArchiveWriter::abandon() {
  closeFiles();
  if (createdFiles_ && entries_.empty() && !finalized_) {
    for (const char* extension : {".aac", ".idx", ".json", ".json.tmp"}) ::unlink(fileFor(extension).c_str());
  }
  createdFiles_ = false;
  open_ = false;
}

}  // namespace qm::media
