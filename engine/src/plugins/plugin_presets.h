#pragma once

// User presets of a plug-in: one file "<name>.bin" per preset in
// <engine data folder>/presets/<name key>-<id key>, holding the bytes the caller saved.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace daw {

class PluginPresets {
public:
    static std::filesystem::path folder(const std::string& firstKey, const std::string& secondKey);
    // Sorted names of the ".bin" files; empty when the folder does not exist. Throws
    // std::filesystem::filesystem_error when the folder cannot be read.
    static std::vector<std::string> list(const std::string& firstKey, const std::string& secondKey);
    static bool load(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                     std::vector<std::uint8_t>& bytes, std::string& error);
    static bool save(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                     const std::vector<std::uint8_t>& bytes, std::string& error);
    static bool remove(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                       std::string& error);

    // A preset name is valid when it is not empty, holds no control character and none of
    // < > : " / \ | ? *, and does not end with a full stop or a space.
    static bool validName(const std::string& name);
    // Keeps A-Z a-z 0-9 - _, turns every other byte into '_'; "plugin" when empty.
    static std::string sanitizeKey(const std::string& key);
};

}  // namespace daw
