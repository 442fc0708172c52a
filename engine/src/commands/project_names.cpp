#include "commands/project_names.h"

#include <system_error>

namespace fs = std::filesystem;

namespace daw::commands {
namespace {

bool reservedByte(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '/': case '\\': case ':': case '"': case '*': case '<': case '>': case '?': case '|':
            return true;
        default:
            return false;
    }
}

bool safeSegment(std::string_view s, std::size_t maxBytes) {
    if (s.empty() || s.size() > maxBytes) return false;
    if (s == "." || s == ".." || s.find("..") != std::string_view::npos) return false;
    for (const char ch : s) {
        if (reservedByte(static_cast<unsigned char>(ch))) return false;
    }
    const auto edge = [](char c) { return c == ' ' || c == '.'; };
    return !edge(s.front()) && !edge(s.back());
}

bool staysInside(const fs::path& canonicalFolder, const fs::path& candidate) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    const fs::path relative = resolved.lexically_relative(canonicalFolder);
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
    for (const auto& part : relative) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

bool isSafeProjectName(const fs::path& projectsFolder, std::string_view name) {
    if (name.empty() || name.size() > 1024) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const auto segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!safeSegment(segment, 96)) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(projectsFolder, ec);
    if (ec) return false;
    const std::string text(name);
    return staysInside(folder, projectsFolder / text) && staysInside(folder, projectsFolder / (text + ".dawproj"));
}

bool isSafeImportName(std::string_view name) { return safeSegment(name, 96); }

std::string slugForFileName(std::string_view text, std::string_view fallback) {
    std::string out;
    bool pendingDash = false;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!keep) {
            pendingDash = !out.empty();
            continue;
        }
        if (pendingDash) out.push_back('-');
        pendingDash = false;
        out.push_back(ch);
    }
    return out.empty() ? std::string(fallback) : out;
}

fs::path absolutePathOrThrow(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::absolute(path, ec);
    if (ec) throw fs::filesystem_error("absolute", path, ec);
    return result.lexically_normal();
}

bool pathIsWithin(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    if (relative.empty()) return false;
    if (relative == ".") return true;
    return *relative.begin() != "..";
}

}  // namespace daw::commands
