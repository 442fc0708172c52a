#include "commands/project_listing.h"

#include "commands/project_names.h"
#include "storage/project_file.h"

#include <sys/stat.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace daw::commands {
namespace {

constexpr const char* kAutosaveName = "autosave.dawproj";
constexpr const char* kTransferName = ".transfer.dawproj";

bool isRegularNotLink(const fs::directory_entry& entry) {
    std::error_code ec;
    return !entry.is_symlink(ec) && entry.is_regular_file(ec);
}

bool isRegularFileNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

double latestClipEnd(const ProjectSnapshot& document) {
    double end = 0.0;
    for (const auto& track : document.tracks) {
        for (const auto& clip : track.clips) end = std::max(end, clip.timelineStart + clip.duration);
    }
    return end;
}

}  // namespace

double modifiedMillis(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0.0;
    return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1.0e6;
}

void listProjectsIn(ProjectListing& listing, const fs::path& projectsFolder, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        std::error_code entryError;
        if (entry.is_symlink(entryError)) continue;
        const bool isFolder = entry.is_directory(entryError);
        if (!isFolder && entry.path().extension() != ".dawproj") continue;

        fs::path relative = entry.path().lexically_relative(projectsFolder);
        if (!isFolder) relative.replace_extension();
        const std::string name = relative.generic_string();
        if (!isSafeProjectName(projectsFolder, name)) continue;

        fs::path document = isFolder ? entry.path() / "project.dawproj" : entry.path();
        bool projectFolder = false;
        if (isFolder) {
            bool documentFound = fs::exists(document, entryError);
            fs::directory_iterator inner(entry.path(), fs::directory_options::skip_permission_denied, entryError);
            if (!entryError) {
                for (; inner != fs::directory_iterator(); inner.increment(entryError)) {
                    if (entryError) break;
                    if (!isRegularNotLink(*inner) || inner->path().extension() != ".dawproj") continue;
                    projectFolder = true;
                    const auto fileName = inner->path().filename();
                    if (!documentFound && fileName != kAutosaveName && fileName != kTransferName) {
                        document = inner->path();
                        documentFound = true;
                    }
                }
            }
        }

        ProjectSummary summary{name, -1.0, 0, false, false, false, 0.0};
        if (!isFolder || projectFolder) {
            summary.hasSaved = isRegularFileNoFollow(document);
        } else {
            summary.isDirectory = true;
        }
        summary.hasRecovery = projectFolder && ProjectFile::autosaveIsNewer(entry.path());

        if (!listing.listed.insert(name).second) continue;
        listing.names.push_back(name);
        if (summary.isDirectory) {
            listing.summaries.push_back(summary);
            listProjectsIn(listing, projectsFolder, entry.path());
            continue;
        }
        fs::path readFrom = document;
        if (!summary.hasSaved) {
            readFrom = (isFolder ? entry.path() : entry.path().parent_path()) / kAutosaveName;
        } else {
            summary.modifiedAt = modifiedMillis(document);
        }
        ProjectSnapshot loaded = defaultSessionSettings();
        std::string error;
        if (ProjectFile::load(readFrom, loaded, error)) {
            if (!loaded.audioTitle.empty()) summary.name = loaded.audioTitle;
            summary.durationSeconds = latestClipEnd(loaded);
            summary.trackCount = static_cast<std::uint32_t>(loaded.tracks.size());
        }
        listing.summaries.push_back(summary);
    }
}

}  // namespace daw::commands
