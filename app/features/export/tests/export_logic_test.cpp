// The mix export's pure functions.

#include <gtest/gtest.h>

#include "export/export_logic.h"

using namespace qm::exporting;
namespace proto = qm::protocol;

namespace {

proto::ExportJobInfo job(std::uint64_t id, std::uint32_t completed, std::uint32_t total, const std::string& project = "Song") {
    proto::ExportJobInfo j;
    j.jobId = id;
    j.project = project;
    j.completed = completed;
    j.total = total;
    return j;
}

}  // namespace

TEST(ExportLogic, LoopbackHosts) {
    const std::pair<const char*, bool> cases[] = {{" LocalHost ", true}, {"127.0.0.2", true},        {"[::1]", true},   {"::1", true},
                                                  {"10.0.0.5", false},  {"localhost.example", false}, {"", false}};
    for (const auto& [host, loopback] : cases) EXPECT_EQ(isLoopbackHost(host), loopback) << host;
    EXPECT_EQ(remoteExportHost(true, "10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(remoteExportHost(true, "localhost"), std::nullopt);
    EXPECT_EQ(remoteExportHost(false, "10.0.0.5"), std::nullopt);
}

TEST(ExportLogic, Folders) {
    const std::pair<std::vector<std::string>, std::pair<const char*, const char*>> cases[] = {
        {{"/p/export/p-mix-3/a.wav", "/q/b.wav"}, {"/p/export/p-mix-3", "/p/export"}},
        {{"C:\\p\\export\\mix.wav"}, {"C:\\p\\export", "C:\\p"}},
        {{"mix.wav"}, {"", ""}},
        {{"/mix.wav"}, {"", ""}},
        {{}, {"", ""}},
    };
    for (const auto& [paths, want] : cases) {
        EXPECT_EQ(exportFolder(paths), want.first);
        EXPECT_EQ(exportsRootFolder(paths), want.second);
    }
}

TEST(ExportLogic, JobsAndStatus) {
    EXPECT_EQ(exportsAggregatePercent({job(1, 1, 2), job(2, 4, 4)}), "75%");
    EXPECT_EQ(exportsAggregatePercent({job(1, 0, 0)}), "0%");
    EXPECT_EQ(exportsAggregatePercent({job(1, 6, 4)}), "150%");
    EXPECT_EQ(exportsAggregatePercent({}), "");
    EXPECT_EQ(exportJobLabel(job(1, 6, 4)), "Song - 100% (6/4)");
    EXPECT_EQ(exportJobLabel(job(1, 0, 0, "")), "Export - 0% (0/0)");
    EXPECT_EQ(exportJobPercent(job(1, 6, 4)), 100);
    EXPECT_DOUBLE_EQ(exportJobFraction(job(1, 1, 4)), 0.25);

    proto::S2C_ExportResult failed;
    failed.ok = false;
    EXPECT_EQ(exportStatusLine(false, std::nullopt, &failed), (ExportStatusLine{"Export failed.", ExportStatusKind::error}));
    proto::S2C_ExportResult mixed;
    mixed.ok = true;
    mixed.filesWritten = {"/p/export/j/a.wav", "/p/export/j/a.opus"};
    mixed.errors = {"aac: no encoder", "disk"};
    EXPECT_EQ(exportStatusLine(false, std::nullopt, &mixed).text, "2 file(s) written -- 2 error(s): aac: no encoder; disk");
    EXPECT_EQ(exportStatusLine(false, std::string("studio"), &mixed).text,
              "2 file(s) written on studio in /p/export/j -- 2 error(s): aac: no encoder; disk");
    EXPECT_EQ(exportStatusLine(false, std::nullopt, &mixed).kind, ExportStatusKind::ok);
    EXPECT_EQ(exportStatusLine(true, std::nullopt, &mixed), (ExportStatusLine{"Exporting...", ExportStatusKind::loading}));
    EXPECT_EQ(exportStatusLine(false, std::nullopt, nullptr), ExportStatusLine{});
    EXPECT_FALSE(canStartExport({false, false, false}, true));
    EXPECT_FALSE(canStartExport({}, false));
    EXPECT_TRUE(canStartExport({}, true));
}
