#include "platform/platform_caps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

extern char** environ;

namespace qm::platform {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string withoutTrailingSeparators(std::string s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

}  // namespace

const PlatformCaps& PlatformCaps::current() {
    static const PlatformCaps caps{{"localProcess", "localFfi"}};
    return caps;
}

bool PlatformCaps::offers(const std::string& mode) const {
    return std::find(availableModes.begin(), availableModes.end(), mode) != availableModes.end();
}

Environment processEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

std::optional<EngineCapabilities> EngineCapabilities::probeNative(const std::string& libraryPath) {
    // Only an absolute path: never the loader's search path.
    if (libraryPath.empty() || libraryPath.front() != '/') return std::nullopt;
    // Kept loaded for the life of the process, as the in-process engine would be.
    void* handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    using CapsFn = std::uint32_t (*)();
    using PlatformFn = const char* (*)();
    auto caps = reinterpret_cast<CapsFn>(::dlsym(handle, "qm_engine_capabilities"));
    auto platform = reinterpret_cast<PlatformFn>(::dlsym(handle, "qm_engine_platform"));
    if (!caps || !platform) return std::nullopt;
    const char* name = platform();
    return EngineCapabilities(name ? name : "", caps(), true);
}

std::string EngineCapabilities::defaultLibraryPath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / "libquillmere_engine.so").string();
}

std::string EngineCapabilities::toString() const {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", bits_);
    return "EngineCapabilities(" + platform_ + ", 0x" + hex + (native_ ? ", native" : "") + ")";
}

std::vector<std::string> defaultPluginScanFolders(const EngineCapabilities&, const Environment& env) {
    std::vector<std::string> out{"/usr/lib/vst3", "/usr/local/lib/vst3"};
    const auto home = env.find("HOME");
    if (home != env.end()) {
        auto h = withoutTrailingSeparators(trim(home->second));
        if (!h.empty()) out.push_back(h + "/.vst3");
    }
    return out;
}

std::vector<std::string> parsePluginFolders(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        auto line = trim(text.substr(start, nl - start));
        if (!line.empty() && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
        start = nl + 1;
    }
    return out;
}

std::string formatPluginFolders(const std::vector<std::string>& folders) {
    std::string out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i) out += '\n';
        out += folders[i];
    }
    return out;
}

}  // namespace qm::platform
