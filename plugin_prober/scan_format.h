#pragma once
// What the scan worker and the engine's scan client share: the found-class record, the block
// list of module paths, the hex fields of record and cache lines and the problem-line text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace daw::scan {

// One audio processor class found in a module; four UTF-8 texts. `category` is the class's
// sub-categories joined with "|".
struct PluginDescriptor {
    std::string path;
    std::string name;
    std::string vendor;
    std::string category;
    bool operator==(const PluginDescriptor&) const = default;
};

// A module path as the block list compares it: trailing slashes and backslashes removed while
// the text is longer than one character.
std::string normaliseBlockPath(std::string_view path);

// Replaces the process-wide block list with the normalised, non-empty values, each kept once in
// the order first given.
void setPluginBlockList(const std::vector<std::string>& paths);
// True when the normalised path equals an entry byte for byte (letter case counts).
bool isPluginBlocked(std::string_view path);
// A copy of the block list, in order.
std::vector<std::string> pluginBlockList();

// Every byte as two upper-case hex digits, high four bits first.
std::string encodeHexField(std::string_view bytes);
// Even length and only 0-9, A-F, a-f; the empty text is valid and gives no bytes.
bool decodeHexField(std::string_view hex, std::string& bytes);

// Four hex fields, the first three each ended by a TAB, the last running to the end without a
// TAB. False (and `out` unspecified) for anything else.
bool splitRecordFields(std::string_view text, PluginDescriptor& out);
// The four hex fields joined by TABs, without a line end.
std::string joinRecordFields(const PluginDescriptor& descriptor);

// "Problem plug-in: <path> | <reason>" and LF.
std::string formatProblemLine(std::string_view path, std::string_view reason);

}  // namespace daw::scan
