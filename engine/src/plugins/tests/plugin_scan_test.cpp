// Plug-in scans with the real plugin_prober over real test modules (some crash or hang while
// they are entered), the scan cache file, and fake workers for the report limits.

#include "plugins/plugin_scan_cache.h"
#include "plugins/plugin_scanner.h"
#include "plugins/tests/scan_fixture.h"

#include "base/qmlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using daw::PluginDescriptor;
using daw::PluginScanner;
using daw::testing::linesOf;
using daw::testing::ScanFolder;

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Collects the engine's log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        qmlog::setSink([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { qmlog::setSink({}); }
    int count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    int runs() { return count("[VST3 scan] Recursively scanning "); }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class PluginScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        PluginScanner::setWorkerPath(QM_PROBER);
        daw::setPluginBlockList({});
    }
    void TearDown() override { daw::setPluginBlockList({}); }

    // A worker of the test's own: a script that writes `body` (printf format) to its output.
    fs::path fakeWorker(const std::string& script) {
        const fs::path path = tools_.path() / "fake_worker";
        {
            std::ofstream out(path);
            out << "#!/bin/sh\n" << script << "\n";
        }
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    ScanFolder tools_;
};

TEST_F(PluginScanTest, ACrashWhileEnteringAModuleNamesItAndKeepsWhatWasFound) {
    ScanFolder d;
    d.addBundle("qm_test_entry_crash", "x.vst3");
    std::string report, problem;
    const auto found = PluginScanner::run(d.path(), 30000, &report, &problem);
    EXPECT_TRUE(found.empty());
    const auto lines = linesOf(report);
    ASSERT_GE(lines.size(), 4u) << report;
    EXPECT_EQ(lines[0], "Scanner exited abnormally: code 139; results may be incomplete.");
    EXPECT_EQ(lines[1], "Problem plug-in: " + d.text() + "/x.vst3 | crashed during scan");
    EXPECT_EQ(count(lines, "[VST3 scan] Loading " + d.text() + "/x.vst3"), 1) << report;
    EXPECT_EQ(lines.back(), "Scan finished: 0 plugin classes indexed in " + d.text());
    EXPECT_EQ(problem, d.text() + "/x.vst3");
}

TEST_F(PluginScanTest, AHangingModuleIsStoppedAfterTheTimeOut) {
    ScanFolder d;
    d.addBundle("qm_test_entry_hang", "h.vst3");
    std::string report, problem;
    PluginScanner::run(d.path(), 1000, &report, &problem);
    const auto lines = linesOf(report);
    ASSERT_GE(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], "Scanner timed out after 1000 ms; results are incomplete. Last loading entry below "
                        "identifies the active module.");
    EXPECT_EQ(lines[1], "Scanner exited abnormally: code 57005; results may be incomplete.");
    EXPECT_EQ(lines[2], "Problem plug-in: " + d.text() + "/h.vst3 | timed out during scan");
    EXPECT_EQ(problem, d.text() + "/h.vst3");
}

TEST_F(PluginScanTest, AFolderIsRunAgainPastTheModuleThatCrashedIt) {
    ScanFolder d;
    d.addBundle("qm_test_entry_crash", "A.vst3");
    d.addBundle("qm_test_gain", "B.vst3");
    d.addBundle("qm_test_three_classes", "C.vst3");
    LogCapture log;
    std::string report;
    auto found = PluginScanner::scanFolder(d.path(), 30000, &report);
    EXPECT_EQ(log.runs(), 2);
    std::vector<std::string> paths;
    for (const auto& p : found) paths.push_back(p.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{d.text() + "/B.vst3", d.text() + "/C.vst3"}));
    const auto lines = linesOf(report);
    EXPECT_EQ(count(lines, "Problem plug-in: " + d.text() + "/A.vst3 | crashed during scan"), 1) << report;
    EXPECT_EQ(count(lines, "Scanner exited abnormally: code 139; results may be incomplete."), 1);
    EXPECT_EQ(lines.back(), "Scan finished: 2 plugin classes indexed in " + d.text());
    EXPECT_EQ(count(lines, "Skipped blocked plug-in: " + d.text() + "/A.vst3"), 1);
}

