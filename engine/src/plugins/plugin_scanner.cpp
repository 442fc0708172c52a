#include "plugins/plugin_scanner.h"

#include "base/data_paths.h"
#include "base/engine_config.h"
#include "base/qmlog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace daw {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A worker ended by the engine after its time reads as this code whatever signal ended it.
constexpr int kTimedOutExitCode = 57005;
constexpr int kMaxWorkerRuns = 7;
constexpr std::string_view kLoadingMarker = "[VST3 scan] Loading ";
constexpr std::string_view kSummaryPrefix = "Scan finished: ";

std::mutex gWorkerPathMutex;
fs::path gWorkerPath;

// The modules that crashed or hung this thread's runs over the current folder.
thread_local std::vector<std::string> tRetryList;
thread_local const std::atomic<bool>* tStopFlag = nullptr;
thread_local int tWorkersStarted = 0;

bool stopRequested() { return tStopFlag && tStopFlag->load(); }

void logScanLine(std::string_view line) {
    std::string text = "[VST3 scan] ";
    text.append(line);
    qmlog::write(qmlog::Warning, std::move(text));
}

fs::path libraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) != 0 && info.dli_fname) {
        std::error_code ec;
        const fs::path file = fs::canonical(info.dli_fname, ec);
        if (!ec) return file.parent_path();
    }
    return engineModuleDir();
}

// What a worker inherits of the environment: the paths, the desktop and the locale, nothing of
// the engine's own settings or secrets.
std::vector<std::string> workerEnvironment() {
    std::vector<std::string> kept;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name == "PATH" || name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "LANG" ||
            name == "LANGUAGE" || name.starts_with("LC_") || name.starts_with("XDG_")) {
            kept.emplace_back(entry);
        }
    }
    return kept;
}

std::string systemError(int code) { return "system error " + std::to_string(code); }

// One started worker: its own process group, waited for through a process descriptor.
class WorkerProcess {
public:
    ~WorkerProcess() { finish(); }

    int start(const fs::path& program, const std::vector<std::string>& args, int outputFd) {
        std::vector<std::string> env = workerEnvironment();
        std::vector<char*> argv;
        std::string programText = program.string();
        argv.push_back(programText.data());
        std::vector<std::string> argCopies = args;
        for (auto& a : argCopies) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, programText.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = -1;
            return rc;
        }
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        return 0;
    }

    // Waits until the worker ends, the deadline passes or the thread's stop flag is set; true
    // when it ended by itself.
    bool waitUntil(Clock::time_point deadline) {
        for (;;) {
            if (exited()) return true;
            if (stopRequested()) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return exited();
            const int slice = static_cast<int>(std::min<long long>(left, 100));
            if (pidFd_ >= 0) {
                pollfd p{pidFd_, POLLIN, 0};
                ::poll(&p, 1, slice);
            } else {
                ::usleep(static_cast<useconds_t>(std::min(slice, 10)) * 1000);
            }
        }
    }

    void killGroup() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }

    // The exit code once it has ended: its own code, or 128 + the signal that ended it.
    int exitCode() const { return exitCode_; }

    // Kills what is left of the group and reaps the worker.
    void finish() {
        if (pid_ <= 0) return;
        killGroup();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (pidFd_ >= 0) ::close(pidFd_);
        pidFd_ = -1;
    }

private:
    // Looks without reaping, so the group id stays ours until finish().
    bool exited() {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (info.si_pid == 0) return false;
        exitCode_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int exitCode_ = 0;
};

bool readAll(int fd, std::string& out) {
    out.clear();
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// Calls fn for every line of text (split at LF, one CR before it dropped).
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

void appendUnique(std::vector<PluginDescriptor>& list, const std::vector<PluginDescriptor>& more) {
    for (const PluginDescriptor& d : more) {
        const bool known = std::any_of(list.begin(), list.end(), [&](const PluginDescriptor& e) { return e.path == d.path; });
        if (!known) list.push_back(d);
    }
}

}  // namespace

