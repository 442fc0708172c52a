// The menu's rules without widgets: the groups a state gives, the command search's list and
// filter, the shortcuts dialog's rows, the view mode's stored form and the insert position.

#include <gtest/gtest.h>

#include "shell/menu_rules.h"
#include "timeline/locators.h"

using namespace qm::shell;

namespace {

QStringList labels(const QmMenuGroup& g) {
    QStringList out;
    for (const auto& i : g.items) out << (i.separator ? QStringLiteral("-") : i.label);
    return out;
}

const QmMenuItem& find(const QList<QmMenuGroup>& groups, const QString& group, const QString& label) {
    for (const auto& g : groups)
        if (g.label == group)
            for (const auto& i : g.items)
                if (i.label == label) return i;
    throw std::runtime_error("no item " + label.toStdString());
}

struct NoLocators : qm::timeline::LocatorSession {
    qm::timeline::LocatorProjectView view;
    qm::timeline::LocatorProjectView project() const override { return view; }
    void setLocator(int, std::int64_t) override {}
    void addMarker(std::int64_t) override {}
};

TEST(MenuModel, GroupsFollowTheCallbacks) {
    MenuCallbacks cb;
    auto groups = buildMenuGroups({}, cb);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[2].items.size(), 8);
    const QStringList multitrack = labels(groups[2]);
    EXPECT_EQ(multitrack.indexOf("Add Bus"), multitrack.indexOf("Export Each MIDI Track to Its Own File...") + 1);

    NoLocators session;
    qm::timeline::LocatorController locators(session, [](double) {}, [] { return 0.0; }, [] { return 0.0; });
    cb.locators = &locators;
    cb.onAddAmbientTrack = [] {};
    groups = buildMenuGroups({}, cb);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[2].items.size(), 9);
    EXPECT_EQ(groups[3].items.size(), 24);
    EXPECT_EQ(groups[3].items[10].label, "Set Locator 1 at Playhead");
    EXPECT_EQ(labels(groups[1]), (QStringList{"Undo", "Redo", "Undo History...", "Command Search...", "Keyboard Shortcuts...", "-",
                                              "Find Spoken Words...", "Fill Gaps"}));
    EXPECT_EQ(find(groups, "Edit", "Command Search...").shortcut->label(), "Ctrl+K");
}

TEST(MenuModel, SaveProjectAndHistoryLabels) {
    struct Case {
        std::optional<QString> name;
        bool dirty;
        bool enabled;
        bool saves;  // else opens the browser in saveAs mode
    };
    const Case cases[] = {{std::nullopt, true, false, false}, {QString(), true, false, false}, {"Song", false, false, true}, {"Song", true, true, true}};
    for (const Case& c : cases) {
        QString saved;
        std::optional<ProjectDialogMode> opened;
        MenuCallbacks cb;
        cb.onSaveProject = [&](const QString& n) { saved = n; };
        cb.onProjectDialog = [&](ProjectDialogMode m) { opened = m; };
        MenuState s;
        s.projectName = c.name;
        s.dirty = c.dirty;
        const auto item = find(buildMenuGroups(s, cb), "File", "Save Project");
        EXPECT_EQ(item.enabled, c.enabled);
        item.action();
        EXPECT_EQ(saved, c.saves ? *c.name : QString());
        EXPECT_EQ(opened.has_value(), !c.saves);
        if (opened) {
            EXPECT_EQ(*opened, ProjectDialogMode::saveAs);
        }
    }

    const QString thirty = "Move Clip to the Second Track.";  // 30 characters
    ASSERT_EQ(thirty.size(), 30);
    EXPECT_EQ(undoMenuLabel(thirty), "Undo " + thirty);
    EXPECT_EQ(undoMenuLabel("Move Clip to the Second Track!!"), "Undo Move Clip to the Second Track" + QString(QChar(0x2026)));
    EXPECT_EQ(redoMenuLabel("abcdefghijklmnopqrstuvwxyzab   de"), "Redo abcdefghijklmnopqrstuvwxyzab" + QString(QChar(0x2026)));
    EXPECT_EQ(undoMenuLabel(std::nullopt), "Undo");
    EXPECT_EQ(redoMenuLabel(QString()), "Redo");
    MenuState s;
    s.undoLabel = "Move Clip";
    s.canUndo = true;
    const auto groups = buildMenuGroups(s, {});
    EXPECT_TRUE(find(groups, "Edit", "Undo Move Clip").enabled);
    EXPECT_FALSE(find(groups, "Edit", "Redo").enabled);
}

