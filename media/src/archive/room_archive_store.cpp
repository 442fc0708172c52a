#include "archive/room_archive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace qm::media {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxExportEntries = 10'000'000;
constexpr uint32_t kIndexChunkEntries = 4096;
constexpr uint64_t kExportReadBytes = 128 * 1024;
constexpr uint64_t kMsPerDay = 86'400'000;

std::mutex activeMutex;
std::vector<fs::path>& activeFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

fs::path canonicalFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : canonical;
}

bool isActive(const fs::path& folder) {
  const fs::path key = canonicalFolder(folder);
  std::lock_guard lock(activeMutex);
  for (const auto& held : activeFolders())
    if (held == key) return true;
  return false;
}

// The archive folder, or empty when it does not exist or cannot be looked at.
fs::path archiveFolder(const fs::path& root) {
  std::error_code ec;
  const fs::path folder = root / kArchiveFolderName;
  const auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return {};
  return folder;
}

class Fd {
public:
  explicit Fd(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }
  bool readAt(void* out, size_t size, uint64_t offset) const { return readAll(fd_, out, size, offset); }

private:
  int fd_;
};

// Whether at holds the header buildAdtsHeader gives for a frame of frameLength bytes; shape is
// the one it gives for an empty payload with the same rate and channels.
bool adtsHeaderMatches(const std::array<uint8_t, kAdtsHeaderBytes>& shape, uint32_t frameLength, const uint8_t* at) {
  if (frameLength - kAdtsHeaderBytes > 8184) return false;
  return at[0] == shape[0] && at[1] == shape[1] && at[2] == shape[2] &&
         at[3] == ((shape[3] & 0xC0) | frameLength >> 11) && at[4] == ((frameLength >> 3) & 0xFF) &&
         at[5] == ((frameLength & 7) << 5 | 0x1F) && at[6] == shape[6];
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void holdActiveDateFolder(const fs::path& folder) {
  const fs::path key = canonicalFolder(folder);
  std::lock_guard lock(activeMutex);
  activeFolders().push_back(key);
}

void releaseActiveDateFolder(const fs::path& folder) {
  const fs::path key = canonicalFolder(folder);
  std::lock_guard lock(activeMutex);
  auto& folders = activeFolders();
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (*it == key) {
      folders.erase(it);
      return;
    }
  }
}

