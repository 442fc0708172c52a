#pragma once
// Engine protocol frame and the little-endian primitives every payload is built of.
//
// A frame is: type id (u8), payload length (u32, always frame length - 5), payload.
// One frame travels per WebSocket binary message or per in-process frame buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::protocol {

using Bytes = std::vector<uint8_t>;
using Frame = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr size_t kFrameHeaderSize = 5;
inline constexpr size_t kMaxTextBytes = 65535;

struct ParsedFrame {
  uint8_t id = 0;
  ByteView payload;  // a view into the frame's bytes, not a copy
};

// The frame's id and payload, or nothing when the bytes are shorter than a header or
// the length field does not match the bytes exactly (trailing bytes, two frames in
// one buffer, a cut frame).
std::optional<ParsedFrame> parseFrame(ByteView bytes);

// Assembles one frame. The first 128 bytes live inside the writer, so a small frame
// costs a single allocation: the exactly sized copy that takeFrame hands out. Larger
// frames grow a heap buffer by doubling.
class WireWriter {
 public:
  static constexpr size_t kInitialCapacity = 128;

  WireWriter() = default;
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  void beginFrame(uint8_t id);
  void u8(uint8_t v);
  void u16(uint16_t v);
  void u32(uint32_t v);
  void i32(int32_t v);
  void u64(uint64_t v);
  void f32(double v);  // rounded to single precision
  void f64(double v);
  void boolean(bool v);
  // Writes at most 65535 bytes of UTF-8. A longer text is cut before the character
  // that would cross the limit, and the writer remembers the field so that the
  // message is refused rather than sent as if it were whole.
  void str(std::string_view text, const char* field = nullptr);
  void blob(ByteView bytes);
  // UTF-8 text carried as a blob: u32 count, then the bytes.
  void textBlob(std::string_view text, const char* field = nullptr);
  void raw(ByteView bytes);

  // Patches the payload length and returns a view of the frame in the writer's buffer.
  ByteView finishFrame();
  // finishFrame, then hands the frame out. A frame still in the inline buffer is
  // copied to an exactly sized vector; a grown buffer is handed over whole unless more
  // than 64 bytes and more than a quarter of the frame would stay unused, in which
  // case the frame is copied so a small frame does not pin a large buffer.
  Frame takeFrame();

  // The bytes written so far.
  ByteView written() const { return ByteView(data_, pos_); }
  size_t size() const { return pos_; }
  size_t capacity() const { return cap_; }
  // Name of the first text field that had to be cut (or "text" when unnamed), or null.
  const char* cutTextField() const { return cutField_; }

 private:
  uint8_t* ensure(size_t n);
  void put(const void* p, size_t n);

  uint8_t inline_[kInitialCapacity];
  Bytes heap_;
  uint8_t* data_ = inline_;
  size_t cap_ = kInitialCapacity;
  size_t pos_ = 0;
  const char* cutField_ = nullptr;
};

// Reads one payload without ever throwing. The first read that does not fit sets the
// failed flag; from then on every read returns its neutral value and consumes nothing,
// so decoders read all fields unconditionally and ask finished() at the end.
class WireReader {
 public:
  explicit WireReader(ByteView payload) : data_(payload.data()), end_(payload.size()) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32();
  uint64_t u64();
  double f32();
  double f64();
  bool boolean();
  // Malformed UTF-8 is not a failure: each bad sequence becomes U+FFFD.
  std::string str();
  Bytes blob();
  // A blob holding UTF-8 text, decoded as leniently as str().
  std::string textBlob();
  // A list count; refused (failed, 0) when the remaining bytes cannot hold that many
  // elements of minElementSize bytes, or when it is above max.
  uint32_t count(size_t minElementSize, std::optional<uint32_t> max = std::nullopt);
  std::vector<float> f32List(uint32_t n);
  std::vector<uint32_t> u32List(uint32_t n);
  std::vector<bool> boolList(uint32_t n);

  bool failed() const { return failed_; }
  bool finished() const { return !failed_ && pos_ == end_; }
  size_t remaining() const { return failed_ ? 0 : end_ - pos_; }
  size_t position() const { return pos_; }

 private:
  bool reserve(size_t n);

  const uint8_t* data_;
  size_t end_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Lenient UTF-8 decoding: valid input comes back unchanged, every malformed sequence
// is replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Length of a UTF-8 text in UTF-16 code units (characters beyond the Basic
// Multilingual Plane count two), the unit in which text limits are stated.
size_t utf16Length(std::string_view text);

// The longest prefix of a UTF-8 text that fits in maxBytes without splitting a character.
size_t utf8PrefixLength(std::string_view text, size_t maxBytes);

}  // namespace qm::protocol
