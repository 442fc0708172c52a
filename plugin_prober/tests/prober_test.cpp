// The scan worker program on real test modules in temporary folders.

#include "engine/src/plugins/tests/scan_fixture.h"
#include "plugin_prober/scan_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using daw::scan::PluginDescriptor;
using daw::testing::linesOf;
using daw::testing::runProgram;
using daw::testing::ScanFolder;

daw::testing::ProgramRun prober(const std::vector<std::string>& args) { return runProgram(QM_PROBER, args); }

// The records of a run's standard output, decoded; the raw line of each record too.
std::vector<PluginDescriptor> recordsOf(const std::string& out, std::vector<std::string>* raw = nullptr) {
    std::vector<PluginDescriptor> records;
    for (const std::string& line : linesOf(out)) {
        if (!line.starts_with("PLUGIN\t")) continue;
        PluginDescriptor d;
        EXPECT_TRUE(daw::scan::splitRecordFields(line.substr(7), d)) << line;
        records.push_back(d);
        if (raw) raw->push_back(line);
    }
    return records;
}

std::vector<std::string> pathsOf(const std::vector<PluginDescriptor>& records) {
    std::vector<std::string> paths;
    for (const auto& r : records) paths.push_back(r.path);
    return paths;
}

TEST(ProberCommandLine, BadShapesExitWithTwoAndWriteNothing) {
    ScanFolder d;
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--scan-worker"},
        {"--scan-worker", d.text(), "--block"},
        {"--scan-worker", d.text(), "--Block", "x"},
        {"--Scan-worker", d.text()},
        {d.text(), "--scan-worker"},
    };
    for (const auto& args : bad) {
        const auto run = prober(args);
        EXPECT_EQ(run.exitCode, 2) << args.size();
        EXPECT_EQ(run.out + run.err, "");
    }
    const auto good = prober({"--scan-worker", d.text()});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "");
}

TEST(ProberWalk, ReportsEveryAudioClassOfEveryModuleItFinds) {
    ScanFolder d;
    d.addBundle("qm_test_three_classes", "a.vst3");
    d.addFile("qm_test_gain", "B.VST3");
    d.addFile("qm_test_gain", ".vst3");
    d.addBundle("qm_test_synth", "sub/c.vst3");
    d.addBundle("qm_test_gain", "Grüße.vst3");
    std::filesystem::create_directories(d.path() / "notes.vst3x");

    const auto run = prober({"--scan-worker", d.text()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> raw;
    const auto records = recordsOf(run.out, &raw);

    // Three classes of one module: same path, factory order; the class without sub-categories
    // and vendor ends its record with a TAB before the line end.
    std::vector<PluginDescriptor> fromA;
    std::vector<std::string> rawA;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].path == d.text() + "/a.vst3") {
            fromA.push_back(records[i]);
            rawA.push_back(raw[i]);
        }
    }
    ASSERT_EQ(fromA.size(), 3u) << run.out;
    EXPECT_EQ(fromA[0], (PluginDescriptor{d.text() + "/a.vst3", "QM Test Gain", "Quillmere", "Fx"}));
    EXPECT_EQ(fromA[1].name, "QM Test Second");
    EXPECT_EQ(fromA[2], (PluginDescriptor{d.text() + "/a.vst3", "QM Test Third", "", ""}));
    EXPECT_TRUE(rawA[2].ends_with("\t\t")) << "empty vendor and category";

    auto paths = pathsOf(records);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{d.text() + "/B.VST3", d.text() + "/Grüße.vst3", d.text() + "/a.vst3",
                                               d.text() + "/sub/c.vst3"}));
    // The non-ASCII name is carried as its UTF-8 bytes.
    EXPECT_NE(run.out.find(daw::scan::encodeHexField("Grüße")), std::string::npos);
    EXPECT_NE(run.out.find("C3BC"), std::string::npos);
    for (const std::string& line : linesOf(run.out)) EXPECT_TRUE(line.starts_with("PLUGIN\t")) << line;
    EXPECT_NE(run.err.find("[VST3 scan] Loading " + d.text() + "/sub/c.vst3\n"), std::string::npos);
    EXPECT_EQ(run.err.find("/.vst3"), std::string::npos) << "a file named .vst3 is no module";
}

