#pragma once
// The body writer: appends the primitives of the server body encoding to a fixed buffer,
// one after another, with no tags and no padding. The buffer never grows; a write that
// does not fit throws bufferTooSmall.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "proto_v2/proto_error.h"
#include "proto_v2/proto_str.h"

namespace qm::proto_v2 {

// The maximum of a field written "unbounded": bounded only by what the frame holds.
inline constexpr uint64_t kUnbounded = 0x7FFFFFFFFFFFFFFFull;

class Writer {
 public:
  // Writes from offset on; nothing is checked here.
  Writer(std::span<uint8_t> buffer, size_t offset) : buffer_(buffer), offset_(offset) {}

  size_t offset() const { return offset_; }

  // Integers are not range-checked: the value is cut to the width.
  void u8(uint64_t v) { buffer_[need(1)] = static_cast<uint8_t>(v); }
  void u16(uint64_t v) { le<uint16_t>(v); }
  void u32(uint64_t v) { le<uint32_t>(v); }
  void u64(uint64_t v) { le<uint64_t>(v); }
  void f32(double v);  // rounded to single precision
  void f64(double v);
  void boolean(bool v) { u8(v ? 1 : 0); }
  // Unsigned LEB128 of the 64-bit pattern: 1 to 10 bytes.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      u8((v & 0x7F) | 0x80);
      v >>= 7;
    }
    u8(v);
  }
  // The bytes unchanged, no prefix.
  void put(ByteView bytes) {
    if (bytes.empty()) return;
    std::memcpy(&buffer_[need(bytes.size())], bytes.data(), bytes.size());
  }
  // A varint byte count, then the bytes; over max throws tooLong (count, max) before writing.
  void blob(ByteView bytes, uint64_t max) {
    if (bytes.size() > max) tooLong(bytes.size(), max);
    if (bytes.size() < 0x80) {  // a one-byte count: one reservation for count and bytes
      uint8_t* p = &buffer_[need(1 + bytes.size())];
      *p = static_cast<uint8_t>(bytes.size());
      if (!bytes.empty()) std::memcpy(p + 1, bytes.data(), bytes.size());
      return;
    }
    varint(bytes.size());
    put(bytes);
  }
  void str(const ProtoStr& s, uint64_t max) { blob(s.bytes(), max); }
  // Exactly n bytes; any other count throws tooLong (count, n).
  void fixed(ByteView bytes, size_t n);
  // A varint item count, then each item; over max throws tooLong (count, max) before writing.
  template <class T, class ItemWriter>
  void list(const std::vector<T>& items, uint64_t max, ItemWriter&& item) {
    if (items.size() > max) tooLong(items.size(), max);
    varint(items.size());
    for (const T& it : items) item(*this, it);
  }
  // The presence bits of n optional fields: nothing for 0, a byte for 1 to 8, else a u16.
  void bitmap(unsigned n, uint32_t bits);

  static size_t varintLen(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) { v >>= 7; ++n; }
    return n;
  }
  static size_t blobLen(size_t n) { return n + varintLen(n); }
  template <class T, class ItemSize>
  static size_t lenList(const std::vector<T>& items, ItemSize&& size) {
    size_t n = varintLen(items.size());
    for (const T& it : items) n += size(it);
    return n;
  }

 private:
  // The faults, out of line so that the writes around them stay small enough to inline.
  [[noreturn]] static void tooLong(uint64_t count, uint64_t max);
  [[noreturn]] static void bufferTooSmall();

  // Reserves n bytes and returns where they start.
  size_t need(size_t n) {
    if (buffer_.size() < offset_ || buffer_.size() - offset_ < n) bufferTooSmall();
    const size_t at = offset_;
    offset_ += n;
    return at;
  }

  // Little-endian, cut to the width of U.
  template <class U>
  void le(uint64_t v) {
    uint8_t* p = &buffer_[need(sizeof(U))];
    if constexpr (std::endian::native == std::endian::little) {
      const U u = static_cast<U>(v);
      std::memcpy(p, &u, sizeof(U));
    } else {
      for (size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }

  std::span<uint8_t> buffer_;
  size_t offset_;
};

}  // namespace qm::proto_v2