void PluginScanReport::appendLine(std::string_view line) {
    if (text_.size() + line.size() + 1 >= kScanReportLimit) {
        if (text_.find("Report truncated") == std::string::npos) text_.append(kScanReportTruncated);
    } else {
        text_.append(line);
        text_.push_back('\n');
    }
    logScanLine(line);
    if (copy_) *copy_ = text_;
}

void appendReportText(std::string& report, std::string_view text) {
    if (text.empty() || report.find(kScanReportTruncated) != std::string::npos) return;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string line(text.substr(0, lf));
        line.push_back('\n');
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (report.size() + line.size() + kScanReportTruncated.size() >= kScanReportLimit) {
            report.append(kScanReportTruncated);
            return;
        }
        report.append(line);
    }
}

void setPluginBlockList(const std::vector<std::string>& paths) { scan::setPluginBlockList(paths); }

fs::path PluginScanner::workerPath() {
    std::lock_guard<std::mutex> lock(gWorkerPathMutex);
    if (!gWorkerPath.empty()) return gWorkerPath;
    return libraryFolder() / "plugin_prober";
}

void PluginScanner::setWorkerPath(const fs::path& path) {
    std::lock_guard<std::mutex> lock(gWorkerPathMutex);
    gWorkerPath = path;
}

void PluginScanner::setThreadStopFlag(const std::atomic<bool>* flag) { tStopFlag = flag; }

std::vector<PluginDescriptor> PluginScanner::run(const fs::path& folder, std::int64_t timeoutMs, std::string* reportOut,
                                                 std::string* problemOut) {
    if (reportOut) reportOut->clear();
    if (problemOut) problemOut->clear();
    const std::string folderText = folder.string();
    qmlog::write(qmlog::Warning, "[VST3 scan] Recursively scanning " + folderText);
    PluginScanReport report(reportOut);
    std::vector<PluginDescriptor> found;

    const fs::path worker = workerPath();
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty()) {
        report.appendLine("Cannot resolve temporary directory");
        return found;
    }
    // The output file is private (0600) and unlinked at once: the worker writes through the
    // descriptor it inherits, and nothing is left behind whatever happens to the engine.
    std::string pattern = (temp / "v3sXXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        report.appendLine("Cannot create scanner output file: " + systemError(errno));
        return found;
    }
    ::unlink(pattern.c_str());
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closeFd{fd};

    std::vector<std::string> args = {"--scan-worker", folderText};
    for (const std::string& blocked : scan::pluginBlockList()) {
        args.push_back("--block");
        args.push_back(blocked);
    }
    for (const std::string& retried : tRetryList) {
        args.push_back("--block");
        args.push_back(retried);
    }

    WorkerProcess process;
    if (const int rc = process.start(worker, args, fd); rc != 0) {
        report.appendLine("Cannot start " + worker.string() + ": " + systemError(rc) +
                          ". Build quillmere_engine and keep plugin_prober beside it.");
        return found;
    }
    ++tWorkersStarted;

    const std::int64_t waitMs = timeoutMs <= 0 ? 1 : std::min<std::int64_t>(timeoutMs, 4294967294LL);
    const bool endedByItself = process.waitUntil(Clock::now() + std::chrono::milliseconds(waitMs));
    const bool timedOut = !endedByItself;
    int code = 0;
    if (timedOut) {
        if (stopRequested()) {
            report.appendLine("Scan stopped: the engine is shutting down.");
        } else {
            report.appendLine("Scanner timed out after " + std::to_string(timeoutMs) +
                              " ms; results are incomplete. Last loading entry below identifies the active module.");
        }
        process.killGroup();
        process.waitUntil(Clock::now() + std::chrono::milliseconds(2000));
        code = kTimedOutExitCode;
    } else {
        code = process.exitCode();
    }
    if (code != 0) {
        report.appendLine("Scanner exited abnormally: code " + std::to_string(static_cast<unsigned>(code)) +
                          "; results may be incomplete.");
    }
    const bool abnormal = timedOut || code != 0;
    process.finish();

    std::string output;
    if (!readAll(fd, output)) {
        report.appendLine("Cannot read scanner output file");
        output.clear();
    }

    if (abnormal) {
        const std::size_t at = output.rfind(kLoadingMarker);
        if (at != std::string::npos) {
            const std::size_t from = at + kLoadingMarker.size();
            const std::size_t end = output.find_first_of("\r\n", from);
            const std::string path = output.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!path.empty()) {
                std::string line = scan::formatProblemLine(path, timedOut ? "timed out during scan" : "crashed during scan");
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                report.appendLine(line);
                if (problemOut) *problemOut = path;
            }
        }
    }

    forEachLine(output, [&](std::string_view line) {
        if (line.size() >= 7 && line.starts_with("PLUGIN\t")) {
            PluginDescriptor d;
            if (scan::splitRecordFields(line.substr(7), d)) found.push_back(std::move(d));
            else report.appendLine("Malformed scanner record");
        } else if (!line.empty()) {
            report.appendLine(line);
        }
    });
    report.appendLine(std::string(kSummaryPrefix) + std::to_string(found.size()) + " plugin classes indexed in " +
                      folderText);
    return found;
}

