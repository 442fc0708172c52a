#include "ambient/styles_dir.h"

#include "ambient/style.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace qm_ambient {

namespace fs = std::filesystem;

bool isStylesFolder(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec)) return false;
    return fs::exists(path / "_defaults.json", ec) || fs::exists(path / "index.json", ec);
}

fs::path engineLibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&engineLibraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    return fs::path(resolved).parent_path();
}

std::string findStylesDir(const std::string& given) {
    if (!given.empty() && isStylesFolder(given)) return given;
    if (const char* env = std::getenv("AMBIENT_STYLES_DIR"); env != nullptr && *env != '\0' && isStylesFolder(env)) return env;
    const fs::path libDir = engineLibraryFolder();
    if (!libDir.empty()) {
        static const char* const kBeside[] = {"ambient/styles",
                                              "engine/ambient/styles",
                                              "styles",
                                              "data/ambient/styles",
                                              "data/ui_assets/assets/ambient/styles",
                                              "Resources/ambient/styles",
                                              "brain/styles"};
        for (const char* relative : kBeside) {
            const fs::path candidate = libDir / relative;
            if (isStylesFolder(candidate)) return candidate.string();
        }
    }
    for (const char* relative : {"brain/styles", "packages/ambient/brain/styles"}) {
        const std::string found = ambient::StyleLibrary::resolveStylesDir(relative, libDir.string());
        if (!found.empty() && isStylesFolder(found)) return found;
    }
    return {};
}

}  // namespace qm_ambient
