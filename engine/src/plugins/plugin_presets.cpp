#include "plugins/plugin_presets.h"

#include "base/data_paths.h"
#include "base/durable_write.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace daw {

namespace fs = std::filesystem;

namespace {
constexpr const char* kInvalidName = "Invalid preset name";
}

bool PluginPresets::validName(const std::string& name) {
    if (name.empty()) return false;
    for (const char ch : name) {
        if (static_cast<unsigned char>(ch) < 0x20) return false;
        if (std::strchr("<>:\"/\\|?*", ch) != nullptr) return false;
    }
    return name.back() != '.' && name.back() != ' ';
}

std::string PluginPresets::sanitizeKey(const std::string& key) {
    std::string out;
    for (const char ch : key) {
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_';
        out += keep ? ch : '_';
    }
    return out.empty() ? "plugin" : out;
}

fs::path PluginPresets::folder(const std::string& firstKey, const std::string& secondKey) {
    return ::engineDataDir() / "presets" / (sanitizeKey(firstKey) + "-" + sanitizeKey(secondKey));
}

std::vector<std::string> PluginPresets::list(const std::string& firstKey, const std::string& secondKey) {
    const fs::path dir = folder(firstKey, secondKey);
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bin")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PluginPresets::load(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                         std::vector<std::uint8_t>& bytes, std::string& error) {
    if (!validName(name)) {
        error = kInvalidName;
        return false;
    }
    const fs::path path = folder(firstKey, secondKey) / (name + ".bin");
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) {
        error = "preset not found";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "could not open preset file";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool PluginPresets::save(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                         const std::vector<std::uint8_t>& bytes, std::string& error) {
    if (!validName(name)) {
        error = kInvalidName;
        return false;
    }
    const fs::path dir = folder(firstKey, secondKey);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "could not create preset directory: " + ec.message();
        return false;
    }
    return writeFileAtomically(dir / (name + ".bin"),
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

bool PluginPresets::remove(const std::string& firstKey, const std::string& secondKey, const std::string& name,
                           std::string& error) {
    if (!validName(name)) {
        error = kInvalidName;
        return false;
    }
    std::error_code ec;
    const bool removed = fs::remove(folder(firstKey, secondKey) / (name + ".bin"), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!removed) {
        error = "preset not found";
        return false;
    }
    return true;
}

}  // namespace daw
