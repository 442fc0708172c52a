#pragma once
// The base of every engine message and of every record nested in a payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/message_type.h"
#include "protocol/value.h"
#include "protocol/wire.h"

namespace qm::protocol {

class ProtocolValue {
 public:
  virtual ~ProtocolValue() = default;

  // The class name ("C2S_SetTrackGain", "ProtocolVersionMsg", "TrackInfoDto").
  virtual const char* typeName() const = 0;
  // Map form, keys in wire order.
  virtual FieldMap toMap() const = 0;
  // Same concrete type and equal fields.
  virtual bool equals(const ProtocolValue& other) const = 0;
  virtual size_t hash() const = 0;

  // "Name(key: value, ...)"; lists of more than 16 items show as "[n items]".
  std::string toString() const;
};

inline bool operator==(const ProtocolValue& a, const ProtocolValue& b) { return a.equals(b); }

class ProtocolMessage : public ProtocolValue {
 public:
  virtual MessageType type() const = 0;
  virtual void writePayload(WireWriter& w) const = 0;

  // One complete frame. Empty when the message cannot be sent whole: a text field of
  // more than 65535 UTF-8 bytes would arrive cut, so the message is refused and *error
  // (when given) says "text field <name> exceeds 65535 bytes".
  Frame encode(std::string* error = nullptr) const;
};

// Messages are immutable values, shared freely once built.
using MessagePtr = std::shared_ptr<const ProtocolMessage>;

// A decoder failed by something other than a refused payload.
class PayloadDecodeException : public std::exception {
 public:
  PayloadDecodeException(uint8_t id, std::string error);
  uint8_t id() const { return id_; }
  const std::string& error() const { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  uint8_t id_;
  std::string error_;
  std::string text_;
};

// Hash mixing for the generated classes.
inline void hashMix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
void hashMix(size_t& h, double v);
void hashMix(size_t& h, const std::string& v);
void hashMix(size_t& h, const std::vector<uint8_t>& v);
void hashMix(size_t& h, const std::vector<float>& v);
void hashMix(size_t& h, const std::vector<uint32_t>& v);
void hashMix(size_t& h, const std::vector<bool>& v);
void hashMix(size_t& h, const std::vector<std::string>& v);

// Map-form helpers for list fields.
Value toListValue(const std::vector<float>& v);
Value toListValue(const std::vector<uint32_t>& v);
Value toListValue(const std::vector<bool>& v);
Value toListValue(const std::vector<std::string>& v);

}  // namespace qm::protocol
