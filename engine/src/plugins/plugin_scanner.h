#pragma once
// Plug-in scans. The engine never loads a module just to learn what it holds: each folder is
// walked by the worker program plugin_prober in a process of its own, so a module that crashes
// or hangs costs only itself. A folder gets up to seven worker runs, each blocking the modules
// that crashed or hung the runs before; a job merges the folders into one catalog and report.
//
// Threads: a job runs on one thread (the editor host's scanner thread). The block list may be
// replaced from any thread; the retry list and the stop flag belong to the scanning thread.

#include "plugin_prober/scan_format.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace daw {

using scan::PluginDescriptor;

// Reports stay below this size plus the truncation notice.
inline constexpr std::size_t kScanReportLimit = 64000;
inline constexpr std::string_view kScanReportTruncated =
    "Report truncated; see the native console for remaining diagnostics.\n";

// The report of one worker run: lines ended by LF, bounded in size; every line, stored or not,
// also goes to the engine log. With a copy given, the copy follows every append.
class PluginScanReport {
public:
    explicit PluginScanReport(std::string* copy = nullptr) : copy_(copy) {}
    void appendLine(std::string_view line);
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* copy_;
};

// Adds the lines of `text` to a folder or total report, keeping it under the limit; once the
// truncation notice is in, nothing more is added.
void appendReportText(std::string& report, std::string_view text);

// Replaces the engine's block list; every worker run passes its entries to the worker.
void setPluginBlockList(const std::vector<std::string>& paths);

struct PluginScanRequest {
    std::uint64_t id = 0;
    std::vector<std::filesystem::path> folders;
    std::int64_t timeoutMs = 30000;
};

struct PluginScanResult {
    std::uint64_t id = 0;
    std::vector<PluginDescriptor> plugins;  // at most one per path
    std::string report;
    // False when no run of the job could start a worker: the previous cache then stays.
    bool workerStarted = false;
};

class PluginScanner {
public:
    // One worker run over one folder: every valid record in output order. The report is cleared
    // and then holds the run's lines; after a crash or hang the problem module names the module
    // the worker was loading (empty when unknown).
    static std::vector<PluginDescriptor> run(const std::filesystem::path& folder, std::int64_t timeoutMs,
                                             std::string* report, std::string* problemModule);
    // All runs of one folder, merged by path.
    static std::vector<PluginDescriptor> scanFolder(const std::filesystem::path& folder, std::int64_t timeoutMs,
                                                    std::string* report);
    // Every folder in order, merged by path; missing folders start no worker.
    static std::vector<PluginDescriptor> scanFolders(const std::vector<std::filesystem::path>& folders,
                                                     std::int64_t timeoutMs, std::string* report);
    // One whole job; never throws a standard exception.
    static PluginScanResult runJob(const PluginScanRequest& request);

    // The configured vst3_dir, else the user's and the system's VST 3 folders.
    static std::vector<std::filesystem::path> defaultFolders();

    // The worker program: plugin_prober beside the engine library unless set (tests).
    static std::filesystem::path workerPath();
    static void setWorkerPath(const std::filesystem::path& path);

    // A flag the calling thread's runs watch: once set, a running worker is killed and the job
    // ends early (engine shutdown).
    static void setThreadStopFlag(const std::atomic<bool>* flag);
};

}  // namespace daw
