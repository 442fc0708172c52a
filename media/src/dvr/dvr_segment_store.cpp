#include "dvr/dvr_segment_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

namespace qm::media {

namespace fs = std::filesystem;

namespace {

constexpr char kSegmentMagic[8] = {'Q', 'M', 'O', 'P', 'U', 'S', '2', 0};
constexpr char kIndexMagic[8] = {'Q', 'M', 'I', 'D', 'X', '0', '1', 0};
constexpr uint32_t kVersion = 2;
constexpr size_t kMaxNameLength = 47;
constexpr uint32_t kMaxPacketBytes = 4096;
constexpr uint32_t kMaxFrameSamples = 5760;

template <typename T>
void putLe(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <typename T>
bool getLe(const uint8_t* data, size_t size, size_t& offset, T& value) {
  if (size < sizeof(T) || offset > size - sizeof(T)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(data[offset + i]) << (8 * i);
  value = static_cast<T>(v);
  offset += sizeof(T);
  return true;
}

std::string segmentName(uint64_t number) { return "segment-" + std::to_string(number) + ".qmopus"; }

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool fsyncPath(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool flushAndSync(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool readWholeFile(const fs::path& path, uint64_t expectedSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size != expectedSize || size == 0 || size > DvrSegmentStore::kMaxSegmentBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.resize(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof()) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace

DvrSegmentStore::DvrSegmentStore(fs::path root, uint64_t windowSamples, uint64_t budgetBytes,
                                 uint64_t segmentLength, uint32_t preSkip)
    : root_(std::move(root)),
      window_(windowSamples),
      budget_(budgetBytes),
      segmentLength_(segmentLength),
      preSkip_(preSkip),
      ring_(new DvrIndexEntry[kMaxEntries]) {}

DvrSegmentStore::~DvrSegmentStore() { close(); }

bool DvrSegmentStore::setPreSkip(uint32_t preSkip) {
  std::lock_guard lock(mutex_);
  if (open_) return false;
  preSkip_ = preSkip;
  return true;
}

bool DvrSegmentStore::setWindow(uint64_t samples) {
  if (samples < segmentLength_ || samples > kMaxWindow) return false;
  window_.store(samples);
  return true;
}

void DvrSegmentStore::clearRing() {
  head_ = 0;
  count_ = 0;
  total_ = 0;
  lastEnd_ = 0;
  nextNumber_ = 1;
}

void DvrSegmentStore::popOldest() {
  total_ -= at(0).size;
  at(0) = DvrIndexEntry{};
  head_ = (head_ + 1) % kMaxEntries;
  --count_;
}

bool DvrSegmentStore::headerMatches(const std::vector<uint8_t>& bytes, uint32_t preSkip, uint64_t startSample) {
  const uint8_t* d = bytes.data();
  const size_t size = bytes.size();
  if (size < kHeaderBytes || std::memcmp(d, kSegmentMagic, 8) != 0) return false;
  size_t off = 8;
  uint32_t version = 0, rate = 0, headerPreSkip = 0;
  uint16_t channels = 0;
  uint64_t start = 0;
  getLe(d, size, off, version);
  getLe(d, size, off, rate);
  getLe(d, size, off, channels);
  getLe(d, size, off, headerPreSkip);
  getLe(d, size, off, start);
  return version == kVersion && rate == 48000 && channels == 2 && headerPreSkip == preSkip && start == startSample;
}

bool DvrSegmentStore::validateSegment(const std::vector<uint8_t>& bytes, const DvrIndexEntry& entry) {
  if (!headerMatches(bytes, entry.preSkip, entry.startSample)) return false;
  const uint8_t* d = bytes.data();
  const size_t size = bytes.size();
  size_t off = kHeaderBytes;
  uint64_t expected = entry.startSample;
  uint64_t packets = 0;
  while (off < size) {
    uint64_t position = 0;
    uint16_t frames = 0, advance = 0, n = 0;
    if (!getLe(d, size, off, position) || !getLe(d, size, off, frames) || !getLe(d, size, off, advance) ||
        !getLe(d, size, off, n)) {
      return false;
    }
    if (position != expected || frames < 1 || frames > kMaxFrameSamples || advance > frames || n < 1 ||
        n > kMaxPacketBytes || n > size - off) {
      return false;
    }
    if (advance > entry.endSample - expected) return false;
    expected += advance;
    off += n;
    ++packets;
  }
  return packets > 0 && expected == entry.endSample;
}

void DvrSegmentStore::loadIndex() {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(root_ / "rolling.index", std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const uint8_t* d = bytes.data();
  const size_t size = bytes.size();
  size_t off = 8;
  uint32_t version = 0, count = 0;
  if (size < 16 || std::memcmp(d, kIndexMagic, 8) != 0 || !getLe(d, size, off, version) ||
      !getLe(d, size, off, count) || version != kVersion || count > kMaxEntries) {
    return;
  }
  std::vector<uint8_t> segment;
  for (uint32_t i = 0; i < count; ++i) {
    DvrIndexEntry e;
    uint16_t nameLength = 0;
    if (!getLe(d, size, off, e.segmentNumber) || !getLe(d, size, off, e.startSample) ||
        !getLe(d, size, off, e.endSample) || !getLe(d, size, off, e.size) || !getLe(d, size, off, e.preSkip) ||
        !getLe(d, size, off, nameLength) || nameLength == 0 || nameLength > kMaxNameLength ||
        nameLength > size - off) {
      clearRing();
      return;
    }
    e.fileName.assign(reinterpret_cast<const char*>(d + off), nameLength);
    off += nameLength;
    if (e.fileName != segmentName(e.segmentNumber)) {
      clearRing();
      return;
    }
    const bool ordered = count_ == 0 || (e.segmentNumber > at(count_ - 1).segmentNumber &&
                                         e.startSample >= at(count_ - 1).endSample);
    if (!ordered || e.size > kMaxSegmentBytes || e.startSample >= e.endSample ||
        !readWholeFile(root_ / e.fileName, e.size, segment) || !validateSegment(segment, e)) {
      continue;
    }
    total_ += e.size;
    nextNumber_ = std::max(nextNumber_, e.segmentNumber + 1);
    lastEnd_ = e.endSample;
    at(count_++) = std::move(e);
  }
  if (off != size) clearRing();
}

bool DvrSegmentStore::open(bool freshTimeline) {
  std::lock_guard lock(mutex_);
  const uint64_t window = window_.load();
  if (open_ || root_.empty() || window < 1 || window > kMaxWindow || budget_ < 1 || budget_ > kMaxBudget ||
      segmentLength_ < 1 || segmentLength_ > 1440000 || segmentLength_ > window ||
      (window + segmentLength_ - 1) / segmentLength_ > kMaxEntries) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return false;
  clearRing();
  loadIndex();
  if (freshTimeline) {
    while (count_ > 0) popOldest();
    clearRing();
  }
  // Stray temporaries of an interrupted run, and files no entry names.
  if (!deleteUnnamed(false)) return false;
  open_ = true;
  evict();
  if (!writeIndex() || !deleteUnnamed(true)) {
    open_ = false;
    return false;
  }
  updateSnapshots();
  return true;
}

bool DvrSegmentStore::deleteUnnamed(bool strict) {
  std::set<std::string> named;
  for (uint64_t i = 0; i < count_; ++i) named.insert(at(i).fileName);
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return false;
  bool ok = true;
  for (const auto& item : it) {
    const std::string name = item.path().filename().string();
    const bool stray = name == "rolling.index.tmp" ||
                       (name.rfind("segment-", 0) == 0 && (endsWith(name, ".qmopus") || endsWith(name, ".qmopus.tmp")) &&
                        !named.contains(name));
    if (!stray || !item.is_regular_file(ec)) continue;
    if (segmentOpen_ && item.path() == segmentTemp_) continue;
    if (!fs::remove(item.path(), ec) && strict) ok = false;
  }
  return ok;
}

void DvrSegmentStore::evict() {
  const uint64_t window = window_.load();
  while (count_ > 0 && (at(count_ - 1).endSample - at(0).startSample > window || total_ > budget_)) popOldest();
}

bool DvrSegmentStore::writeIndex() {
  std::vector<uint8_t> out(kIndexMagic, kIndexMagic + 8);
  putLe<uint32_t>(out, kVersion);
  putLe<uint32_t>(out, static_cast<uint32_t>(count_));
  for (uint64_t i = 0; i < count_; ++i) {
    const DvrIndexEntry& e = at(i);
    if (e.fileName.empty() || e.fileName.size() > kMaxNameLength) return false;
    putLe(out, e.segmentNumber);
    putLe(out, e.startSample);
    putLe(out, e.endSample);
    putLe(out, e.size);
    putLe(out, e.preSkip);
    putLe<uint16_t>(out, static_cast<uint16_t>(e.fileName.size()));
    out.insert(out.end(), e.fileName.begin(), e.fileName.end());
  }
  const fs::path temp = root_ / "rolling.index.tmp";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size() && flushAndSync(file);
  std::fclose(file);
  std::error_code ec;
  if (!written) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, root_ / "rolling.index", ec);
  if (ec) return false;
  fsyncPath(root_, true);
  return true;
}

void DvrSegmentStore::updateSnapshots() {
  liveEdge_.store(count_ > 0 ? at(count_ - 1).endSample : 0);
  duration_.store(count_ > 0 ? at(count_ - 1).endSample - at(0).startSample : 0);
  totalSnapshot_.store(total_);
}

void DvrSegmentStore::abandonSegment() {
  if (segmentFile_ != nullptr) std::fclose(segmentFile_);
  segmentFile_ = nullptr;
  std::error_code ec;
  if (!segmentTemp_.empty()) fs::remove(segmentTemp_, ec);
  segmentOpen_ = false;
  segmentTemp_.clear();
  segmentFinal_.clear();
  segmentPackets_ = 0;
  segmentBytes_ = 0;
}

bool DvrSegmentStore::appendPacket(uint64_t p, uint32_t f, const uint8_t* data, size_t n, uint32_t a) {
  std::lock_guard lock(mutex_);
  if (a == kFullAdvance) a = f;
  if (!open_ || data == nullptr || n < 1 || n > kMaxPacketBytes || f < 1 || f > kMaxFrameSamples || a > f ||
      p > UINT64_MAX - a) {
    return false;
  }
  if (lastEnd_ != 0) {
    if (p < lastEnd_) return false;
    if (p > lastEnd_ && !finaliseLocked()) return false;
  }
  if (segmentOpen_ && a != 0 && p - segmentStart_ >= segmentLength_ && !finaliseLocked()) return false;
  if (segmentOpen_ && segmentBytes_ + kRecordHeaderBytes + n > kMaxSegmentBytes && !finaliseLocked()) return false;
  if (!segmentOpen_) {
    segmentFinal_ = root_ / segmentName(nextNumber_);
    segmentTemp_ = segmentFinal_;
    segmentTemp_ += ".tmp";
    segmentFile_ = std::fopen(segmentTemp_.c_str(), "wb");
    if (segmentFile_ == nullptr) {
      segmentTemp_.clear();
      return false;
    }
    std::vector<uint8_t> header(kSegmentMagic, kSegmentMagic + 8);
    putLe<uint32_t>(header, kVersion);
    putLe<uint32_t>(header, 48000);
    putLe<uint16_t>(header, 2);
    putLe<uint32_t>(header, preSkip_);
    putLe<uint64_t>(header, p);
    segmentOpen_ = true;
    segmentStart_ = p;
    segmentNext_ = p;
    segmentPackets_ = 0;
    if (std::fwrite(header.data(), 1, header.size(), segmentFile_) != header.size()) {
      abandonSegment();
      return false;
    }
    segmentBytes_ = kHeaderBytes;
  }
  if (p != segmentNext_) return false;
  std::vector<uint8_t> record;
  record.reserve(kRecordHeaderBytes);
  putLe<uint64_t>(record, p);
  putLe<uint16_t>(record, static_cast<uint16_t>(f));
  putLe<uint16_t>(record, static_cast<uint16_t>(a));
  putLe<uint16_t>(record, static_cast<uint16_t>(n));
  if (std::fwrite(record.data(), 1, record.size(), segmentFile_) != record.size() ||
      std::fwrite(data, 1, n, segmentFile_) != n) {
    abandonSegment();
    return false;
  }
  segmentBytes_ += kRecordHeaderBytes + n;
  segmentNext_ += a;
  lastEnd_ = segmentNext_;
  ++segmentPackets_;
  return true;
}

bool DvrSegmentStore::finaliseSegment() {
  std::lock_guard lock(mutex_);
  return finaliseLocked();
}

bool DvrSegmentStore::finaliseLocked() {
  if (!segmentOpen_) return true;
  const uint64_t savedHead = head_, savedCount = count_, savedTotal = total_, savedNext = nextNumber_;
  std::vector<DvrIndexEntry> savedRing(count_);
  for (uint64_t i = 0; i < count_; ++i) savedRing[i] = at(i);
  const uint64_t savedLastEnd = lastEnd_;
  if (!flushAndSync(segmentFile_)) {
    abandonSegment();
    return false;
  }
  std::fclose(segmentFile_);
  segmentFile_ = nullptr;
  if (segmentStart_ >= segmentNext_) {
    abandonSegment();
    return true;
  }
  std::error_code ec;
  fs::rename(segmentTemp_, segmentFinal_, ec);
  if (ec) {
    abandonSegment();
    return false;
  }
  fsyncPath(root_, true);
  DvrIndexEntry e;
  e.segmentNumber = nextNumber_;
  e.startSample = segmentStart_;
  e.endSample = segmentNext_;
  e.preSkip = preSkip_;
  e.fileName = segmentFinal_.filename().string();
  e.size = fs::file_size(segmentFinal_, ec);
  const fs::path finalPath = segmentFinal_;
  if (ec || e.size == 0 || e.fileName.size() > kMaxNameLength) {
    fs::remove(finalPath, ec);
    segmentTemp_.clear();
    abandonSegment();
    return false;
  }
  ++nextNumber_;
  if (count_ == kMaxEntries) popOldest();
  total_ += e.size;
  at(count_++) = std::move(e);
  segmentTemp_.clear();
  abandonSegment();
  evict();
  if (!writeIndex()) {
    head_ = savedHead;
    count_ = savedCount;
    for (uint64_t i = 0; i < count_; ++i) at(i) = savedRing[i];
    total_ = savedTotal;
    nextNumber_ = savedNext;
    lastEnd_ = savedLastEnd;
    fs::remove(finalPath, ec);
    updateSnapshots();
    return false;
  }
  updateSnapshots();
  return deleteUnnamed(true);
}

bool DvrSegmentStore::close() {
  std::lock_guard lock(mutex_);
  return closeLocked();
}

bool DvrSegmentStore::closeLocked() {
  if (!open_) return true;
  bool ok = finaliseLocked();
  evict();
  ok = writeIndex() && ok;
  ok = deleteUnnamed(true) && ok;
  updateSnapshots();
  open_ = false;
  return ok;
}

SeekPoint DvrSegmentStore::pointFor(const DvrIndexEntry& e, uint64_t target) const {
  return SeekPoint{e.segmentNumber, e.startSample, e.endSample, e.size, e.preSkip, std::min(target, e.endSample)};
}

std::optional<SeekPoint> DvrSegmentStore::seekPointBehind(uint64_t live, uint64_t behind) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const uint64_t e = at(count_ - 1).endSample;
  const uint64_t s = at(0).startSample;
  uint64_t t = behind > live ? 0 : live - behind;
  t = std::clamp(t, s, std::max(s, e));
  if (t >= e && s < e) t = e - std::min<uint64_t>(e - s, 48000);
  uint64_t chosen = 0;
  for (uint64_t i = 0; i < count_; ++i) {
    if (at(i).startSample <= t) chosen = i;
  }
  return pointFor(at(chosen), t);
}

std::optional<SeekPoint> DvrSegmentStore::nextSegment(uint64_t sample) {
  std::lock_guard lock(mutex_);
  for (uint64_t i = 0; i < count_; ++i) {
    if (at(i).startSample >= sample) return pointFor(at(i), at(i).startSample);
  }
  return std::nullopt;
}

bool DvrSegmentStore::readSegment(uint64_t number, std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  for (uint64_t i = 0; i < count_; ++i) {
    if (at(i).segmentNumber == number) return readWholeFile(root_ / at(i).fileName, at(i).size, bytes);
  }
  bytes.clear();
  return false;
}

std::vector<DvrIndexEntry> DvrSegmentStore::entries() {
  std::lock_guard lock(mutex_);
  std::vector<DvrIndexEntry> out;
  for (uint64_t i = 0; i < count_; ++i) out.push_back(at(i));
  return out;
}

}  // namespace qm::media
