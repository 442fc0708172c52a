#pragma once
// A protocol string: its UTF-8 bytes exactly as they travel, kept even when they are not
// UTF-8, and decoded only when a caller asks for the text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::proto_v2 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class ProtoStr {
 public:
  ProtoStr() = default;
  // Holds a copy of the bytes; nothing is checked.
  explicit ProtoStr(ByteView bytes) : bytes_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

  // The wire string of a text (its UTF-8 bytes); never fails.
  static ProtoStr of(std::string_view text) { ProtoStr s; s.bytes_.assign(text); return s; }

  // The bytes decoded as strict UTF-8; throws ProtoException badUtf8 when they are not.
  const std::string& text() const;
  // The text, or "<n bytes, not UTF-8>" when the bytes do not decode. Never throws.
  std::string toString() const;

  ByteView bytes() const { return {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()}; }
  // The bytes as they are held, valid UTF-8 or not.
  const std::string& raw() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  bool operator==(const ProtoStr& o) const { return bytes_ == o.bytes_; }

 private:
  std::string bytes_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isUtf8(std::string_view bytes);

// Lenient decoding: valid UTF-8 comes back unchanged, each malformed sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// The longest prefix of a text that fits in maxBytes without cutting a character: characters
// are taken one by one while the running byte count stays at or below maxBytes.
std::string truncateUtf8(std::string_view text, size_t maxBytes);

}  // namespace qm::proto_v2

template <>
struct std::hash<qm::proto_v2::ProtoStr> {
  size_t operator()(const qm::proto_v2::ProtoStr& s) const noexcept { return std::hash<std::string>()(s.raw()); }
};
