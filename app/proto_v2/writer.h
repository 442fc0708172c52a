#pragma once
// The body writer: appends the primitives of the server body encoding to a fixed buffer,
// one after another, with no tags and no padding. The buffer never grows; a write that
// does not fit throws bufferTooSmall.

#include <cstddef>
#include <cstdint>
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
  void u16(uint64_t v);
  void u32(uint64_t v);
  void u64(uint64_t v);
  void f32(double v);  // rounded to single precision
  void f64(double v);
  void boolean(bool v) { u8(v ? 1 : 0); }
  // Unsigned LEB128 of the 64-bit pattern: 1 to 10 bytes.
  void varint(uint64_t v);
  // The bytes unchanged, no prefix.
  void put(ByteView bytes);
  // A varint byte count, then the bytes; over max throws tooLong (count, max) before writing.
  void blob(ByteView bytes, uint64_t max);
  void str(const ProtoStr& s, uint64_t max) { blob(s.bytes(), max); }
  // Exactly n bytes; any other count throws tooLong (count, n).
  void fixed(ByteView bytes, size_t n);
  // A varint item count, then each item; over max throws tooLong (count, max) before writing.
  template <class T, class ItemWriter>
  void list(const std::vector<T>& items, uint64_t max, ItemWriter&& item) {
    if (items.size() > max) throw ProtoException(ProtoErrorKind::tooLong, {uint64_t{items.size()}, max});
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
  // Reserves n bytes and returns where they start.
  size_t need(size_t n) {
    if (buffer_.size() < offset_ || buffer_.size() - offset_ < n) throw ProtoException(ProtoErrorKind::bufferTooSmall);
    const size_t at = offset_;
    offset_ += n;
    return at;
  }

  std::span<uint8_t> buffer_;
  size_t offset_;
};

}  // namespace qm::proto_v2
