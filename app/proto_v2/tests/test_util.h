#pragma once
// Small helpers shared by the codec's tests.

#include <initializer_list>
#include <string>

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

}  // namespace qm::proto_v2
