#include "export/export_logic.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qm::exporting {

namespace {

std::string trimmedLower(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    std::string out = text.substr(a, b - a);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text before the last "/" or "\"; empty when there is none or it is the first character.
std::string cutAtLastSeparator(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    if (at == std::string::npos || at == 0) return {};
    return path.substr(0, at);
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    const auto h = trimmedLower(host);
    return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

bool canStartExport(const ExportFormats& formats, bool timelineHasAudio) { return timelineHasAudio && formats.any(); }

std::optional<std::string> remoteExportHost(bool remoteMode, const std::string& remoteHost) {
    if (remoteMode && !isLoopbackHost(remoteHost)) return remoteHost;
    return std::nullopt;
}

std::string exportFolder(const std::vector<std::string>& written) { return written.empty() ? std::string() : cutAtLastSeparator(written[0]); }

std::string exportsRootFolder(const std::vector<std::string>& written) {
    const auto folder = exportFolder(written);
    return folder.empty() ? std::string() : cutAtLastSeparator(folder);
}

ExportStatusLine exportStatusLine(bool exporting, const std::optional<std::string>& remoteHost, const protocol::S2C_ExportResult* last) {
    if (exporting) return {"Exporting...", ExportStatusKind::loading};
    if (!last) return {};
    std::vector<std::string> parts;
    if (!last->filesWritten.empty()) {
        const auto count = std::to_string(last->filesWritten.size());
        const auto folder = exportFolder(last->filesWritten);
        if (remoteHost && !folder.empty())
            parts.push_back(count + " file(s) written on " + *remoteHost + " in " + folder);
        else
            parts.push_back(count + " file(s) written");
    }
    if (!last->errors.empty()) {
        std::string joined;
        for (const auto& e : last->errors) joined += (joined.empty() ? "" : "; ") + e;
        parts.push_back(std::to_string(last->errors.size()) + " error(s): " + joined);
    }
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : " -- ") + p;
    if (text.empty()) text = last->ok ? "Done." : "Export failed.";
    return {text, last->ok ? ExportStatusKind::ok : ExportStatusKind::error};
}

double exportJobFraction(const protocol::ExportJobInfo& job) {
    if (job.total < 1) return 0;
    return std::clamp(static_cast<double>(job.completed) / job.total, 0.0, 1.0);
}

std::string exportJobLabel(const protocol::ExportJobInfo& job) {
    const std::string project = job.project.empty() ? "Export" : job.project;
    return project + " - " + std::to_string(std::lround(exportJobFraction(job) * 100)) + "% (" + std::to_string(job.completed) + "/" +
           std::to_string(job.total) + ")";
}

int exportJobPercent(const protocol::ExportJobInfo& job) {
    if (job.total == 0) return 0;
    return static_cast<int>(std::clamp<long>(std::lround(static_cast<double>(job.completed) / job.total * 100), 0, 100));
}

std::string exportsAggregatePercent(const std::vector<protocol::ExportJobInfo>& jobs) {
    if (jobs.empty()) return {};
    double sum = 0;
    for (const auto& j : jobs) sum += j.total == 0 ? 0.0 : static_cast<double>(j.completed) / j.total * 100;
    return std::to_string(std::lround(sum / jobs.size())) + "%";
}

}  // namespace qm::exporting
