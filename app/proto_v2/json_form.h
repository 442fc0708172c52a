#pragma once
// Pieces of the messages' JSON form: bytes as lowercase hex, strings as text, enumeration
// members by name. Reading a JSON form throws std::invalid_argument naming what is wrong.

#include <stdexcept>
#include <string>
#include <vector>

#include "proto_v2/message.h"

namespace qm::proto_v2::json_form {

std::string hex(ByteView bytes);
Bytes bytesFromHex(std::string_view hex);

// A field that must be there.
const Json& field(const Json& j, const char* name);
// An optional field: null or missing counts as absent.
inline bool has(const Json& j, const char* name) { return j.contains(name) && !j.at(name).is_null(); }

inline Json str(const ProtoStr& s) { return Json(s.raw()); }
ProtoStr strFrom(const Json& j);
Bytes bytesFrom(const Json& j);
uint64_t unsignedFrom(const Json& j);
int64_t signedFrom(const Json& j);
bool boolFrom(const Json& j);
double doubleFrom(const Json& j);

template <WireEnum E>
E enumFrom(const Json& j) {
  if (j.is_string()) {
    if (auto e = enumFromName<E>(j.get<std::string>())) return *e;
  }
  throw std::invalid_argument(std::string("not a ") + EnumInfo<E>::name + " member: " + j.dump());
}

// The JSON form of a record or list item.
template <class T>
Json listJson(const std::vector<T>& items, Json (*item)(const T&)) {
  Json a = Json::array();
  for (const T& it : items) a.push_back(item(it));
  return a;
}

template <class T, class ItemFrom>
std::vector<T> listFrom(const Json& j, ItemFrom&& item) {
  if (!j.is_array()) throw std::invalid_argument("not a list: " + j.dump());
  std::vector<T> out;
  for (const auto& e : j) out.push_back(item(e));
  return out;
}

}  // namespace qm::proto_v2::json_form
