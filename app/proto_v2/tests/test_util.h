#pragma once
// Small helpers shared by the codec's tests.

#include <initializer_list>
#include <string>

#include "proto_v2/frame.h"
#include "proto_v2/proto_error.h"
#include "proto_v2/proto_str.h"

namespace qm::proto_v2 {

// Runs fn and returns the detail of the ProtoException it throws ("" when none).
template <class Fn>
std::string faultOf(Fn&& fn) {
  try {
    fn();
  } catch (const ProtoException& e) {
    return e.detail();
  }
  return "";
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A message's body as encodeFrame writes it, without the header.
inline Bytes body(const Message& m) {
  const Bytes f = encodeFrame(m, 0);
  return Bytes(f.begin() + kHeaderSize, f.end());
}

// Parses a body as the given family and type.
inline MessagePtr parseBody(uint8_t family, uint8_t type, const Bytes& b) {
  return parseFrame(Frame{Header{family, type, 0, static_cast<uint32_t>(b.size()), 0}, b});
}

inline ProtoStr s(std::string_view t) { return ProtoStr::of(t); }

}  // namespace qm::proto_v2
