#include "proto_v2/reader.h"

#include <bit>

namespace qm::proto_v2 {

double Reader::f32() { return std::bit_cast<float>(u32()); }
double Reader::f64() { return std::bit_cast<double>(u64()); }

bool Reader::boolean() {
  const uint8_t b = u8();
  if (b > 1) throw ProtoException(ProtoErrorKind::badBool, {uint64_t{b}});
  return b == 1;
}

uint64_t Reader::varintLong() {
  uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    const uint8_t b = u8();
    const uint64_t low = b & 0x7F;
    if (i == 9 && low > 1) throw ProtoException(ProtoErrorKind::badVarint);
    value |= low << (7 * i);
    if ((b & 0x80) == 0) {
      if (i > 0 && b == 0) throw ProtoException(ProtoErrorKind::badVarint);  // not minimal
      return value;
    }
  }
  throw ProtoException(ProtoErrorKind::badVarint);  // still continuing after ten bytes
}

void Reader::truncated() { throw ProtoException(ProtoErrorKind::truncated); }

void Reader::overCap(uint64_t v, uint64_t max) {
  // A field without maximum is bounded by what the body holds: 2^63 bytes never follow.
  if (max == kUnbounded) throw ProtoException(ProtoErrorKind::truncated);
  throw ProtoException(ProtoErrorKind::tooLong, {std::to_string(v), max});
}

uint32_t Reader::bitmap(unsigned n, bool strict) {
  if (n == 0) return 0;
  const uint32_t bits = n <= 8 ? u8() : u16();
  if (strict && (bits >> n) != 0) throw ProtoException(ProtoErrorKind::badBitmap);
  return bits;
}

}  // namespace qm::proto_v2
