#pragma once
// The mix export's pure functions: where the engine runs, whether an export can start, the
// folders of the written files, and the texts and percentages of the running jobs.

#include "protocol/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::exporting {

struct ExportFormats {
    bool wav = true;
    bool opus = false;
    bool aac = false;
    bool operator==(const ExportFormats&) const = default;
    bool any() const { return wav || opus || aac; }
};

enum class ExportStatusKind { none, loading, ok, error };

struct ExportStatusLine {
    std::string text;
    ExportStatusKind kind = ExportStatusKind::none;
    bool operator==(const ExportStatusLine&) const = default;
};

inline constexpr const char* kNoAudioYet = "No audio clips available to export yet.";

bool isLoopbackHost(const std::string& host);
bool canStartExport(const ExportFormats& formats, bool timelineHasAudio);
// The remote engine's host: set only for a remote connection to a host that is not this computer.
std::optional<std::string> remoteExportHost(bool remoteMode, const std::string& remoteHost);
std::string exportFolder(const std::vector<std::string>& written);
std::string exportsRootFolder(const std::vector<std::string>& written);
ExportStatusLine exportStatusLine(bool exporting, const std::optional<std::string>& remoteHost, const protocol::S2C_ExportResult* last);
double exportJobFraction(const protocol::ExportJobInfo& job);
std::string exportJobLabel(const protocol::ExportJobInfo& job);
// Completed / total, rounded and clamped to 0..100; 0 for total 0.
int exportJobPercent(const protocol::ExportJobInfo& job);
std::string exportsAggregatePercent(const std::vector<protocol::ExportJobInfo>& jobs);

}  // namespace qm::exporting
