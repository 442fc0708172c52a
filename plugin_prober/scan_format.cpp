#include "plugin_prober/scan_format.h"

#include <algorithm>
#include <mutex>

namespace daw::scan {

namespace {

std::mutex gBlockMutex;
std::vector<std::string> gBlockList;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string normaliseBlockPath(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return std::string(path);
}

void setPluginBlockList(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& value : paths) {
        std::string normal = normaliseBlockPath(value);
        if (normal.empty() || std::find(kept.begin(), kept.end(), normal) != kept.end()) continue;
        kept.push_back(std::move(normal));
    }
    std::lock_guard<std::mutex> lock(gBlockMutex);
    gBlockList.swap(kept);
}

bool isPluginBlocked(std::string_view path) {
    const std::string normal = normaliseBlockPath(path);
    std::lock_guard<std::mutex> lock(gBlockMutex);
    return std::find(gBlockList.begin(), gBlockList.end(), normal) != gBlockList.end();
}

std::vector<std::string> pluginBlockList() {
    std::lock_guard<std::mutex> lock(gBlockMutex);
    return gBlockList;
}

std::string encodeHexField(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

bool decodeHexField(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    bytes = std::move(out);
    return true;
}

bool splitRecordFields(std::string_view text, PluginDescriptor& out) {
    std::string* fields[4] = {&out.path, &out.name, &out.vendor, &out.category};
    for (int i = 0; i < 4; ++i) {
        const std::size_t tab = text.find('\t');
        if (i < 3 && tab == std::string_view::npos) return false;
        if (i == 3 && tab != std::string_view::npos) return false;
        const std::string_view field = i < 3 ? text.substr(0, tab) : text;
        if (!decodeHexField(field, *fields[i])) return false;
        if (i < 3) text.remove_prefix(tab + 1);
    }
    return true;
}

std::string joinRecordFields(const PluginDescriptor& d) {
    return encodeHexField(d.path) + '\t' + encodeHexField(d.name) + '\t' + encodeHexField(d.vendor) + '\t' +
           encodeHexField(d.category);
}

std::string formatProblemLine(std::string_view path, std::string_view reason) {
    std::string line = "Problem plug-in: ";
    line.append(path).append(" | ").append(reason).push_back('\n');
    return line;
}

}  // namespace daw::scan
