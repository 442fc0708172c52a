#pragma once
// What every server message has in common: its registry descriptor, its body writer and
// size, and its JSON form. The classes themselves are generated from messages_v2.table.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto_v2/proto_error.h"
#include "proto_v2/reader.h"
#include "proto_v2/writer.h"

namespace qm::proto_v2 {

using Json = nlohmann::ordered_json;

enum class MsgDir : uint8_t { c2s, s2c, both };
enum class MsgKind : uint8_t { req, rsp, evt, none };
// What a reconnection that the server did not resume does with a message still waiting:
// resend transmits it again, the others are failed ("connection_lost").
enum class MsgReplay : uint8_t { none, drop, resend, state };

const char* toString(MsgDir v);
const char* toString(MsgKind v);
const char* toString(MsgReplay v);

// The constant descriptor of one message class.
struct MsgMeta {
  const char* name;  // "family.message", e.g. "sys.hello"
  uint8_t family;    // header byte 0, and the connection's channel
  uint8_t type;      // header byte 1, from 1 without gaps in every family
  MsgDir dir;
  MsgKind kind;
  bool priority;     // header flag bit 1: sent even when the channel's window is full
  bool unsequenced;  // header flag bit 2: sequence number 0, never acknowledged
  MsgReplay replay;
};

inline constexpr size_t kRegistrySize = 311;
inline constexpr int kChannelCount = 13;  // highest family number + 1

// All descriptors, ordered by family and then by type.
std::span<const MsgMeta> registry();
// The name of a family ("sys" ... "doc"), or null for a number without family.
const char* familyName(unsigned family);
// Whether frames on a channel are numbered and acknowledged: families other than sys,
// audio, conv, game and doc that have at least one message without the unsequenced flag.
bool isSequencedChannel(unsigned channel);

class Message {
 public:
  virtual ~Message() = default;
  virtual const MsgMeta& info() const = 0;
  // The exact number of bytes write produces.
  virtual size_t bodyLength() const = 0;
  virtual void write(Writer& w) const = 0;
  // Field names in layout order; enumerations by member name; str as text; blob, fixed
  // and rest as lowercase hex; absent optional fields left out.
  virtual Json toJson() const = 0;
  // Same class and equal fields.
  virtual bool equals(const Message& other) const = 0;
};

inline bool operator==(const Message& a, const Message& b) { return a.equals(b); }

// Float fields compare as the values they carry: a NaN read from the wire equals itself, so
// a decoded message equals its own re-reading.
inline bool sameNumber(double a, double b) { return a == b || (a != a && b != b); }

using MessagePtr = std::shared_ptr<const Message>;

// The wire enumerations: every member carries its wire value, the enum's underlying value.
template <class E>
struct EnumInfo;  // name and members (wire value, member name) in wire order; generated

template <class E>
concept WireEnum = requires { EnumInfo<E>::name; EnumInfo<E>::members; };

template <WireEnum E>
std::optional<E> enumFromWire(uint8_t b) {
  for (const auto& m : EnumInfo<E>::members) {
    if (m.first == b) return static_cast<E>(b);
  }
  return std::nullopt;
}

template <WireEnum E>
std::optional<E> enumFromName(std::string_view name) {
  for (const auto& m : EnumInfo<E>::members) {
    if (name == m.second) return static_cast<E>(m.first);
  }
  return std::nullopt;
}

template <WireEnum E>
const char* memberName(E v) {
  for (const auto& m : EnumInfo<E>::members) {
    if (m.first == static_cast<uint8_t>(v)) return m.second;
  }
  return "?";
}

// The text form "Role.speaker".
template <WireEnum E>
std::string toString(E v) {
  return std::string(EnumInfo<E>::name) + "." + memberName(v);
}

// One byte; a byte that is no member's wire value throws badEnum (name, byte).
template <WireEnum E>
E readEnum(Reader& r) {
  const uint8_t b = r.u8();
  if (auto e = enumFromWire<E>(b)) return *e;
  throw ProtoException(ProtoErrorKind::badEnum, {std::string(EnumInfo<E>::name), uint64_t{b}});
}

template <WireEnum E>
void writeEnum(Writer& w, E v) {
  w.u8(static_cast<uint8_t>(v));
}

}  // namespace qm::proto_v2
