#pragma once
// The one failure type of the server protocol codec.

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace qm::proto_v2 {

// Why a frame or body could not be read or written.
enum class ProtoErrorKind : uint8_t {
  truncated,       // input ends before a header, body or field is complete
  tooLong,         // a string, blob or list over its maximum; a fixed field of another size
  badEnum,         // a byte that is no member's wire value
  badBool,         // a bool byte other than 0 or 1
  badVarint,       // a malformed or over-long varint
  badUtf8,         // a ProtoStr whose bytes are not UTF-8 was asked for its text
  badBitmap,       // a nested record's bitmap has bits beyond its field count
  frameTooLarge,   // a body longer than 65524 bytes
  reservedFlags,   // a header flag outside 0x005F
  unknownType,     // a family or message number the codec does not know
  bufferTooSmall,  // the output buffer cannot take the next bytes
};

// "Truncated", "TooLong", ...
const char* codeText(ProtoErrorKind kind);

// An argument: a number or a text (a reader's over-long count travels as decimal text).
using ProtoArg = std::variant<uint64_t, std::string>;

class ProtoException : public std::exception {
 public:
  explicit ProtoException(ProtoErrorKind kind, std::vector<ProtoArg> args = {});

  ProtoErrorKind kind() const { return kind_; }
  const std::vector<ProtoArg>& args() const { return args_; }
  // The code text and each argument joined with ":", e.g. "FrameTooLarge:70000:65524".
  const std::string& detail() const { return detail_; }
  // "ProtoException(" + detail + ")".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ProtoErrorKind kind_;
  std::vector<ProtoArg> args_;
  std::string detail_;
  std::string text_;
};

}  // namespace qm::proto_v2
