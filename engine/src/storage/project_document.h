#pragma once
// The two mappings between a ProjectSnapshot and its JSON document, and the small codecs
// the document needs.

#include "storage/project_snapshot.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace daw {

// The document for `snapshot`, "formatVersion" 2 or 3. Raises the JSON library's errors.
nlohmann::json buildProjectDocument(const ProjectSnapshot& snapshot);

// Fills `snapshot` (made by defaultSessionSettings, formatVersion set) from a document whose
// root is an object. Raises the JSON library's type errors for ill-kinded members.
void readProjectDocument(const nlohmann::json& document, ProjectSnapshot& snapshot);

// The JSON form of a track's generator settings, and its lenient reader (never fails).
nlohmann::json ambientGeneratorToJson(const AmbientGeneratorSettings& settings);
AmbientGeneratorSettings ambientGeneratorFromJson(const nlohmann::json& value);

std::shared_ptr<const GeneratorProvenance> readGeneratorProvenance(const nlohmann::json& value);
nlohmann::json writeGeneratorProvenance(const GeneratorProvenance& provenance);

std::string base64Encode(std::string_view bytes);
std::string base64Decode(std::string_view text);

void readStringIfPresent(const nlohmann::json& object, const char* key, std::string& target);
bool hasNonEmptyArray(const nlohmann::json& object, const char* key);

// The document as the engine writes its JSON files: two-space indentation, members in byte
// order, UTF-8 unescaped, no final line break.
std::string dumpDocument(const nlohmann::json& document);

}  // namespace daw
