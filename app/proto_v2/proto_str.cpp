#include "proto_v2/proto_str.h"

#include <algorithm>

#include "proto_v2/proto_error.h"

namespace qm::proto_v2 {
namespace {

// Length of the well-formed UTF-8 sequence at i, or 0 when the bytes there are malformed.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

const std::string& ProtoStr::text() const {
  if (!isUtf8(bytes_)) throw ProtoException(ProtoErrorKind::badUtf8);
  return bytes_;
}

std::string ProtoStr::toString() const {
  if (isUtf8(bytes_)) return bytes_;
  std::string out = std::to_string(bytes_.size());  // appended, not prefixed: GCC 12 warns on "<" + text
  out.insert(out.begin(), '<');
  return out + " bytes, not UTF-8>";
}

std::string truncateUtf8(std::string_view text, size_t maxBytes) {
  size_t end = 0;
  while (end < text.size()) {
    // A malformed byte counts as one character of its own, so the cut never stalls.
    const size_t n = std::max<size_t>(sequenceLength(text, end), 1);
    if (end + n > maxBytes) break;
    end += n;
  }
  return std::string(text.substr(0, end));
}

}  // namespace qm::proto_v2
