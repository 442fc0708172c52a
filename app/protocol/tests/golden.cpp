#include "golden.h"

#include <cmath>
#include <fstream>

namespace qm::protocol::testing {

std::string goldenPath(const std::string& file) { return std::string(QM_TESTDATA_DIR) + "/protocol/" + file; }

std::vector<GoldenVector> loadGoldenVectors(const std::string& path) {
  std::vector<GoldenVector> out;
  std::ifstream in(path);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t t1 = line.find('\t'), t2 = line.rfind('\t');
    GoldenVector v;
    v.where = path.substr(path.rfind('/') + 1) + ":" + std::to_string(lineNo);
    if (t1 == std::string::npos || t1 == t2) {
      v.name = "<malformed line>";
      out.push_back(v);
      continue;
    }
    v.name = line.substr(0, t1);
    v.fields = nlohmann::json::parse(line.substr(t1 + 1, t2 - t1 - 1), nullptr, false);
    v.frame = fromHex(line.substr(t2 + 1));
    out.push_back(std::move(v));
  }
  return out;
}

Bytes fromHex(std::string_view hex) {
  Bytes out;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string toHex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<MessageType> vectorType(const std::string& name) {
  if (name == "ProtocolVersionMsg") return MessageType::ProtocolVersion;
  return messageTypeFromName(name);
}

Value jsonToValue(const nlohmann::json& j, const Value* hint) {
  const bool wantBytes = hint && hint->kind() == Value::Kind::Bytes;
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value(static_cast<int64_t>(j.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string:
      if (wantBytes) return Value(fromHex(j.get<std::string>()));
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      ValueList list;
      const ValueList* hints = hint && hint->kind() == Value::Kind::List ? &hint->asList() : nullptr;
      for (size_t i = 0; i < j.size(); ++i) {
        const Value* h = hints && !hints->empty() ? &(*hints)[std::min(i, hints->size() - 1)] : nullptr;
        list.push_back(jsonToValue(j[i], h));
      }
      return Value(std::move(list));
    }
    case nlohmann::json::value_t::object:
      return Value(jsonToMap(j, hint && hint->kind() == Value::Kind::Map ? &hint->asMap() : nullptr));
    default: return Value();
  }
}

FieldMap jsonToMap(const nlohmann::json& j, const FieldMap* hint) {
  FieldMap m;
  for (const auto& [key, value] : j.items()) m.set(key, jsonToValue(value, hint ? hint->find(key) : nullptr));
  return m;
}

bool sameMapForm(const Value& a, const Value& b, std::string* why) {
  const auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (a.isNumber() && b.isNumber()) {
    const double x = a.kind() == Value::Kind::Int ? static_cast<double>(a.asInt()) : a.asDouble();
    const double y = b.kind() == Value::Kind::Int ? static_cast<double>(b.asInt()) : b.asDouble();
    if (x == y || std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(x))) return true;
    return fail(a.toString() + " != " + b.toString());
  }
  if (a.kind() == Value::Kind::Map && b.kind() == Value::Kind::Map) {
    const FieldMap &ma = a.asMap(), &mb = b.asMap();
    if (ma.size() != mb.size()) return fail("keys differ: " + ma.toString() + " vs " + mb.toString());
    for (size_t i = 0; i < ma.size(); ++i) {
      const Value* other = mb.find(ma.keyAt(i));
      if (!other) return fail("missing key " + ma.keyAt(i));
      if (!sameMapForm(ma.valueAt(i), *other, why)) {
        if (why) *why = ma.keyAt(i) + ": " + *why;
        return false;
      }
    }
    return true;
  }
  if (a.kind() == Value::Kind::List && b.kind() == Value::Kind::List) {
    if (a.asList().size() != b.asList().size()) return fail("list lengths differ");
    for (size_t i = 0; i < a.asList().size(); ++i)
      if (!sameMapForm(a.asList()[i], b.asList()[i], why)) return false;
    return true;
  }
  return a == b ? true : fail(a.toString() + " != " + b.toString());
}

}  // namespace qm::protocol::testing