TEST(CommandSearch, FiltersMenuAndReferenceEntries) {
    qm::keymap::Keymap keymap;
    MenuState s;
    s.canUndo = true;
    const auto entries = commandEntriesFor(buildMenuGroups(s, {}), keymap);
    const auto names = [&](const QString& q) {
        QStringList out;
        for (const auto& e : filterCommands(entries, q)) out << e.label;
        return out;
    };
    EXPECT_EQ(names("save proj"), (QStringList{"Save Project As..."}));  // Save Project is disabled: no name
    EXPECT_EQ(names("ctrl+z"), (QStringList{"Undo"}));
    EXPECT_EQ(names("transport"), (QStringList{"Play / stop", "Play from the start"}));
    EXPECT_TRUE(names("redo").isEmpty());  // nothing to redo: not listed
    EXPECT_TRUE(names("zzz nothing").isEmpty());
    EXPECT_EQ(filterCommands(entries, "   ").size(), entries.size());

    s.projectName = "Song";
    s.dirty = true;
    const auto withName = commandEntriesFor(buildMenuGroups(s, {}), keymap);
    QStringList found;
    for (const auto& e : filterCommands(withName, "save proj")) found << e.label;
    EXPECT_EQ(found, (QStringList{"Save Project", "Save Project As..."}));
}

TEST(CommandSearch, ReferenceAndLocatorShortcutsFollowTheKeymap) {
    qm::keymap::Keymap keymap;
    EXPECT_EQ(locatorShortcut("Locators", "Go to Locator 3", keymap), "3");
    EXPECT_EQ(locatorShortcut("Locators", "Set Locator 2 at Playhead", keymap), "Shift+2");
    EXPECT_EQ(locatorShortcut("Locators", "Next Marker", keymap), ".");
    EXPECT_EQ(locatorShortcut("Locators", "Previous Marker", keymap), ",");
    EXPECT_EQ(locatorShortcut("Locators", "Add Marker at Playhead", keymap), "M");
    EXPECT_EQ(locatorShortcut("Locators", "Locators and Markers...", keymap), "");
    EXPECT_EQ(locatorShortcut("Edit", "Go to Locator 3", keymap), "");

    const auto shortcutOf = [&](const QString& label) {
        for (const auto& e : commandEntriesFor({}, keymap))
            if (e.label == label) return e.shortcut;
        return QStringLiteral("?");
    };
    keymap.set("Timeline/Select tool", "B", {});
    EXPECT_EQ(shortcutOf("Select tool"), "B");
    keymap.set("Timeline/Select tool", "", {});
    EXPECT_EQ(shortcutOf("Select tool"), "");
    EXPECT_EQ(shortcutOf("Trim tool"), "T");
}

TEST(ShortcutRows, EditableAndReadOnlyRows) {
    const auto rows = shortcutRows(buildMenuGroups({}, {}));
    const auto readOnly = std::count_if(rows.begin(), rows.end(), [](const ShortcutRow& r) { return r.readOnly; });
    EXPECT_EQ(readOnly, 11);
    const auto byId = [&](const QString& id) {
        for (const auto& r : rows)
            if (r.id == id) return r;
        throw std::runtime_error("no row " + id.toStdString());
    };
    EXPECT_EQ(byId("Edit/Undo").defaultShortcut, "Mod+Z");
    EXPECT_EQ(byId("Edit/Command Search...").defaultShortcut, "Mod+K");
    EXPECT_EQ(byId("Locators/Set locator 1 at the playhead").defaultShortcut, "Shift+1");
    EXPECT_EQ(byId("Clips/Duplicate clip").defaultShortcut, "Mod+D");
    EXPECT_TRUE(byId("ref/Transport/Play / stop").readOnly);
    const auto defaults = shortcutDefaults(rows);
    EXPECT_EQ(defaults.count("ref/Transport/Play / stop"), 0u);
    EXPECT_EQ(defaults.at("Timeline/Select tool"), "V");

    qm::keymap::Keymap keymap;
    keymap.set("Edit/Undo", "Mod+U", defaults);
    EXPECT_EQ(shownShortcut(byId("Edit/Undo"), keymap), "Ctrl+U");
    keymap.set("Edit/Keyboard Shortcuts...", "Mod+K", defaults);
    EXPECT_EQ(shownShortcut(byId("Edit/Command Search..."), keymap), "");
    keymap.set("Edit/Fill Gaps", "Mod+Nonsense+", defaults);
    EXPECT_EQ(shownShortcut(byId("Edit/Fill Gaps"), keymap), "Mod+Nonsense+");
}

