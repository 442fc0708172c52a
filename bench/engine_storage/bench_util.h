#pragma once
// Small helpers shared by the storage benchmarks: a scratch folder on the disk under test and
// "--name=value" options left over after Google Benchmark took its own flags.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace bench {

inline std::filesystem::path scratchFolder(const char* tag) {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (const char* dir = std::getenv("QM_BENCH_DIR"); dir && *dir) base = dir;
    std::string pattern = (base / (std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

inline double option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) return std::atof(arg.c_str() + prefix.size());
    }
    return fallback;
}

}  // namespace bench
