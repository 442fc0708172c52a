#pragma once
// The project listing: the walk of the projects folder that names every project (folder or
// single file) and every plain folder that groups projects, with one summary each.

#include "net/messages.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace daw::commands {

using ProjectSummary = daw::wire::ProjectSummary;

struct ProjectListing {
    std::vector<std::string> names;
    std::vector<ProjectSummary> summaries;  // the i-th belongs to the i-th name
    std::set<std::string> listed;
};

// Adds the entries of `folder` (inside `projectsFolder`) to the listing in the file system's
// order, a plain folder's own entry right before its content. Symbolic links and names that are
// not safe project names are left out; unreadable documents keep their summary's defaults.
void listProjectsIn(ProjectListing& listing, const std::filesystem::path& projectsFolder,
                    const std::filesystem::path& folder);

// The last write time of a file in milliseconds since 1970 (UTC); 0 when it cannot be read.
double modifiedMillis(const std::filesystem::path& file);

}  // namespace daw::commands
