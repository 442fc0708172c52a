#include "base/durable_write.h"
#include "storage/project_file.h"
#include "storage/sample_library.h"
#include "storage/take_paths.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace daw {
namespace {

bool isInside(const fs::path& canonical, const fs::path& canonicalFolder) {
    const fs::path relative = canonical.lexically_relative(canonicalFolder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

fs::path weaklyCanonicalPath(const fs::path& path) { return fs::weakly_canonical(path); }

std::string assetNameFor(const fs::path& canonicalSource) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : canonicalSource.string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(hash) + "_" + sanitizeFileNameComponent(canonicalSource.filename().string());
}

fs::path ProjectFile::copyAsset(const fs::path& source, const fs::path& projectFolder) {
    const fs::path canonicalSource = weaklyCanonicalPath(source);
    const fs::path canonicalFolder = weaklyCanonicalPath(projectFolder);
    if (isInside(canonicalSource, canonicalFolder)) return canonicalSource;

    std::error_code ec;
    const fs::file_status st = fs::status(canonicalSource, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", canonicalSource, ec);
    if (!fs::is_regular_file(st)) throw std::runtime_error("Missing project asset: " + source.string());

    const fs::path destination = canonicalFolder / "assets" / assetNameFor(canonicalSource);
    fs::create_directories(destination.parent_path());
    // Copy only when the asset is missing or older than its source; the copy goes through a
    // temporary and a rename, so a link planted under the asset name is replaced, never followed.
    const auto sourceTime = fs::last_write_time(canonicalSource);
    const auto destTime = fs::last_write_time(destination, ec);
    if (ec || destTime < sourceTime) {
        if (int err = copyFileDurably(canonicalSource, destination, true)) {
            throw fs::filesystem_error("copy_file", canonicalSource, destination,
                                       std::error_code(err, std::generic_category()));
        }
    }
    return destination;
}

bool ProjectFile::relocatePaths(ProjectSnapshot& snapshot, const fs::path& projectFolder, std::string& error) {
    try {
        fs::create_directories(projectFolder / "export");
        const auto relocate = [&](std::string& path) {
            const fs::path used = copyAsset(path, projectFolder);
            path = used.lexically_relative(weaklyCanonicalPath(projectFolder)).string();
        };
        for (auto& track : snapshot.tracks) {
            for (auto& clip : track.clips) relocate(clip.sourcePath);
        }
        if (!snapshot.ambiencePath.empty()) relocate(snapshot.ambiencePath);
        snapshot.takesRootDir = "takes";
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool ProjectFile::restoreClips(ProjectSnapshot& snapshot, SampleLibrary& library, std::uint32_t sampleRate,
                               const fs::path& projectFile, std::string& error) {
    ProjectSnapshot copy = snapshot;
    const fs::path folder = projectFile.parent_path();
    for (auto& track : copy.tracks) {
        for (auto& clip : track.clips) {
            if (clip.sourcePath.empty()) {
                error = "Clip " + std::to_string(clip.id) + " on " + track.name + " has no saved audio source";
                return false;
            }
            fs::path path = clip.sourcePath;
            if (path.is_relative()) {
                const fs::path beside = folder / path;
                std::error_code ec;
                const bool found = fs::exists(beside, ec);
                if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", beside, ec);
                if (found) path = beside;
            }
            path = fs::absolute(path).lexically_normal();
            std::string importError;
            const std::uint32_t id = importAudioFile(library, path, sampleRate, importError);
            if (id == 0) {
                error = "Could not restore clip " + std::to_string(clip.id) + " on " + track.name + ": " + importError;
                return false;
            }
            clip.bufferId = id;
            clip.sourcePath = path.string();
        }
    }
    snapshot = std::move(copy);
    return true;
}

bool ProjectFile::autosaveIsNewer(const fs::path& projectFolder) {
    std::error_code ec;
    const fs::path autosave = projectFolder / "autosave.dawproj";
    const fs::path project = projectFolder / "project.dawproj";
    if (!fs::is_regular_file(autosave, ec)) return false;
    if (!fs::is_regular_file(project, ec)) return true;
    const auto autosaveTime = fs::last_write_time(autosave, ec);
    if (ec) return false;
    const auto projectTime = fs::last_write_time(project, ec);
    if (ec) return false;
    return projectTime < autosaveTime;
}

}  // namespace daw