TEST_F(PluginScanTest, AFolderGetsAtMostSevenRuns) {
    ScanFolder d;
    for (int i = 0; i < 8; ++i) d.addBundle("qm_test_entry_crash", "crash" + std::to_string(i) + ".vst3");
    LogCapture log;
    std::string report;
    EXPECT_TRUE(PluginScanner::scanFolder(d.path(), 30000, &report).empty());
    EXPECT_EQ(log.runs(), 7);
    const auto lines = linesOf(report);
    const auto problems = std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.starts_with("Problem plug-in: "); });
    EXPECT_EQ(problems, 7) << report;
}

TEST_F(PluginScanTest, FoldersMergeByPathAndMissingFoldersStartNoWorker) {
    ScanFolder d;
    d.addBundle("qm_test_gain", "g.vst3");
    d.addBundle("qm_test_synth", "inner/s.vst3");
    const fs::path missing = d.path() / "gone";
    LogCapture log;
    std::string report;
    // The inner folder lies inside the first: its module is listed once.
    const auto found = PluginScanner::scanFolders({d.path(), missing, d.path() / "inner"}, 30000, &report);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(log.runs(), 2);
    EXPECT_EQ(count(linesOf(report), "Skipped missing folder: " + missing.string()), 1) << report;

    std::string empty = "x";
    EXPECT_TRUE(PluginScanner::scanFolders({}, 30000, &empty).empty());
    EXPECT_EQ(empty, "");
}

TEST_F(PluginScanTest, AJobThatStartsNoWorkerSaysSo) {
    PluginScanner::setWorkerPath(tools_.path() / "no_such_worker");
    ScanFolder d;
    const auto result = PluginScanner::runJob({7, {d.path()}, 30000});
    EXPECT_EQ(result.id, 7u);
    EXPECT_FALSE(result.workerStarted);
    EXPECT_NE(result.report.find("Cannot start " + (tools_.path() / "no_such_worker").string() + ": system error "),
              std::string::npos)
        << result.report;
    EXPECT_NE(result.report.find("Plug-in cache kept: no scan worker could be started."), std::string::npos);

    PluginScanner::setWorkerPath(QM_PROBER);
    EXPECT_TRUE(PluginScanner::runJob({8, {d.path()}, 30000}).workerStarted);
}

TEST_F(PluginScanTest, WorkerOutputIsParsedLineByLine) {
    // Good records with CR LF and lower-case hex, a malformed one between them, and a line of
    // diagnostics.
    PluginScanner::setWorkerPath(fakeWorker(
        "printf 'PLUGIN\\t2F61\\t4e\\t\\t46\\r\\n'\n"
        "printf 'PLUGIN\\t2F62\\t4E\\t56\\t46\\t00\\n'\n"
        "printf 'some diagnostic\\n\\n'\n"
        "printf 'PLUGIN\\t2F63\\t4E\\t56\\t\\n'"));
    ScanFolder d;
    std::string report;
    const auto found = PluginScanner::run(d.path(), 30000, &report, nullptr);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (PluginDescriptor{"/a", "N", "", "F"}));
    EXPECT_EQ(found[1], (PluginDescriptor{"/c", "N", "V", ""}));
    EXPECT_EQ(linesOf(report), (std::vector<std::string>{"Malformed scanner record", "some diagnostic",
                                                         "Scan finished: 2 plugin classes indexed in " + d.text()}));
}

