#include "base/durable_write.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <sys/resource.h>

namespace fs = std::filesystem;
using daw::test::readFile;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

std::size_t countTemporaries(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".tmp") ++n;
    }
    return n;
}

TEST(DurableWrite, ReplacesOrCreatesWithExactContent) {
    TempFolder dir;
    struct Case {
        const char* before;  // nullptr: no target yet
        std::string content;
    };
    const Case cases[] = {
        {nullptr, "{\"a\": 1}"},
        {"old content that is longer", "new"},
        {"something", ""},
        {nullptr, std::string("bin\0ary\xff", 8)},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path target = dir / (std::to_string(i++) + "t.json");
        if (c.before) writeFile(target, c.before);
        std::string error = "untouched";
        ASSERT_TRUE(daw::writeFileAtomically(target, c.content, error)) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(readFile(target), c.content);
    }
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

TEST(DurableWrite, MissingFolderIsReportedWithTheTargetPath) {
    TempFolder dir;
    const fs::path target = dir / "absent" / "x.json";
    std::string error;
    EXPECT_FALSE(daw::writeFileAtomically(target, "x", error));
    EXPECT_EQ(error, "Could not open for writing " + target.string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(target));
}

TEST(DurableWrite, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    // A file-size limit makes the write fail the way a full disk does.
    TempFolder dir;
    const fs::path target = dir / "settings.ini";
    writeFile(target, "old");
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = daw::writeFileAtomically(target, std::string(4096, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("Could not write " + target.string() + ": ", 0), 0u) << error;
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

TEST(DurableWrite, SweepsOnlyStaleTemporariesOfTheTargetOncePerFolder) {
    TempFolder dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    struct Entry {
        const char* name;
        bool aged;
        bool removed;
    };
    const Entry entries[] = {
        {"data.json.123.7.tmp", true, true},
        {"data.json.123.8.tmp", false, false},
        {"data.json.123.tmp", true, false},
        {"data.json.x1.7.tmp", true, false},
        {"data.json..7.tmp", true, false},
        {"data.json.1.2.3.tmp", true, false},
        {"other.json.1.2.tmp", true, false},
    };
    for (const auto& e : entries) {
        writeFile(dir / e.name, "x");
        if (e.aged) fs::last_write_time(dir / e.name, old);
    }
    fs::create_directory(dir / "data.json.5.5.tmp");
    fs::last_write_time(dir / "data.json.5.5.tmp", old);

    std::string error;
    ASSERT_TRUE(daw::writeFileAtomically(dir / "data.json", "{}", error)) << error;
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::exists(dir / "data.json.5.5.tmp"));

    // The folder was swept already: a later stale temporary stays for this process.
    writeFile(dir / "data.json.9.9.tmp", "x");
    fs::last_write_time(dir / "data.json.9.9.tmp", old);
    ASSERT_TRUE(daw::writeFileAtomically(dir / "data.json", "{}", error)) << error;
    EXPECT_TRUE(fs::exists(dir / "data.json.9.9.tmp"));
}

TEST(DurableCopy, RefusesToReplaceUnlessAskedAndNeverFollowsALink) {
    TempFolder dir;
    writeFile(dir / "src", "source");
    writeFile(dir / "dst", "keep");
    EXPECT_EQ(daw::copyFileDurably(dir / "src", dir / "dst", false), EEXIST);
    EXPECT_EQ(readFile(dir / "dst"), "keep");
    EXPECT_EQ(daw::copyFileDurably(dir / "src", dir / "dst", true), 0);
    EXPECT_EQ(readFile(dir / "dst"), "source");

    writeFile(dir / "victim", "victim");
    fs::create_symlink(dir / "victim", dir / "link");
    EXPECT_EQ(daw::copyFileDurably(dir / "src", dir / "link", true), 0);
    EXPECT_EQ(readFile(dir / "victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
}

}  // namespace
