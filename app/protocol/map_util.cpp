#include "protocol/map_util.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qm::protocol {

[[noreturn]] void throwMissingField(std::string_view key) {
  throw FormatError("missing field \"" + std::string(key) + "\"");
}

namespace {

[[noreturn]] void refuse(const char* expected, const Value& v) {
  throw FormatError(std::string("expected ") + expected + ", got " + v.kindName() + ": " + v.toString());
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign; one too large for 64 bits keeps its low
// 64 bits, as the integers of the map form have no wider type.
std::optional<int64_t> parseInt(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t acc = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    acc = acc * 10 + static_cast<uint64_t>(c - '0');
  }
  if (negative) acc = ~acc + 1;
  return static_cast<int64_t>(acc);
}

std::optional<double> parseDouble(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

const Value* present(const FieldMap& m, std::string_view key) {
  const Value* v = m.find(key);
  return v && !v->isNull() ? v : nullptr;
}

}  // namespace

int64_t toInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Double: {
      const double d = v.asDouble();
      if (!std::isfinite(d)) throw std::invalid_argument("cannot convert " + formatDouble(d) + " to an integer");
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Value::Kind::Bool: return v.asBool() ? 1 : 0;
    case Value::Kind::String:
      if (auto n = parseInt(v.asString())) return *n;
      break;
    default: break;
  }
  refuse("integer", v);
}

double toDouble(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return static_cast<double>(v.asInt());
    case Value::Kind::Double: return v.asDouble();
    case Value::Kind::String:
      if (auto d = parseDouble(v.asString())) return *d;
      break;
    default: break;
  }
  refuse("number", v);
}

bool toBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.asBool();
    case Value::Kind::Int: return v.asInt() != 0;
    case Value::Kind::Double: return v.asDouble() != 0.0;
    default: break;
  }
  refuse("bool", v);
}

std::string toStr(const Value& v) {
  if (v.kind() == Value::Kind::String) return v.asString();
  refuse("string", v);
}

std::vector<uint8_t> toBlob(const Value& v) {
  if (v.kind() == Value::Kind::Bytes) return v.asBytes();
  if (v.kind() == Value::Kind::List) {
    std::vector<uint8_t> out;
    out.reserve(v.asList().size());
    for (const Value& e : v.asList()) {
      if (e.kind() != Value::Kind::Int)
        throw std::invalid_argument(std::string("byte list element is ") + e.kindName() + ", not an integer");
      out.push_back(static_cast<uint8_t>(e.asInt()));
    }
    return out;
  }
  throw FormatError(std::string("expected byte list, got ") + v.kindName());
}

int64_t mInt(const FieldMap& m, std::string_view key) { return toInt(mReq(m, key)); }
int64_t mInt(const FieldMap& m, std::string_view key, int64_t def) {
  const Value* v = present(m, key);
  return v ? toInt(*v) : def;
}
double mDouble(const FieldMap& m, std::string_view key) { return toDouble(mReq(m, key)); }
double mDouble(const FieldMap& m, std::string_view key, double def) {
  const Value* v = present(m, key);
  return v ? toDouble(*v) : def;
}
bool mBool(const FieldMap& m, std::string_view key) { return toBool(mReq(m, key)); }
bool mBool(const FieldMap& m, std::string_view key, bool def) {
  const Value* v = present(m, key);
  return v ? toBool(*v) : def;
}
std::string mStr(const FieldMap& m, std::string_view key) { return toStr(mReq(m, key)); }
std::string mStr(const FieldMap& m, std::string_view key, std::string_view def) {
  const Value* v = present(m, key);
  return v ? toStr(*v) : std::string(def);
}
std::optional<std::string> mStrOrNull(const FieldMap& m, std::string_view key) {
  const Value* v = present(m, key);
  if (!v) return std::nullopt;
  return toStr(*v);
}
std::vector<uint8_t> mBlob(const FieldMap& m, std::string_view key) { return toBlob(mReq(m, key)); }
std::optional<std::vector<uint8_t>> mBlobOrNull(const FieldMap& m, std::string_view key) {
  const Value* v = present(m, key);
  if (!v) return std::nullopt;
  return toBlob(*v);
}

const ValueList* mList(const FieldMap& m, std::string_view key, bool hasDefault) {
  const Value* v = present(m, key);
  if (!v) {
    if (hasDefault) return nullptr;
    throwMissingField(key);
  }
  if (v->kind() != Value::Kind::List) {
    throw FormatError("expected list for \"" + std::string(key) + "\", got " + v->kindName());
  }
  return &v->asList();
}

const FieldMap& mMap(const Value& v) {
  if (v.kind() != Value::Kind::Map) throw FormatError(std::string("expected map, got ") + v.kindName());
  return v.asMap();
}

const Value& mReq(const FieldMap& m, std::string_view key) {
  const Value* v = present(m, key);
  if (!v) throwMissingField(key);
  return *v;
}

const Value* mOpt(const FieldMap& m, std::string_view key) { return present(m, key); }

}  // namespace qm::protocol
