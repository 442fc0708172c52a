#pragma once
// The map form of messages and records: text keys to plain values (null, booleans,
// 64-bit integers, doubles, texts, byte arrays, lists and nested maps). Commands issued
// by the UI and kept in the undo history carry their fields in this form.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qm::protocol {

class Value;
using ValueList = std::vector<Value>;

// Keys in insertion order (the text form shows them that way); equality and hash
// ignore the order, as two commands with the same fields are the same command.
class FieldMap {
 public:
  FieldMap() = default;
  FieldMap(std::initializer_list<std::pair<std::string_view, Value>> entries);

  // The value for key, or null when the key is absent.
  const Value* find(std::string_view key) const;
  // Replaces the value of an existing key, otherwise appends the key.
  void set(std::string_view key, Value value);
  // Appends without looking for the key; for builders whose keys are known to differ.
  void append(std::string_view key, Value value);
  void reserve(size_t n);

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::string& keyAt(size_t i) const { return keys_[i]; }
  const Value& valueAt(size_t i) const;

  bool operator==(const FieldMap& other) const;
  size_t hash() const;
  std::string toString() const;

 private:
  std::vector<std::string> keys_;
  std::vector<Value> values_;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Bytes, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(std::vector<uint8_t> v) : v_(std::move(v)) {}
  Value(ValueList v) : v_(std::move(v)) {}
  Value(FieldMap v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Double; }

  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const std::vector<uint8_t>& asBytes() const { return std::get<std::vector<uint8_t>>(v_); }
  const ValueList& asList() const { return std::get<ValueList>(v_); }
  const FieldMap& asMap() const { return std::get<FieldMap>(v_); }

  // The kind as error texts name it: "null", "bool", "int", "double", "String",
  // "bytes", "List", "Map".
  const char* kindName() const;
  // Text form: numbers and texts as they are, lists as "[a, b]" ("[n items]" above 16
  // items), maps as "{k: v}".
  std::string toString() const;

  // Numbers compare by value, so 1 equals 1.0; byte arrays equal lists of the same ints.
  bool operator==(const Value& other) const;
  size_t hash() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, ValueList,
               FieldMap>
      v_;
};

inline const Value& FieldMap::valueAt(size_t i) const { return values_[i]; }

// Shortest text that reads back as the same double, always with a '.' or exponent ("1.0").
std::string formatDouble(double v);

}  // namespace qm::protocol
