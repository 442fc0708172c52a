#include "proto_v2/message.h"

#include "proto_v2/json_form.h"

namespace qm::proto_v2 {

const char* toString(MsgDir v) {
  switch (v) {
    case MsgDir::c2s: return "c2s";
    case MsgDir::s2c: return "s2c";
    case MsgDir::both: return "both";
  }
  return "?";
}

const char* toString(MsgKind v) {
  switch (v) {
    case MsgKind::req: return "req";
    case MsgKind::rsp: return "rsp";
    case MsgKind::evt: return "evt";
    case MsgKind::none: return "none";
  }
  return "?";
}

const char* toString(MsgReplay v) {
  switch (v) {
    case MsgReplay::none: return "none";
    case MsgReplay::drop: return "drop";
    case MsgReplay::resend: return "resend";
    case MsgReplay::state: return "state";
  }
  return "?";
}

const char* familyName(unsigned family) {
  static const char* const names[kChannelCount] = {"sys", "ctl", "sig", "audio", "live", "safety", "toy",
                                                   "admin", "fx", "stat", "conv", "game", "doc"};
  return family < kChannelCount ? names[family] : nullptr;
}

bool isSequencedChannel(unsigned channel) {
  // sys carries the connection's own traffic; audio, conv, game and doc are never numbered.
  if (channel >= kChannelCount || channel == 0 || channel == 3 || channel >= 10) return false;
  for (const MsgMeta& m : registry()) {
    if (m.family == channel && !m.unsequenced) return true;
  }
  return false;
}

namespace json_form {

std::string hex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes bytesFromHex(std::string_view hex) {
  const auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hexadecimal: " + std::string(hex));
  };
  if (hex.size() % 2) throw std::invalid_argument("odd number of hex digits: " + std::string(hex));
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

const Json& field(const Json& j, const char* name) {
  if (!j.is_object() || !j.contains(name)) throw std::invalid_argument(std::string("missing field ") + name);
  return j.at(name);
}

ProtoStr strFrom(const Json& j) {
  if (!j.is_string()) throw std::invalid_argument("not a string: " + j.dump());
  return ProtoStr::of(j.get<std::string>());
}

Bytes bytesFrom(const Json& j) {
  if (!j.is_string()) throw std::invalid_argument("not a hex string: " + j.dump());
  return bytesFromHex(j.get<std::string>());
}

uint64_t unsignedFrom(const Json& j) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0)) {
    throw std::invalid_argument("not an unsigned number: " + j.dump());
  }
  return j.get<uint64_t>();
}

int64_t signedFrom(const Json& j) {
  if (!j.is_number_integer()) throw std::invalid_argument("not a number: " + j.dump());
  return j.get<int64_t>();
}

bool boolFrom(const Json& j) {
  if (!j.is_boolean()) throw std::invalid_argument("not a bool: " + j.dump());
  return j.get<bool>();
}

double doubleFrom(const Json& j) {
  if (!j.is_number()) throw std::invalid_argument("not a number: " + j.dump());
  return j.get<double>();
}

}  // namespace json_form
}  // namespace qm::proto_v2
