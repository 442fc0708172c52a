#include "protocol/base.h"

#include <functional>

namespace qm::protocol {

std::string ProtocolValue::toString() const {
  const FieldMap m = toMap();
  std::string out = typeName();
  out += "(";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) out += ", ";
    out += m.keyAt(i);
    out += ": ";
    out += m.valueAt(i).toString();
  }
  return out + ")";
}

Frame ProtocolMessage::encode(std::string* error) const {
  WireWriter w;
  w.beginFrame(messageTypeId(type()));
  writePayload(w);
  if (const char* field = w.cutTextField()) {
    if (error) *error = std::string("text field ") + field + " exceeds 65535 bytes";
    return {};
  }
  return w.takeFrame();
}

namespace {
std::string decodeExceptionText(uint8_t id, const std::string& error) {
  const auto type = messageTypeFromId(id);
  const std::string name = type ? std::string(messageTypeName(*type)) : std::to_string(id);
  return "PayloadDecodeException(" + name + "): " + error;
}
}  // namespace

PayloadDecodeException::PayloadDecodeException(uint8_t id, std::string error)
    : id_(id), error_(std::move(error)), text_(decodeExceptionText(id_, error_)) {}

void hashMix(size_t& h, double v) { hashMix(h, std::hash<double>{}(v)); }
void hashMix(size_t& h, const std::string& v) { hashMix(h, std::hash<std::string>{}(v)); }
void hashMix(size_t& h, const std::vector<uint8_t>& v) {
  hashMix(h, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size())));
}
void hashMix(size_t& h, const std::vector<float>& v) {
  hashMix(h, v.size());
  for (float x : v) hashMix(h, static_cast<double>(x));
}
void hashMix(size_t& h, const std::vector<uint32_t>& v) {
  hashMix(h, v.size());
  for (uint32_t x : v) hashMix(h, static_cast<size_t>(x));
}
void hashMix(size_t& h, const std::vector<bool>& v) { hashMix(h, std::hash<std::vector<bool>>{}(v)); }
void hashMix(size_t& h, const std::vector<std::string>& v) {
  hashMix(h, v.size());
  for (const auto& x : v) hashMix(h, x);
}

Value toListValue(const std::vector<float>& v) {
  ValueList out;
  out.reserve(v.size());
  for (float x : v) out.emplace_back(static_cast<double>(x));
  return out;
}
Value toListValue(const std::vector<uint32_t>& v) {
  ValueList out;
  out.reserve(v.size());
  for (uint32_t x : v) out.emplace_back(x);
  return out;
}
Value toListValue(const std::vector<bool>& v) {
  ValueList out;
  out.reserve(v.size());
  for (bool x : v) out.emplace_back(x);
  return out;
}
Value toListValue(const std::vector<std::string>& v) {
  ValueList out;
  out.reserve(v.size());
  for (const auto& x : v) out.emplace_back(x);
  return out;
}

}  // namespace qm::protocol