TEST(ProberWalk, SymbolicLinksAreNotFollowed) {
    ScanFolder modules, d;
    modules.addBundle("qm_test_gain", "a.vst3");
    std::filesystem::create_directory_symlink(modules.path(), d.path() / "link");
    const auto run = prober({"--scan-worker", d.text()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "[VST3 scan] Skipping symbolic link " + d.text() + "/link\n");
}

TEST(ProberBlockList, ExactNormalisedPathsAreSkipped) {
    ScanFolder d;
    d.addBundle("qm_test_gain", "a.vst3");
    d.addBundle("qm_test_synth", "b.vst3");

    const auto blocked = prober({"--scan-worker", d.text(), "--block", d.text() + "/a.vst3/", "--block", "", "--block",
                                 d.text() + "/a.vst3"});
    EXPECT_EQ(blocked.exitCode, 0);
    EXPECT_EQ(pathsOf(recordsOf(blocked.out)), std::vector<std::string>{d.text() + "/b.vst3"});
    const auto lines = linesOf(blocked.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Skipped blocked plug-in: " + d.text() + "/a.vst3"), 1);
    EXPECT_NE(blocked.err.find("[VST3 scan] Skipping blocked plug-in " + d.text() + "/a.vst3"), std::string::npos);

    const auto otherCase = prober({"--scan-worker", d.text(), "--block", d.text() + "/A.vst3"});
    EXPECT_EQ(recordsOf(otherCase.out).size(), 2u);
    EXPECT_EQ(otherCase.out.find("Skipped"), std::string::npos);
}

TEST(ProberModules, ALoadFailureIsOneProblemLineAndTheWalkGoesOn) {
    ScanFolder d;
    const auto broken = d.path() / "broken.vst3";
    std::filesystem::create_directories(broken);
    d.addBundle("qm_test_gain", "good.vst3");
    const auto run = prober({"--scan-worker", d.text()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(recordsOf(run.out).size(), 1u);
    const auto lines = linesOf(run.out);
    const auto problems = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with("Problem plug-in: " + d.text() + "/broken.vst3 | failed to load: ");
    });
    EXPECT_EQ(problems, 1);
    EXPECT_NE(run.err.find("Module::create failed: " + d.text() + "/broken.vst3 : "), std::string::npos);
}

TEST(ScanFormat, HexFieldsAndRecordSplit) {
    std::string bytes;
    EXPECT_TRUE(daw::scan::decodeHexField("", bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_TRUE(daw::scan::decodeHexField("4a6B", bytes));
    EXPECT_EQ(bytes, "Jk");
    EXPECT_FALSE(daw::scan::decodeHexField("4", bytes));
    EXPECT_FALSE(daw::scan::decodeHexField("4G", bytes));
    EXPECT_EQ(daw::scan::encodeHexField("\xff\x01"), "FF01");

    PluginDescriptor d;
    EXPECT_TRUE(daw::scan::splitRecordFields("41\t42\t\t43", d));
    EXPECT_EQ(d, (PluginDescriptor{"A", "B", "", "C"}));
    for (const char* bad : {"41\t42\t43", "41\t42\t43\t44\t45", "41\t42\t4\t44", "41\t42\tZZ\t44", ""}) {
        EXPECT_FALSE(daw::scan::splitRecordFields(bad, d)) << bad;
    }
    EXPECT_EQ(daw::scan::normaliseBlockPath("/a/b//"), "/a/b");
    EXPECT_EQ(daw::scan::normaliseBlockPath("/"), "/");
    EXPECT_EQ(daw::scan::formatProblemLine("/x", "why"), "Problem plug-in: /x | why\n");
}

}  // namespace
