#pragma once
// The name rules of the command side: project and ambience names (relative paths under the
// projects folder), client-given file names and upload ids, and the folder name made from a typed
// project name.

#include <filesystem>
#include <string>
#include <string_view>

namespace daw::commands {

// A name of one to 1024 bytes whose "/"-separated segments are plain folder names and that stays
// inside `projectsFolder` once resolved.
bool isSafeProjectName(const std::filesystem::path& projectsFolder, std::string_view name);

// A plain file name of one to 96 bytes: no path separators, reserved characters, control bytes
// or "..", and neither beginning nor ending with a space or a dot.
bool isSafeImportName(std::string_view name);

// ASCII letters and digits pass; every run of other bytes becomes one "-" (none at the start,
// none at the end); an empty result is `fallback`.
std::string slugForFileName(std::string_view text, std::string_view fallback = "project");

// The absolute form of `path`; raises filesystem_error tagged "absolute".
std::filesystem::path absolutePathOrThrow(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it (both compared lexically after normalising).
bool pathIsWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Replaces `path` with `text` durably (temporary, sync, rename); false with the reason.
bool writeTextFileAtomically(const std::filesystem::path& path, const std::string& text, std::string& error);

}  // namespace daw::commands
