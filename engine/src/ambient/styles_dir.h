#pragma once
// Where the ambient styles live. The engine library runs inside the engine program and inside the
// app's process, from several folder layouts, so it finds the folder itself: a folder the caller
// gives, then AMBIENT_STYLES_DIR, then fixed folders beside the library file, then an upward
// search from the working folder and from the library's folder.

#include <filesystem>
#include <string>

namespace qm_ambient {

// True when `path` is a directory holding an entry named "_defaults.json" or "index.json" (of any
// kind; nothing is opened).
bool isStylesFolder(const std::filesystem::path& path);

// The folder of the loaded file that holds this code (the engine library, or the program it is
// linked into); empty when the system cannot say.
std::filesystem::path engineLibraryFolder();

// The styles folder, or empty text when none is found. The given folder and the environment value
// come back exactly as written.
std::string findStylesDir(const std::string& given);

}  // namespace qm_ambient
