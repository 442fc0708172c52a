#pragma once
// Frames: a 12-byte little-endian header (family, type, flags, length, seq) and a body.
// One WebSocket message holds one or more whole frames.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "proto_v2/message.h"

namespace qm::proto_v2 {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxBody = 65524;         // so a frame is at most 65536 bytes
inline constexpr uint16_t kAllowedFlags = 0x005F;   // bit 5 and bits 7 to 15 are reserved

// Header flag bits.
inline constexpr uint16_t kFlagAckNow = 0x0001;       // the sender asks for an immediate ack
inline constexpr uint16_t kFlagPriority = 0x0002;     // the message's priority flag
inline constexpr uint16_t kFlagUnsequenced = 0x0004;  // the message's unsequenced flag

struct Header {
  uint8_t family = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t length = 0;
  uint32_t seq = 0;

  // Under 12 bytes: truncated; a reserved flag: reservedFlags (tested before the length);
  // a length above 65524: frameTooLarge. Family and type are not checked here.
  static Header decode(ByteView bytes);
  // Into the first 12 bytes; a shorter buffer throws bufferTooSmall.
  void encode(std::span<uint8_t> buffer) const;

  bool operator==(const Header&) const = default;
};

// A header and a view of exactly length bytes of the received message (not a copy).
struct Frame {
  Header header;
  ByteView body;
};

// The frames of one WebSocket message, handed out lazily: a fault in a later frame is
// raised only when that frame is reached, after the earlier ones were handed out.
class Frames {
 public:
  explicit Frames(ByteView message) : rest_(message), empty_(message.empty()) {}

  // The next frame, or nothing after the last. An empty message throws truncated.
  std::optional<Frame> next();

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Frame;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Frames* owner) : owner_(owner) { ++*this; }
    const Frame& operator*() const { return *current_; }
    const Frame* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    Frames* owner_ = nullptr;
    std::optional<Frame> current_;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  ByteView rest_;
  bool empty_;
};

inline Frames frames(ByteView message) { return Frames(message); }

// The message of a frame: dispatched on the family, then the type; an unknown family or
// type throws unknownType (family, type). Bytes after the body's last field are ignored.
MessagePtr parseFrame(const Frame& frame);

// One frame into buffer: the body from byte 12, then the header (flags from the message's
// priority and unsequenced flags plus extraFlags). Returns 12 + the body length.
size_t encodeFrameInto(const Message& m, uint32_t seq, std::span<uint8_t> buffer, uint16_t extraFlags = 0);
// One frame in a buffer of exactly bodyLength + 12 bytes.
Bytes encodeFrame(const Message& m, uint32_t seq, uint16_t extraFlags = 0);

}  // namespace qm::proto_v2