std::vector<PluginDescriptor> PluginScanner::scanFolder(const fs::path& folder, std::int64_t timeoutMs,
                                                        std::string* reportOut) {
    tRetryList.clear();
    std::vector<PluginDescriptor> list;
    std::string folderReport;
    std::string summary;
    for (int attempt = 0;; ++attempt) {
        std::string runReport, problem;
        appendUnique(list, run(folder, timeoutMs, &runReport, &problem));
        std::string collected;
        std::string_view rest = runReport;
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
            rest.remove_prefix(line.size());
            if (line.starts_with(kSummaryPrefix)) {
                summary = std::string(line);
            } else if (line != "\n" && folderReport.find(line) == std::string::npos) {
                collected.append(line);
            }
        }
        appendReportText(folderReport, collected);
        if (problem.empty() || attempt >= kMaxWorkerRuns - 1 || stopRequested() ||
            std::find(tRetryList.begin(), tRetryList.end(), problem) != tRetryList.end()) {
            break;
        }
        tRetryList.push_back(problem);
    }
    tRetryList.clear();
    if (!summary.empty()) {
        const std::size_t tail = summary.find(" plugin classes");
        appendReportText(folderReport, std::string(kSummaryPrefix) + std::to_string(list.size()) +
                                           (tail == std::string::npos ? std::string("\n") : summary.substr(tail)));
    }
    if (reportOut) *reportOut = std::move(folderReport);
    return list;
}

std::vector<PluginDescriptor> PluginScanner::scanFolders(const std::vector<fs::path>& folders, std::int64_t timeoutMs,
                                                         std::string* reportOut) {
    std::vector<PluginDescriptor> total;
    std::string totalReport;
    for (const fs::path& folder : folders) {
        if (stopRequested()) break;
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            std::string folderReport;
            appendUnique(total, scanFolder(folder, timeoutMs, &folderReport));
            appendReportText(totalReport, folderReport);
        } else {
            const std::string line = "Skipped missing folder: " + folder.string() + "\n";
            logScanLine(std::string_view(line).substr(0, line.size() - 1));
            appendReportText(totalReport, line);
        }
    }
    if (reportOut) *reportOut = std::move(totalReport);
    return total;
}

PluginScanResult PluginScanner::runJob(const PluginScanRequest& request) {
    PluginScanResult result;
    result.id = request.id;
    const int startedBefore = tWorkersStarted;
    try {
        result.plugins = scanFolders(request.folders, request.timeoutMs, &result.report);
    } catch (const std::exception& e) {
        result.plugins.clear();
        result.report = std::string("Scanner failed: ") + e.what();
        logScanLine(result.report);
    }
    result.workerStarted = tWorkersStarted != startedBefore;
    if (!result.workerStarted && !request.folders.empty()) {
        appendReportText(result.report, "Plug-in cache kept: no scan worker could be started.\n");
    }
    return result;
}

std::vector<fs::path> PluginScanner::defaultFolders() {
    const EngineConfig config = currentEngineConfig();
    if (!config.vst3_dir.empty()) return {fs::path(config.vst3_dir)};
    return {userProfileDir() / ".vst3", fs::path("/usr/lib/vst3"), fs::path("/usr/local/lib/vst3")};
}

}  // namespace daw
