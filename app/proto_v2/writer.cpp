#include "proto_v2/writer.h"

#include <bit>
#include <cstring>

namespace qm::proto_v2 {

void Writer::tooLong(uint64_t count, uint64_t max) {
  throw ProtoException(ProtoErrorKind::tooLong, {count, max});
}

void Writer::bufferTooSmall() { throw ProtoException(ProtoErrorKind::bufferTooSmall); }

void Writer::f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
void Writer::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

void Writer::fixed(ByteView bytes, size_t n) {
  if (bytes.size() != n) tooLong(bytes.size(), n);
  put(bytes);
}

void Writer::bitmap(unsigned n, uint32_t bits) {
  if (n == 0) return;
  if (n <= 8) {
    u8(bits);
  } else {
    u16(bits);
  }
}

}  // namespace qm::proto_v2
