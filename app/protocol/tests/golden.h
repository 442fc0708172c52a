#pragma once
// Reading the golden frame files (testdata/protocol/*_frames.tsv) and relating their
// JSON map forms to the codec's.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/messages.h"

namespace qm::protocol::testing {

struct GoldenVector {
  std::string where;  // file:line
  std::string name;
  nlohmann::json fields;
  Bytes frame;
};

// The vectors of one file; empty when the file does not exist.
std::vector<GoldenVector> loadGoldenVectors(const std::string& path);
std::string goldenPath(const std::string& file);

Bytes fromHex(std::string_view hex);
std::string toHex(ByteView bytes);

// The message type a vector names: registry name or class name.
std::optional<MessageType> vectorType(const std::string& name);

// JSON to the map form. Texts become byte arrays where the hint (the map form of the
// decoded message) holds bytes, since the files write blobs as hex.
Value jsonToValue(const nlohmann::json& j, const Value* hint);
FieldMap jsonToMap(const nlohmann::json& j, const FieldMap* hint);

// Map forms equal up to single-precision rounding of numbers; *why names the first
// difference.
bool sameMapForm(const Value& a, const Value& b, std::string* why);

}  // namespace qm::protocol::testing
