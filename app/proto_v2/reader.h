#pragma once
// The body reader: a cursor over one received body. Every read that needs more bytes than
// remain throws truncated before reading anything; malformed values throw their own kind.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "proto_v2/proto_error.h"
#include "proto_v2/proto_str.h"
#include "proto_v2/writer.h"

namespace qm::proto_v2 {

class Reader {
 public:
  explicit Reader(ByteView body) : body_(body) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return body_.size() - pos_; }

  uint8_t u8() { return body_[need(1)]; }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }
  double f32();  // widened to double
  double f64();
  // 0 false, 1 true; any other byte throws badBool with the byte.
  bool boolean();
  // Unsigned LEB128 of at most 10 bytes, minimal, the tenth byte carrying at most bit 63.
  uint64_t varint();
  // A count or length: above max throws tooLong (the value as decimal text, max); for a field
  // without maximum (kUnbounded) a value of 2^63 or more throws truncated.
  uint64_t varintCap(uint64_t max);
  // The next n bytes as a view of the body.
  ByteView take(size_t n) { return body_.subspan(need(n), n); }
  ByteView blob(uint64_t max) { return take(static_cast<size_t>(varintCap(max))); }
  // A copy of the bytes, not decoded.
  ProtoStr str(uint64_t max) { return ProtoStr(blob(max)); }
  ByteView rest() { return take(remaining()); }
  // Nothing for n = 0, a byte for 1 to 8, else a u16; strict throws badBitmap for a bit at or above n.
  uint32_t bitmap(unsigned n, bool strict);
  // A capped count, then the items; the list grows item by item, never sized from the count.
  template <class ItemReader>
  auto list(uint64_t max, ItemReader&& item) {
    using T = std::decay_t<decltype(item(*this))>;
    std::vector<T> out;
    const uint64_t count = varintCap(max);
    for (uint64_t i = 0; i < count; ++i) out.push_back(item(*this));
    return out;
  }

 private:
  size_t need(size_t n) {
    if (remaining() < n) throw ProtoException(ProtoErrorKind::truncated);
    const size_t at = pos_;
    pos_ += n;
    return at;
  }
  uint64_t le(size_t width) {
    const size_t at = need(width);
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{body_[at + i]} << (8 * i);
    return v;
  }

  ByteView body_;
  size_t pos_ = 0;
};

inline Bytes toBytes(ByteView v) { return Bytes(v.begin(), v.end()); }

}  // namespace qm::proto_v2
