#include "protocol/wire.h"

#include <bit>
#include <cstring>

namespace qm::protocol {

static_assert(std::endian::native == std::endian::little,
              "the wire primitives copy little-endian values as they are");

std::optional<ParsedFrame> parseFrame(ByteView bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 1, 4);
  if (length != bytes.size() - kFrameHeaderSize) return std::nullopt;
  return ParsedFrame{bytes[0], bytes.subspan(kFrameHeaderSize)};
}

// ---- writer ----

uint8_t* WireWriter::ensure(size_t n) {
  if (pos_ + n > cap_) {
    size_t cap = cap_ * 2;
    while (cap < pos_ + n) cap *= 2;
    Bytes grown(cap);
    std::memcpy(grown.data(), data_, pos_);
    heap_ = std::move(grown);
    data_ = heap_.data();
    cap_ = cap;
  }
  return data_ + pos_;
}

void WireWriter::put(const void* p, size_t n) {
  if (n == 0) return;
  std::memcpy(ensure(n), p, n);
  pos_ += n;
}

void WireWriter::beginFrame(uint8_t id) {
  u8(id);
  u32(0);
}

void WireWriter::u8(uint8_t v) { put(&v, 1); }
void WireWriter::u16(uint16_t v) { put(&v, 2); }
void WireWriter::u32(uint32_t v) { put(&v, 4); }
void WireWriter::i32(int32_t v) { put(&v, 4); }
void WireWriter::u64(uint64_t v) { put(&v, 8); }
void WireWriter::f32(double v) {
  const float f = static_cast<float>(v);
  put(&f, 4);
}
void WireWriter::f64(double v) { put(&v, 8); }
void WireWriter::boolean(bool v) { u8(v ? 1 : 0); }

void WireWriter::str(std::string_view text, const char* field) {
  size_t n = text.size();
  if (n > kMaxTextBytes) {
    n = utf8PrefixLength(text, kMaxTextBytes);
    if (!cutField_) cutField_ = field ? field : "text";
  }
  u16(static_cast<uint16_t>(n));
  put(text.data(), n);
}

void WireWriter::blob(ByteView bytes) {
  u32(static_cast<uint32_t>(bytes.size()));
  raw(bytes);
}

void WireWriter::textBlob(std::string_view text, const char*) {
  blob(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void WireWriter::raw(ByteView bytes) { put(bytes.data(), bytes.size()); }

ByteView WireWriter::finishFrame() {
  const uint32_t length = static_cast<uint32_t>(pos_ - kFrameHeaderSize);
  std::memcpy(data_ + 1, &length, 4);
  return ByteView(data_, pos_);
}

Frame WireWriter::takeFrame() {
  finishFrame();
  const size_t tail = cap_ - pos_;
  if (data_ == inline_ || (tail > 64 && pos_ < 4 * tail)) {
    return Frame(data_, data_ + pos_);
  }
  heap_.resize(pos_);
  Frame out = std::move(heap_);
  data_ = inline_;
  cap_ = kInitialCapacity;
  pos_ = 0;
  return out;
}

// ---- reader ----

bool WireReader::reserve(size_t n) {
  if (failed_ || end_ - pos_ < n) {
    failed_ = true;
    return false;
  }
  return true;
}

namespace {
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
}  // namespace

#define QM_READ(T)                          \
  if (!reserve(sizeof(T))) return T{};      \
  const T v = load<T>(data_ + pos_);        \
  pos_ += sizeof(T);                        \
  return v;

uint8_t WireReader::u8() { QM_READ(uint8_t) }
uint16_t WireReader::u16() { QM_READ(uint16_t) }
uint32_t WireReader::u32() { QM_READ(uint32_t) }
int32_t WireReader::i32() { QM_READ(int32_t) }
uint64_t WireReader::u64() { QM_READ(uint64_t) }
double WireReader::f32() {
  if (!reserve(4)) return 0.0;
  const float v = load<float>(data_ + pos_);
  pos_ += 4;
  return v;
}
double WireReader::f64() { QM_READ(double) }
#undef QM_READ

bool WireReader::boolean() { return u8() != 0; }

std::string WireReader::str() {
  const uint16_t n = u16();
  if (!reserve(n)) return {};
  std::string out = sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data_ + pos_), n));
  pos_ += n;
  return out;
}

Bytes WireReader::blob() {
  const uint32_t n = u32();
  if (!reserve(n)) return {};
  Bytes out(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return out;
}

std::string WireReader::textBlob() {
  const uint32_t n = u32();
  if (!reserve(n)) return {};
  std::string out = sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data_ + pos_), n));
  pos_ += n;
  return out;
}

uint32_t WireReader::count(size_t minElementSize, std::optional<uint32_t> max) {
  const uint32_t c = u32();
  if (failed_) return 0;
  if ((minElementSize > 0 && (end_ - pos_) / minElementSize < c) || (max && c > *max)) {
    failed_ = true;
    return 0;
  }
  return c;
}

std::vector<float> WireReader::f32List(uint32_t n) {
  if (n == 0 || !reserve(size_t{n} * 4)) return {};
  std::vector<float> out(n);
  std::memcpy(out.data(), data_ + pos_, size_t{n} * 4);
  pos_ += size_t{n} * 4;
  return out;
}

std::vector<uint32_t> WireReader::u32List(uint32_t n) {
  if (n == 0 || !reserve(size_t{n} * 4)) return {};
  std::vector<uint32_t> out(n);
  std::memcpy(out.data(), data_ + pos_, size_t{n} * 4);
  pos_ += size_t{n} * 4;
  return out;
}

std::vector<bool> WireReader::boolList(uint32_t n) {
  if (n == 0 || !reserve(n)) return {};
  std::vector<bool> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = data_[pos_ + i] != 0;
  pos_ += n;
  return out;
}

// ---- UTF-8 ----

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is malformed; `bad` is then
// the length of the maximal ill-formed prefix to replace (at least 1).
size_t validSequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t x = b(k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return len;
}
}  // namespace

std::string sanitizeUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 8);
  while (i < s.size()) {
    size_t bad;
    const size_t len = validSequence(s, i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

size_t utf8PrefixLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t n = maxBytes;
  // Step back over continuation bytes so the cut falls before a character's lead byte.
  // Malformed input may have longer runs of them; a character never spans more than 4.
  for (int steps = 0; steps < 3 && n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80; ++steps) --n;
  return (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80 ? maxBytes : n;
}

}  // namespace qm::protocol
