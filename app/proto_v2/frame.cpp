#include "proto_v2/frame.h"

namespace qm::proto_v2 {

Header Header::decode(ByteView bytes) {
  if (bytes.size() < kHeaderSize) throw ProtoException(ProtoErrorKind::truncated);
  Reader r(bytes.first(kHeaderSize));
  Header h;
  h.family = r.u8();
  h.type = r.u8();
  h.flags = r.u16();
  h.length = r.u32();
  h.seq = r.u32();
  if (const uint16_t reserved = h.flags & ~kAllowedFlags) {
    throw ProtoException(ProtoErrorKind::reservedFlags, {uint64_t{reserved}});
  }
  if (h.length > kMaxBody) throw ProtoException(ProtoErrorKind::frameTooLarge, {uint64_t{h.length}, uint64_t{kMaxBody}});
  return h;
}

void Header::encode(std::span<uint8_t> buffer) const {
  if (buffer.size() < kHeaderSize) throw ProtoException(ProtoErrorKind::bufferTooSmall);
  Writer w(buffer.first(kHeaderSize), 0);
  w.u8(family);
  w.u8(type);
  w.u16(flags);
  w.u32(length);
  w.u32(seq);
}

std::optional<Frame> Frames::next() {
  if (empty_) {
    empty_ = false;
    throw ProtoException(ProtoErrorKind::truncated);
  }
  if (rest_.empty()) return std::nullopt;
  const Header h = Header::decode(rest_);
  if (rest_.size() - kHeaderSize < h.length) throw ProtoException(ProtoErrorKind::truncated);
  Frame f{h, rest_.subspan(kHeaderSize, h.length)};
  rest_ = rest_.subspan(kHeaderSize + h.length);
  return f;
}

size_t encodeFrameInto(const Message& m, uint32_t seq, std::span<uint8_t> buffer, uint16_t extraFlags) {
  if (const uint16_t reserved = extraFlags & ~kAllowedFlags) {
    throw ProtoException(ProtoErrorKind::reservedFlags, {uint64_t{reserved}});
  }
  if (buffer.size() < kHeaderSize) throw ProtoException(ProtoErrorKind::bufferTooSmall);
  Writer w(buffer, kHeaderSize);
  m.write(w);
  const size_t length = w.offset() - kHeaderSize;
  if (length > kMaxBody) throw ProtoException(ProtoErrorKind::frameTooLarge, {uint64_t{length}, uint64_t{kMaxBody}});
  const MsgMeta& meta = m.info();
  Header h;
  h.family = meta.family;
  h.type = meta.type;
  h.flags = static_cast<uint16_t>(extraFlags | (meta.priority ? kFlagPriority : 0) |
                                  (meta.unsequenced ? kFlagUnsequenced : 0));
  h.length = static_cast<uint32_t>(length);
  h.seq = seq;
  h.encode(buffer);
  return kHeaderSize + length;
}

Bytes encodeFrame(const Message& m, uint32_t seq, uint16_t extraFlags) {
  Bytes out(m.bodyLength() + kHeaderSize);
  encodeFrameInto(m, seq, out, extraFlags);
  return out;
}

}  // namespace qm::proto_v2