std::vector<RoomArchiveMetadata> listRecordings(const fs::path& root) {
  std::vector<RoomArchiveMetadata> out;
  const fs::path archive = archiveFolder(root);
  if (archive.empty()) return out;
  for (const auto& day : fs::directory_iterator(archive)) {
    const std::string dayName = day.path().filename().string();
    if (!day.is_directory() || !isDateFolder(dayName)) continue;
    for (const auto& item : fs::directory_iterator(day.path())) {
      if (!item.is_regular_file() || item.path().extension() != ".json") continue;
      const std::string json = readWhole(item.path());
      RoomArchiveMetadata m;
      try {
        m.recordingId = readJsonString(json, "recordingId");
        m.dateFolder = readJsonString(json, "dateFolder");
        m.roomId = readJsonString(json, "roomId");
        m.peerId = readJsonString(json, "peerId");
        m.peerName = readJsonString(json, "peerName");
        m.sessionId = readJsonString(json, "sessionId");
        const uint64_t channels = readJsonNumber(json, "channelCount");
        const uint64_t rate = readJsonNumber(json, "sampleRate");
        const uint64_t bitrate = readJsonNumber(json, "bitrate");
        if (channels < 1 || channels > 2 || rate < 8000 || rate > 192000) continue;
        m.channelCount = static_cast<uint32_t>(channels);
        m.sampleRate = static_cast<uint32_t>(rate);
        m.bitrate = static_cast<uint32_t>(bitrate);
        m.startedAtMs = readJsonNumber(json, "startedAtMs");
        m.finalizedAtMs = readJsonNumber(json, "finalizedAtMs");
        m.totalSamplesPerChannel = readJsonNumber(json, "totalSamplesPerChannel");
        m.durableOffsetPerChannel = readJsonNumber(json, "durableOffsetPerChannel");
        m.byteLength = readJsonNumber(json, "byteLength");
      } catch (const std::out_of_range&) {
        continue;  // one damaged sidecar does not hide the rest of the archive
      }
      m.interrupted = readJsonInterrupted(json);
      if (!isRecordingId(m.recordingId) || m.dateFolder != dayName) continue;
      if (!fs::exists(day.path() / (m.recordingId + ".aac")) || !fs::exists(day.path() / (m.recordingId + ".idx")))
        continue;
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::string quoteJsonText(std::string_view text) { return "\"" + escapeJsonText(text) + "\""; }

std::string listDocument(const std::vector<RoomArchiveMetadata>& recordings) {
  std::string out = "[";
  for (const auto& m : recordings) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + quoteJsonText(m.recordingId);
    out += ",\"recordingId\":" + quoteJsonText(m.recordingId);
    out += ",\"roomId\":" + quoteJsonText(m.roomId);
    out += ",\"peerId\":" + quoteJsonText(m.peerId);
    out += ",\"peerName\":" + quoteJsonText(m.peerName);
    out += ",\"sessionId\":" + quoteJsonText(m.sessionId);
    out += ",\"dateFolder\":" + quoteJsonText(m.dateFolder);
    out += ",\"channelCount\":" + std::to_string(m.channelCount);
    out += ",\"sampleRate\":" + std::to_string(m.sampleRate);
    out += ",\"codec\":\"aac\",\"bitrate\":" + std::to_string(m.bitrate);
    out += ",\"startedAtMs\":" + std::to_string(m.startedAtMs);
    out += ",\"finalizedAtMs\":" + (m.finalizedAtMs == 0 ? std::string("null") : std::to_string(m.finalizedAtMs));
    out += ",\"totalSamplesPerChannel\":" + std::to_string(m.totalSamplesPerChannel);
    out += ",\"durableOffsetPerChannel\":" + std::to_string(m.durableOffsetPerChannel);
    out += ",\"byteLength\":" + std::to_string(m.byteLength);
    out += m.interrupted ? ",\"interrupted\":true}" : ",\"interrupted\":false}";
  }
  return out + "]";
}

size_t exportRange(const fs::path& root, const std::string& recordingId, const std::string& dateFolder,
                   uint64_t fromSample, uint64_t sampleCount, uint64_t durableSamples, uint8_t* buffer,
                   uint32_t capacity) {
  if (!isRecordingId(recordingId) || !isDateFolder(dateFolder) || fromSample > durableSamples ||
      sampleCount > durableSamples - fromSample || buffer == nullptr || capacity == 0)
    return 0;
  const fs::path folder = root / kArchiveFolderName / dateFolder;
  Fd idx(folder / (recordingId + ".idx"));
  Fd aac(folder / (recordingId + ".aac"));
  if (!idx.ok() || !aac.ok()) return 0;
  uint8_t headerBytes[kIndexHeaderBytes];
  if (!idx.readAt(headerBytes, sizeof headerBytes, 0)) return 0;
  const auto header = parseIndexHeader(headerBytes, sizeof headerBytes);
  if (!header || static_cast<double>(durableSamples) > static_cast<double>(header->totalSamplesPerChannel) ||
      header->entryCount > kMaxExportEntries)
    return 0;
  struct stat st {};
  if (::fstat(aac.get(), &st) != 0) return 0;
  const auto aacSize = static_cast<uint64_t>(st.st_size);

  // Every entry is checked, not only those of the range. Positions only grow, so the frames
  // of the range are one run of consecutive entries.
  uint64_t selectedBytes = 0;
  uint32_t firstSelected = 0;
  uint32_t selectedCount = 0;
  uint64_t position = 0;
  const uint64_t rangeEnd = fromSample + sampleCount;
  // The index is read in chunks rather than entry by entry: a long recording has thousands.
  std::vector<uint8_t> chunk;
  for (uint32_t first = 0; first < header->entryCount; first += kIndexChunkEntries) {
    const uint32_t entries = std::min(kIndexChunkEntries, header->entryCount - first);
    chunk.resize(size_t{entries} * kIndexEntryBytes);
    if (!idx.readAt(chunk.data(), chunk.size(), kIndexHeaderBytes + uint64_t{kIndexEntryBytes} * first)) return 0;
    const uint8_t* bytes = chunk.data();
    bool damaged = false;
    for (uint32_t i = 0; i < entries; ++i, bytes += kIndexEntryBytes) {
      const RoomArchiveIndexEntry entry{readIndexU32(bytes), readIndexU32(bytes + 4), readIndexU32(bytes + 8)};
      damaged |= !isPlausibleIndexEntry(entry) | (uint64_t{entry.byteOffset} + entry.frameLength > aacSize);
      const uint64_t frameEnd = position + entry.samplesPerChannel;
      if (position < rangeEnd && frameEnd > fromSample) {
        if (selectedCount++ == 0) firstSelected = first + i;
        selectedBytes += entry.frameLength;
      }
      position = frameEnd;
    }
    if (damaged || selectedBytes > capacity) return 0;
  }
  if (position < durableSamples) return 0;
  std::vector<RoomArchiveIndexEntry> selected(selectedCount);
  if (selectedCount > 0) {
    chunk.resize(size_t{selectedCount} * kIndexEntryBytes);
    if (!idx.readAt(chunk.data(), chunk.size(), kIndexHeaderBytes + uint64_t{kIndexEntryBytes} * firstSelected))
      return 0;
    for (uint32_t i = 0; i < selectedCount; ++i) {
      const uint8_t* bytes = &chunk[size_t{i} * kIndexEntryBytes];
      selected[i] = {readIndexU32(bytes), readIndexU32(bytes + 4), readIndexU32(bytes + 8)};
    }
  }
  if (selected.empty()) return 0;
  // Every frame of the recording has the same header but for its length.
  const auto shape = buildAdtsHeader(header->sampleRate, header->channelCount, 0);
  if (!shape) return 0;

  // Frames that lie back to back in the stream are read together, in pieces small enough
  // that their headers are still in the cache when they are checked.
  uint8_t* out = buffer;
  size_t at = 0;
  for (size_t run = 0; run < selected.size();) {
    size_t end = run + 1;
    uint64_t runBytes = selected[run].frameLength;
    while (end < selected.size() && runBytes < kExportReadBytes &&
           selected[end].byteOffset == uint64_t{selected[run].byteOffset} + runBytes)
      runBytes += selected[end++].frameLength;
    if (!aac.readAt(&out[at], runBytes, selected[run].byteOffset)) return 0;
    for (; run < end; ++run) {
      if (!adtsHeaderMatches(*shape, selected[run].frameLength, out + at)) return 0;
      at += selected[run].frameLength;
    }
  }
  return at;
}

bool deleteRecording(const fs::path& root, const std::string& recordingId, const std::string& dateFolder) {
  if (!isRecordingId(recordingId) || !isDateFolder(dateFolder)) return false;
  const fs::path folder = root / kArchiveFolderName / dateFolder;
  bool removedAny = false;
  bool sidecarError = false;
  for (const char* extension : {".aac", ".idx", ".json"}) {
    std::error_code ec;
    removedAny |= fs::remove(folder / (recordingId + extension), ec);
    if (ec && std::string_view(extension) == ".json") sidecarError = true;
  }
  return removedAny && !sidecarError;
}

uint32_t cleanupArchives(const fs::path& root, uint64_t nowMs, uint32_t retentionDays) {
  const int64_t today = static_cast<int64_t>(nowMs / kMsPerDay);
  const fs::path archive = archiveFolder(root);
  if (archive.empty()) return 0;
  uint32_t removed = 0;
  std::vector<fs::path> expired;
  for (const auto& day : fs::directory_iterator(archive)) {
    const std::string name = day.path().filename().string();
    if (!day.is_directory() || !isDateFolder(name)) continue;
    // timegm normalises impossible dates: 2024-02-31 is 2024-03-02.
    std::tm tm{};
    tm.tm_year = std::stoi(name.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(name.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(name.substr(8, 2));
    const time_t seconds = ::timegm(&tm);
    const int64_t dayNumber = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    if (today >= dayNumber && today - dayNumber > static_cast<int64_t>(retentionDays)) expired.push_back(day.path());
  }
  for (const auto& folder : expired) {
    if (isActive(folder)) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) ++removed;
  }
  return removed;
}

}  // namespace qm::media