TEST_F(PluginScanTest, TheWorkerGetsNoEngineSettingsNoInputAndNoEngineDescriptors) {
    ::setenv("DAW_WS_TOKEN", "secret-token", 1);
    ::setenv("QM_OTHER_SETTING", "x", 1);
    // A descriptor without close-on-exec, numbered apart from the shell's own.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    PluginScanner::setWorkerPath(fakeWorker("env; echo \"stdin $(readlink /proc/self/fd/0)\"; "
                                            "ls /proc/$$/fd | tr '\\n' ' '; echo"));
    ScanFolder d;
    std::string report;
    PluginScanner::run(d.path(), 30000, &report, nullptr);
    ::close(leaked);
    ::unsetenv("DAW_WS_TOKEN");
    ::unsetenv("QM_OTHER_SETTING");
    EXPECT_EQ(report.find("secret-token"), std::string::npos) << report;
    EXPECT_EQ(report.find("QM_OTHER_SETTING"), std::string::npos);
    EXPECT_NE(report.find("\nPATH="), std::string::npos);
    EXPECT_NE(report.find("stdin /dev/null\n"), std::string::npos);
    // The shell's own descriptors only: input, output, error and the script it reads (which the
    // shell keeps at 10 or above).
    const auto lines = linesOf(report);
    const auto fds = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("0 1 "); });
    ASSERT_NE(fds, lines.end()) << report;
    std::stringstream listed(*fds);
    std::vector<int> open;
    for (int fd; listed >> fd;) open.push_back(fd);
    std::sort(open.begin(), open.end());
    ASSERT_EQ(open.size(), 4u) << *fds;
    EXPECT_EQ(open[2], 2);
    EXPECT_GE(open[3], 10);
    EXPECT_LT(open[3], 100);
}

TEST_F(PluginScanTest, AFloodOfDiagnosticsLeavesABoundedReport) {
    // About 1 MB of diagnostics.
    PluginScanner::setWorkerPath(fakeWorker("i=0; while [ $i -lt 16000 ]; do "
                                            "echo \"diagnostic line $i of a worker that talks far too much\"; "
                                            "i=$((i+1)); done"));
    ScanFolder d;
    std::string report;
    PluginScanner::scanFolders({d.path()}, 60000, &report);
    EXPECT_LT(report.size(), 64068u);
    EXPECT_GT(report.size(), 63000u);
    std::size_t notices = 0;
    for (auto at = report.find("Report truncated"); at != std::string::npos; at = report.find("Report truncated", at + 1))
        ++notices;
    EXPECT_EQ(notices, 1u);
    EXPECT_TRUE(report.ends_with(daw::kScanReportTruncated));
}

class PluginScanCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("DAW_DATA_DIR", data_.text().c_str(), 1); }
    void TearDown() override { ::unsetenv("DAW_DATA_DIR"); }
    ScanFolder data_;
};

TEST_F(PluginScanCacheTest, LoadsWhatItSavedAndSkipsBadLines) {
    std::vector<PluginDescriptor> list;
    EXPECT_FALSE(daw::PluginScanCache::load(list)) << "nothing saved yet";

    const std::vector<PluginDescriptor> saved = {
        {"/p/Grüße.vst3", "Hall \xE2\x80\x94 Räume", "", ""},
        {"/p/b.vst3", "B", "Vendor", "Fx|Delay"},
    };
    daw::PluginScanCache::save(saved);
    ASSERT_TRUE(daw::PluginScanCache::load(list));
    EXPECT_EQ(list, saved);

    // CR LF and lower case load alike; a PLUGIN line, five fields, an odd field and a blank
    // line are skipped.
    const std::string good = "2f78\t4e\t56\t43";
    std::ofstream(daw::PluginScanCache::path(), std::ios::binary)
        << good << "\r\n"
        << "PLUGIN\t" << good << "\n"
        << good << "\t43\n"
        << "2F7\t4E\t56\t43\n"
        << "\n"
        << "2F79\t4E\t56\t43\n";
    ASSERT_TRUE(daw::PluginScanCache::load(list));
    EXPECT_EQ(list, (std::vector<PluginDescriptor>{{"/x", "N", "V", "C"}, {"/y", "N", "V", "C"}}));

    daw::PluginScanCache::save({});
    ASSERT_TRUE(daw::PluginScanCache::load(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(fs::file_size(daw::PluginScanCache::path()), 0u);
}

}  // namespace
