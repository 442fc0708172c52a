#pragma once
// Reading messages and records from their map form. The readers convert loosely (an
// integer field takes 3, 3.7, "3" and true) and fail with a FormatError that names the
// missing or ill-typed key; callers report those as "invalid payload". Other errors
// (a non-finite number for an integer, a non-integer inside a byte list) are thrown as
// std::invalid_argument and reported as "failed".

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/value.h"

namespace qm::protocol {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int64_t toInt(const Value& v);
double toDouble(const Value& v);
bool toBool(const Value& v);
std::string toStr(const Value& v);
std::vector<uint8_t> toBlob(const Value& v);

int64_t mInt(const FieldMap& m, std::string_view key);
int64_t mInt(const FieldMap& m, std::string_view key, int64_t def);
double mDouble(const FieldMap& m, std::string_view key);
double mDouble(const FieldMap& m, std::string_view key, double def);
bool mBool(const FieldMap& m, std::string_view key);
bool mBool(const FieldMap& m, std::string_view key, bool def);
std::string mStr(const FieldMap& m, std::string_view key);
std::string mStr(const FieldMap& m, std::string_view key, std::string_view def);
std::optional<std::string> mStrOrNull(const FieldMap& m, std::string_view key);
std::vector<uint8_t> mBlob(const FieldMap& m, std::string_view key);
std::optional<std::vector<uint8_t>> mBlobOrNull(const FieldMap& m, std::string_view key);
// The list under key. Absent or null: nullptr when hasDefault, else "missing field".
// Anything but a list: "expected list for".
const ValueList* mList(const FieldMap& m, std::string_view key, bool hasDefault);
// A nested record's map; anything else is refused with "expected map, got ".
const FieldMap& mMap(const Value& v);
// The value when present and not null, else the "missing field" error.
const Value& mReq(const FieldMap& m, std::string_view key);
// The value when present and not null, else nullptr.
const Value* mOpt(const FieldMap& m, std::string_view key);

[[noreturn]] void throwMissingField(std::string_view key);

}  // namespace qm::protocol
