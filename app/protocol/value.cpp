#include "protocol/value.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace qm::protocol {

FieldMap::FieldMap(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  reserve(entries.size());
  for (const auto& [k, v] : entries) set(k, v);
}

const Value* FieldMap::find(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return &values_[i];
  return nullptr;
}

void FieldMap::set(std::string_view key, Value value) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      values_[i] = std::move(value);
      return;
    }
  }
  keys_.emplace_back(key);
  values_.push_back(std::move(value));
}

void FieldMap::append(std::string_view key, Value value) {
  keys_.emplace_back(key);
  values_.push_back(std::move(value));
}

void FieldMap::reserve(size_t n) {
  keys_.reserve(n);
  values_.reserve(n);
}

bool FieldMap::operator==(const FieldMap& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Value* v = other.find(keys_[i]);
    if (!v || !(*v == values_[i])) return false;
  }
  return true;
}

size_t FieldMap::hash() const {
  size_t h = 0x9e3779b9u * (size() + 1);
  for (size_t i = 0; i < keys_.size(); ++i) {
    // Summing entry hashes keeps the result independent of key order.
    h += std::hash<std::string>{}(keys_[i]) * 31 + values_[i].hash();
  }
  return h;
}

std::string FieldMap::toString() const {
  std::string out = "{";
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i) out += ", ";
    out += keys_[i];
    out += ": ";
    out += values_[i].toString();
  }
  out += "}";
  return out;
}

const char* Value::kindName() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Double: return "double";
    case Kind::String: return "String";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "List";
    case Kind::Map: return "Map";
  }
  return "?";
}

std::string formatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

namespace {
template <class List, class F>
std::string listText(const List& items, F&& text) {
  std::string out = "[";
  if (items.size() > 16) {
    // Appended bit by bit: GCC 12 at -O3 misreads the one-line concatenation (-Wrestrict).
    out += std::to_string(items.size());
    out += " items]";
    return out;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text(items[i]);
  }
  return out + "]";
}
}  // namespace

std::string Value::toString() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return asBool() ? "true" : "false";
    case Kind::Int: return std::to_string(asInt());
    case Kind::Double: return formatDouble(asDouble());
    case Kind::String: return asString();
    case Kind::Bytes: return listText(asBytes(), [](uint8_t b) { return std::to_string(b); });
    case Kind::List: return listText(asList(), [](const Value& v) { return v.toString(); });
    case Kind::Map: return asMap().toString();
  }
  return {};
}

namespace {
bool numbersEqual(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Int && b.kind() == Value::Kind::Int) return a.asInt() == b.asInt();
  const double x = a.kind() == Value::Kind::Int ? static_cast<double>(a.asInt()) : a.asDouble();
  const double y = b.kind() == Value::Kind::Int ? static_cast<double>(b.asInt()) : b.asDouble();
  return x == y;
}

bool bytesEqualList(const std::vector<uint8_t>& bytes, const ValueList& list) {
  if (bytes.size() != list.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!(list[i] == Value(bytes[i]))) return false;
  return true;
}
}  // namespace

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) return numbersEqual(*this, other);
  if (kind() == Kind::Bytes && other.kind() == Kind::List) return bytesEqualList(asBytes(), other.asList());
  if (kind() == Kind::List && other.kind() == Kind::Bytes) return bytesEqualList(other.asBytes(), asList());
  return v_ == other.v_;
}

size_t Value::hash() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Bool: return asBool() ? 1231 : 1237;
    case Kind::Int: return std::hash<double>{}(static_cast<double>(asInt()));
    case Kind::Double: return std::hash<double>{}(asDouble());
    case Kind::String: return std::hash<std::string>{}(asString());
    case Kind::Bytes: {
      size_t h = 17;
      for (uint8_t b : asBytes()) h = h * 31 + std::hash<double>{}(b);
      return h;
    }
    case Kind::List: {
      size_t h = 17;
      for (const Value& v : asList()) h = h * 31 + v.hash();
      return h;
    }
    case Kind::Map: return asMap().hash();
  }
  return 0;
}

}  // namespace qm::protocol
