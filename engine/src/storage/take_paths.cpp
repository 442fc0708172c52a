#include "storage/take_paths.h"

#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace daw {

std::string sanitizeFileNameComponent(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            out.push_back('_');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

fs::path scanTakeFolders(const std::string& takesFolder, const std::string& stem, const std::string& label) {
    const std::string safeStem = sanitizeFileNameComponent(stem);
    const fs::path folder = fs::path(takesFolder) / safeStem;
    fs::create_directories(folder);
    const std::string prefix = safeStem + "_" + sanitizeFileNameComponent(label) + "_take_";
    unsigned long long largest = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".wav") != 0) {
            continue;
        }
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size() - 4;
        unsigned long long n = 0;
        auto [end, ec] = std::from_chars(first, last, n);
        if (ec != std::errc() || end != last) continue;
        if (n > largest) largest = n;
    }
    char number[32];
    std::snprintf(number, sizeof number, "%02llu", largest + 1);
    return folder / (prefix + number + ".wav");
}

}  // namespace daw
