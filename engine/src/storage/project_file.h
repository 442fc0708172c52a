#pragma once
// The engine's only reader and writer of project files ("project.dawproj",
// "autosave.dawproj", ".transfer.dawproj") and the operations that keep a project folder
// self-contained (assets copied in, paths stored relative to the folder).

#include "storage/project_snapshot.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace daw {

class SampleLibrary;

constexpr std::uint32_t kNewestProjectFormat = 3;

class ProjectFile {
public:
    // Replaces `snapshot` with the loaded project; on failure leaves it and sets `error`.
    static bool load(const std::filesystem::path& path, ProjectSnapshot& snapshot, std::string& error);

    // Writes the snapshot's document to `path`. Never overwrites a newer format, keeps an
    // unreadable target aside and backs up an older format first. For "autosave.dawproj" a
    // document equal to the saved project or to the existing autosave writes nothing.
    // JSON errors raised while the document is built reach the caller.
    static bool save(const std::filesystem::path& path, const ProjectSnapshot& snapshot, std::string& error);

    // Brings `source` into projectFolder/assets under its hashed name (unless it already lies
    // inside the folder) and returns the path to use. Raises filesystem_error or
    // runtime_error("Missing project asset: " + source).
    static std::filesystem::path copyAsset(const std::filesystem::path& source, const std::filesystem::path& projectFolder);

    static bool relocatePaths(ProjectSnapshot& snapshot, const std::filesystem::path& projectFolder, std::string& error);

    static bool restoreClips(ProjectSnapshot& snapshot, SampleLibrary& library, std::uint32_t sampleRate,
                             const std::filesystem::path& projectFile, std::string& error);

    static bool autosaveIsNewer(const std::filesystem::path& projectFolder);
};

// The weakly canonical form of `path`; raises filesystem_error "weakly_canonical".
std::filesystem::path weaklyCanonicalPath(const std::filesystem::path& path);

// The asset file name of a canonical source: decimal FNV-1a 64 of its text, "_", its file
// name (control characters replaced, so the name stays one plain component).
std::string assetNameFor(const std::filesystem::path& canonicalSource);

}  // namespace daw
