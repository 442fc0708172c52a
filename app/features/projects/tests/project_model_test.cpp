// The project browser's model: natural order, folders first, search across folders, entries
// without summaries, the name checks and the texts of the rows.

#include <gtest/gtest.h>

#include "project_fixtures.h"
#include "projects/project_model.h"

#include <cmath>
#include <limits>

using namespace qm::projects;
namespace proto = qm::protocol;
using qm::projects::test::summary;

namespace {

std::vector<std::string> names(const std::vector<ProjectEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

}  // namespace

TEST(ProjectModel, NaturalCompare) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {{"Take 9", "Take 10", -1}, {"Take 2", "take 10", -1}, {"Mix 007", "mix 7", 0},
                          {"b", "A", 1},             {"song", "song 1", -1},    {"a99999999999999999999999", "a100000000000000000000000", -1}};
    for (const auto& c : cases) {
        const int r = compareNatural(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ProjectModel, FoldersStayFirstForEveryKeyAndDirection) {
    const auto entries = buildEntries({"Zeta", "Take 10", "Alpha", "Take 9"},
                                      {summary("Zeta", 0, 0, 0, true), summary("Take 10", 5, 2, 10), summary("Alpha", 0, 0, 0, true),
                                       summary("Take 9", 50, 1, 20)});
    for (auto key : {ProjectSortKey::name, ProjectSortKey::durationSeconds, ProjectSortKey::trackCount, ProjectSortKey::modifiedAt}) {
        for (bool ascending : {true, false}) {
            const auto rows = visibleEntries(entries, ascending, "", "", key);
            ASSERT_EQ(rows.size(), 4u);
            EXPECT_TRUE(rows[0].isDirectory() && rows[1].isDirectory()) << int(key) << ascending;
            EXPECT_FALSE(rows[2].isDirectory() || rows[3].isDirectory());
        }
    }
    EXPECT_EQ(names(visibleEntries(entries, true, "", "", ProjectSortKey::name)), (std::vector<std::string>{"Alpha", "Zeta", "Take 9", "Take 10"}));
    EXPECT_EQ(names(visibleEntries(entries, false, "", "", ProjectSortKey::name)), (std::vector<std::string>{"Zeta", "Alpha", "Take 10", "Take 9"}));
    const auto byTracks = names(visibleEntries(entries, true, "", "", ProjectSortKey::trackCount));
    EXPECT_EQ(std::vector<std::string>(byTracks.begin() + 2, byTracks.end()), (std::vector<std::string>{"Take 9", "Take 10"}));
}

TEST(ProjectModel, SearchListsProjectsOfEveryFolderAndNoFolders) {
    const auto entries = buildEntries({"Band", "Band/Live Take", "Band/Old/Take two", "Take one", "Other"},
                                      {summary("Band", 0, 0, 0, true), summary("Live Take", 1, 1, 1), summary("Take two", 1, 1, 1),
                                       summary("Take one", 1, 1, 1), summary("Other", 1, 1, 1)});
    EXPECT_EQ(names(visibleEntries(entries, true, "", "  TAKE ", ProjectSortKey::name)),
              (std::vector<std::string>{"Band/Live Take", "Take one", "Band/Old/Take two"}));
    EXPECT_EQ(names(visibleEntries(entries, true, "Band", "   ", ProjectSortKey::name)), (std::vector<std::string>{"Band/Live Take"}));
    EXPECT_EQ(searchLocation("Band/Old/Take two"), "Band/Old");
    EXPECT_EQ(searchLocation("Take one"), "Projects");
    EXPECT_EQ(breadcrumbParts("Band/Old"), (std::vector<std::string>{"Band", "Old"}));
    EXPECT_TRUE(breadcrumbParts("").empty());
    EXPECT_EQ(breadcrumbTarget({"Band", "Old"}, 1), "Band");
}

TEST(ProjectModel, ShortSummariesSortAsMinusOneAndShowTheLastPart) {
    const auto entries = buildEntries({"a/First", "Second", "Third"}, {summary("First", 30, 2, 5)});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].displayName, "Second");
    EXPECT_FALSE(entries[2].summary);
    const auto rows = visibleEntries(buildEntries({"First", "Second"}, {summary("First", 0.5, 0, 0)}), true, "", "",
                                     ProjectSortKey::durationSeconds);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Second", "First"}));
    EXPECT_EQ(formatProjectDuration(std::numeric_limits<double>::quiet_NaN()), "\u2014");
    EXPECT_TRUE(visibleEntries({}, true, "", "", ProjectSortKey::name).empty());
}

TEST(ProjectModel, NameChecks) {
    const auto entries = buildEntries({"my-song", "Folder"}, {summary("my song", 1, 1, 1), summary("Folder", 0, 0, 0, true)});
    struct Case {
        std::string typed;
        ProjectBrowserMode mode;
        NameCheckKind kind;
        bool overwrite;
        std::string message;
    };
    const std::string exists = "A project named \u201CMy Song\u201D already exists. ";
    const std::vector<Case> cases = {
        {"  My Song  ", ProjectBrowserMode::saveAs, NameCheckKind::confirmOverwrite, true, exists + "Overwrite it?"},
        {"  My Song  ", ProjectBrowserMode::rename, NameCheckKind::confirmOverwrite, false, exists + "Overwrite it?"},
        {"  My Song  ", ProjectBrowserMode::open, NameCheckKind::exists, false, exists + "Choose a new name."},
        {"folder", ProjectBrowserMode::saveAs, NameCheckKind::exists, false, "A project named \u201C" "folder" "\u201D already exists. Choose a new name."},
        {std::string(129, 'x'), ProjectBrowserMode::saveAs, NameCheckKind::invalid, false, "Invalid project name."},
        {"a\tb", ProjectBrowserMode::saveAs, NameCheckKind::invalid, false, "Invalid project name."},
        {"   ", ProjectBrowserMode::open, NameCheckKind::invalid, false, "Invalid project name."},
        {"New one", ProjectBrowserMode::open, NameCheckKind::send, false, ""},
    };
    for (const auto& c : cases) {
        const auto check = checkSubmittedName(c.typed, c.mode, entries);
        EXPECT_EQ(check.kind, c.kind) << c.typed;
        EXPECT_EQ(check.overwrite, c.overwrite) << c.typed;
        EXPECT_EQ(check.message.value_or(""), c.message) << c.typed;
    }
    EXPECT_TRUE(copyNameExists("MY SONG", entries));
    EXPECT_TRUE(copyNameExists("My-Song", entries));
    EXPECT_FALSE(copyNameExists("Fresh", entries));
}

TEST(ProjectModel, Formats) {
    EXPECT_EQ(formatProjectDuration(75.2), "01:16");
    EXPECT_EQ(formatProjectDuration(3725), "1:02:05");
    EXPECT_EQ(formatProjectDuration(59.01), "01:00");
    EXPECT_EQ(formatProjectDuration(3600), "1:00:00");
    EXPECT_EQ(formatProjectDuration(-4), "00:00");
    EXPECT_EQ(formatProjectDuration(std::nan("")), "\u2014");
    EXPECT_EQ(formatModified(0), "\u2014");
    // The test runs with TZ=UTC.
    EXPECT_EQ(formatModified(1700000000000.0), "11/14/2023, 10:13:20 PM");
    EXPECT_EQ(formatModified(1700000000000.0 - 22 * 3600 * 1000.0), "11/14/2023, 12:13:20 AM");
}