TEST(ViewMode, StoredNames) {
    const std::pair<std::optional<std::string>, ViewMode> cases[] = {
        {std::nullopt, ViewMode::editing}, {"Script", ViewMode::editing}, {"odd", ViewMode::editing},
        {"foley", ViewMode::foley},        {"script", ViewMode::script},   {"voice", ViewMode::voice},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(parseViewMode(text), mode) << text.value_or("<none>");
    EXPECT_EQ(viewModeLabel(ViewMode::performance), "Performance");
}

TEST(InsertPosition, AfterTheSelectedVisibleRow) {
    const auto track = [](std::uint32_t id, std::uint32_t order, bool mic = true) {
        qm::protocol::TrackInfoDto t;
        t.id = id;
        t.order = order;
        t.supportsMicArm = mic;
        return t;
    };
    const auto bus = [](std::uint32_t id, std::uint32_t order) {
        qm::protocol::BusInfoDto b;
        b.id = id;
        b.order = order;
        return b;
    };
    const std::vector tracks{track(10, 0), track(11, 1, false), track(12, 2)};
    const std::vector buses{bus(20, 0), bus(21, 5)};
    const std::pair<std::int64_t, std::int64_t> cases[] = {{2, 2}, {1, 3}, {0, 1}, {33, 3}, {32, 3}, {-1, 3}, {7, 3}};
    for (const auto& [selected, answer] : cases) EXPECT_EQ(computeInsertPositionAfterSelected(buses, selected, tracks), answer) << selected;
    EXPECT_EQ(computeInsertPositionAfterSelected({bus(20, 0)}, 33, tracks), 2);
    EXPECT_EQ(computeInsertPositionAfterSelected({}, 0, {track(1, 1000000)}), 0);
}

TEST(MixerBounds, ClampsToTheWindow) {
    EXPECT_EQ(MixerBounds::initial(30), 75);
    EXPECT_EQ(MixerBounds::initial(500), 420);
    EXPECT_EQ(MixerBounds::initial(std::nullopt), 106);
    EXPECT_EQ(MixerBounds::maxFor(250), 75);
    EXPECT_EQ(MixerBounds::shown(300, 250), 75);
    EXPECT_EQ(MixerBounds::shown(300, 720), 300);
    EXPECT_EQ(MixerBounds::shown(500, 2000), 420);
}

}  // namespace

#include "shell/templates_store.h"

#include <QTemporaryDir>

namespace {

TEST(TemplatesStore, SavedFilesReadBackAndKitDescriptions) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    EXPECT_TRUE(loadUserTemplates(folder).empty());  // no folder yet

    const auto project = builtInTemplates()[0].build();
    const auto file = saveUserTemplate(folder, "  My / sketch ", *project);
    EXPECT_EQ(file.filename().string(), "My _ sketch.template.json");
    saveUserTemplate(folder, "another", *builtInTemplates()[3].build());
    const auto loaded = loadUserTemplates(folder);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "another");
    EXPECT_EQ(loaded[1].name, "My / sketch");
    EXPECT_TRUE(loaded[1].user);
    EXPECT_EQ(loaded[1].build()->tracks.size(), 3u);
    EXPECT_THROW(saveUserTemplate(folder, "   ", *project), std::runtime_error);
    deleteUserTemplate(loaded[0]);
    EXPECT_EQ(loadUserTemplates(folder).size(), 1u);

    InstrumentPreset kit{"My kit", "kit", 0, {}, "free", {qm::midi::DrumPad{36, "/k.wav", 0, 0, 0}}, true};
    EXPECT_EQ(presetDescription(kit), "Drum machine with 1 sample pad");
    kit.pads.resize(3);
    EXPECT_EQ(presetDescription(kit), "Drum machine with 3 sample pads");
    kit.pads.resize(1);
    saveUserPreset(folder, kit);
    const auto presets = loadUserPresets(folder);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].pads, kit.pads);
    EXPECT_EQ(presetDescription(builtInInstrumentPresets().back()), "Built-in drum kit");
    EXPECT_EQ(builtInInstrumentPresets().size(), 11u);
}

}  // namespace
