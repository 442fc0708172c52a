#pragma once
// The project browser's pure model: the engine's project list turned into sorted, filtered
// rows, the checks of the names a person types, and the texts shown in the rows. Names are the
// engine's relative paths with "/" between folder levels.

#include "protocol/messages.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::projects {

enum class ProjectBrowserMode { open, saveAs, rename, copy };
enum class ProjectSortKey { name, durationSeconds, trackCount, modifiedAt };

struct ProjectEntry {
    std::string name;
    std::optional<protocol::ProjectSummary> summary;
    std::string displayName;

    std::string parentDirectory() const;
    bool isDirectory() const { return summary && summary->isDirectory; }
};

enum class NameCheckKind { invalid, exists, confirmOverwrite, send };
struct NameCheck {
    NameCheckKind kind = NameCheckKind::send;
    std::optional<std::string> message;
    bool overwrite = false;
};

inline constexpr const char* kInvalidProjectName = "Invalid project name.";

std::string parentOf(const std::string& name);
std::string displayNameFor(const std::string& name, const std::optional<protocol::ProjectSummary>& summary);
std::vector<ProjectEntry> buildEntries(const std::vector<std::string>& names, const std::vector<protocol::ProjectSummary>& summaries);
// < 0, 0 or > 0: case-insensitive, runs of digits compared as numbers ("Take 9" < "take 10").
int compareNatural(const std::string& a, const std::string& b);
std::vector<ProjectEntry> visibleEntries(const std::vector<ProjectEntry>& entries, bool ascending, const std::string& directory,
                                         const std::string& query, ProjectSortKey sortBy);
std::vector<std::string> breadcrumbParts(const std::string& directory);
std::string breadcrumbTarget(const std::vector<std::string>& parts, std::size_t count);
std::string searchLocation(const std::string& name);

// "A project named “<name>” already exists. " + tail.
std::string existsMessage(const std::string& trimmedName, const char* tail);
const ProjectEntry* findExisting(const std::string& trimmedName, const std::vector<ProjectEntry>& entries);
NameCheck checkSubmittedName(const std::string& name, ProjectBrowserMode mode, const std::vector<ProjectEntry>& entries);
bool copyNameExists(const std::string& trimmedName, const std::vector<ProjectEntry>& entries);

std::string formatProjectDuration(double seconds);
// Local time, "M/D/YYYY, h:mm:ss AM"; "—" unless ms > 0.
std::string formatModified(double ms);

std::string trimmedText(const std::string& text);
std::string lowerText(const std::string& text);

}  // namespace qm::projects
