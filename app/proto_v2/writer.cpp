#include "proto_v2/writer.h"

#include <bit>
#include <cstring>

namespace qm::proto_v2 {
namespace {

void storeLe(uint8_t* p, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void Writer::u16(uint64_t v) { storeLe(&buffer_[need(2)], v, 2); }
void Writer::u32(uint64_t v) { storeLe(&buffer_[need(4)], v, 4); }
void Writer::u64(uint64_t v) { storeLe(&buffer_[need(8)], v, 8); }
void Writer::f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
void Writer::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

void Writer::varint(uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    u8(b);
  } while (v != 0);
}

void Writer::put(ByteView bytes) {
  if (bytes.empty()) return;
  std::memcpy(&buffer_[need(bytes.size())], bytes.data(), bytes.size());
}

void Writer::blob(ByteView bytes, uint64_t max) {
  if (bytes.size() > max) throw ProtoException(ProtoErrorKind::tooLong, {uint64_t{bytes.size()}, max});
  varint(bytes.size());
  put(bytes);
}

void Writer::fixed(ByteView bytes, size_t n) {
  if (bytes.size() != n) throw ProtoException(ProtoErrorKind::tooLong, {uint64_t{bytes.size()}, uint64_t{n}});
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
