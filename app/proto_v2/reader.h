#pragma once
// The body reader: a cursor over one received body. Every read that needs more bytes than
// remain throws truncated before reading anything; malformed values throw their own kind.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // The most items a list reserves before it reads them.
  static constexpr uint64_t kListReserve = 128;

  explicit Reader(ByteView body) : body_(body) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return body_.size() - pos_; }

  uint8_t u8() { return body_[need(1)]; }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { return le<uint16_t>(); }
  uint32_t u32() { return le<uint32_t>(); }
  uint64_t u64() { return le<uint64_t>(); }
  double f32();  // widened to double
  double f64();
  // 0 false, 1 true; any other byte throws badBool with the byte.
  bool boolean();
  // Unsigned LEB128 of at most 10 bytes, minimal, the tenth byte carrying at most bit 63.
  uint64_t varint() {
    if (remaining() > 0 && body_[pos_] < 0x80) return body_[pos_++];  // one byte: most counts
    return varintLong();
  }
  // A count or length: above max throws tooLong (the value as decimal text, max); for a field
  // without maximum (kUnbounded) a value of 2^63 or more throws truncated.
  uint64_t varintCap(uint64_t max) {
    const uint64_t v = varint();
    if (v > max) overCap(v, max);
    return v;
  }
  // The next n bytes as a view of the body.
  ByteView take(size_t n) { return body_.subspan(need(n), n); }
  ByteView blob(uint64_t max) { return take(static_cast<size_t>(varintCap(max))); }
  // A copy of the bytes, not decoded.
  ProtoStr str(uint64_t max) { return ProtoStr(blob(max)); }
  ByteView rest() { return take(remaining()); }
  // Nothing for n = 0, a byte for 1 to 8, else a u16; strict throws badBitmap for a bit at or above n.
  uint32_t bitmap(unsigned n, bool strict);
  // A capped count, then the items.
  template <class ItemReader>
  auto list(uint64_t max, ItemReader&& item) {
    using T = std::decay_t<decltype(item(*this))>;
    std::vector<T> out;
    const uint64_t count = varintCap(max);
    // Room for the first items only: a count that the body cannot back costs no memory.
    out.reserve(static_cast<size_t>(std::min<uint64_t>({count, remaining(), kListReserve})));
    for (uint64_t i = 0; i < count; ++i) out.push_back(item(*this));
    return out;
  }
  // A list of records, each read in its place by its constructor from a Reader.
  template <class T>
  std::vector<T> records(uint64_t max) {
    std::vector<T> out;
    const uint64_t count = varintCap(max);
    out.reserve(static_cast<size_t>(std::min<uint64_t>({count, remaining(), kListReserve})));
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(*this);
    return out;
  }

 private:
  uint64_t varintLong();
  [[noreturn]] static void overCap(uint64_t v, uint64_t max);
  [[noreturn]] static void truncated();

  size_t need(size_t n) {
    if (remaining() < n) truncated();
    const size_t at = pos_;
    pos_ += n;
    return at;
  }
  template <class U>
  U le() {
    const uint8_t* p = body_.data() + need(sizeof(U));
    if constexpr (std::endian::native == std::endian::little) {
      U v;
      std::memcpy(&v, p, sizeof(U));
      return v;
    } else {
      U v = 0;
      for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(U{p[i]} << (8 * i));
      return v;
    }
  }

  ByteView body_;
  size_t pos_ = 0;
};

inline Bytes toBytes(ByteView v) { return Bytes(v.begin(), v.end()); }

}  // namespace qm::proto_v2
