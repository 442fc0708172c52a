#include "proto_v2/proto_error.h"

namespace qm::proto_v2 {

const char* codeText(ProtoErrorKind kind) {
  switch (kind) {
    case ProtoErrorKind::truncated: return "Truncated";
    case ProtoErrorKind::tooLong: return "TooLong";
    case ProtoErrorKind::badEnum: return "BadEnum";
    case ProtoErrorKind::badBool: return "BadBool";
    case ProtoErrorKind::badVarint: return "BadVarint";
    case ProtoErrorKind::badUtf8: return "BadUtf8";
    case ProtoErrorKind::badBitmap: return "BadBitmap";
    case ProtoErrorKind::frameTooLarge: return "FrameTooLarge";
    case ProtoErrorKind::reservedFlags: return "ReservedFlags";
    case ProtoErrorKind::unknownType: return "UnknownType";
    case ProtoErrorKind::bufferTooSmall: return "BufferTooSmall";
  }
  return "Unknown";
}

ProtoException::ProtoException(ProtoErrorKind kind, std::vector<ProtoArg> args)
    : kind_(kind), args_(std::move(args)), detail_(codeText(kind)) {
  for (const auto& a : args_) {
    detail_ += ':';
    if (const auto* n = std::get_if<uint64_t>(&a)) {
      detail_ += std::to_string(*n);
    } else {
      detail_ += std::get<std::string>(a);
    }
  }
  text_ = "ProtoException(" + detail_ + ")";
}

}  // namespace qm::proto_v2
