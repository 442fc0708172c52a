#include "keymap/keymap.h"

#include <gtest/gtest.h>

namespace {

using qm::persistence::MemoryKeyValueStore;
using qm::keymap::Keymap;

struct KeymapFixture : ::testing::Test {
    MemoryKeyValueStore store;
    Keymap& keymap = Keymap::instance();
    int notified = 0;
    std::function<void()> remove;
    void SetUp() override {
        keymap.attach(&store);
        remove = keymap.onChange([this] { ++notified; });
        notified = 0;
    }
    void TearDown() override {
        remove();
        keymap.attach(nullptr);
    }
};

TEST_F(KeymapFixture, BindingTakesTheShortcutFromItsOtherOwner) {
    const std::map<QString, QString> defaults{{"Edit/Command Search...", "Mod+K"}, {"File/New Project", ""}};
    keymap.set("File/New Project", "Mod+K", defaults);
    EXPECT_EQ(keymap.current("Edit/Command Search...", "Mod+K"), "");
    EXPECT_EQ(keymap.current("File/New Project", ""), "Mod+K");
    EXPECT_EQ(*store.getString(Keymap::kStoreKey), R"({"Edit/Command Search...":"","File/New Project":"Mod+K"})");

    QmMenuGroup edit{"Edit", {QmMenuItem{false, "Command Search...", [] {}, ShortcutSpec::parse("Mod+K"), true, std::nullopt}}};
    QmMenuGroup locators{"Locators", {QmMenuItem{false, "Go to locator 1", [] {}, ShortcutSpec::parse("1"), true, std::nullopt}}};
    const auto applied = keymap.applyKeymap({edit, locators});
    EXPECT_FALSE(applied[0].items[0].shortcut) << "an empty override shows no shortcut";
    EXPECT_TRUE(applied[1].items[0].shortcut);

    const int before = notified;
    keymap.reset("Timeline/Slip tool");
    EXPECT_EQ(notified, before) << "nothing to reset: no notification";

    // A fresh attach reads the stored overrides back; junk reads as none.
    keymap.attach(&store);
    EXPECT_EQ(keymap.overrides().size(), 2u);
    store.setString(Keymap::kStoreKey, "[1,2]");
    keymap.attach(&store);
    EXPECT_TRUE(keymap.overrides().empty());
    store.setString(Keymap::kStoreKey, "not json");
    keymap.attach(&store);
    EXPECT_TRUE(keymap.overrides().empty());
}

TEST_F(KeymapFixture, TimelineKeysFollowTheirOverrides) {
    keymap.set("Timeline/Slip tool", "B", {});
    EXPECT_EQ(keymap.remapTimelineKey("b"), QString("Y"));
    EXPECT_EQ(keymap.remapTimelineKey("Y"), std::nullopt);
    EXPECT_EQ(keymap.remapTimelineKey("R"), QString("R"));
    keymap.set("Timeline/Trim tool", "", {});
    EXPECT_EQ(keymap.remapTimelineKey("T"), std::nullopt);
}

TEST_F(KeymapFixture, MatchesKeyEventsAndWritesShortcutTexts) {
    qm::keymap::KeyEventState ctrlZ{QmKeys::character('z'), true, false, false, false};
    EXPECT_TRUE(keymap.matches("Edit/Undo", "Mod+Z", ctrlZ));
    ctrlZ.shift = true;
    EXPECT_FALSE(keymap.matches("Edit/Undo", "Mod+Z", ctrlZ));
    EXPECT_FALSE(keymap.matches("Edit/Nothing", "", ctrlZ));
    EXPECT_FALSE(keymap.matches("Edit/Bad", "Mod+Nope", ctrlZ));

    EXPECT_EQ(Keymap::specTextFor(QmKeys::character('a'), false, true, false, true), "Mod+Shift+A");
    EXPECT_EQ(Keymap::specTextFor(QmKeys::named(QmKeys::space), false, true, false, false), "Mod+Space");
    EXPECT_EQ(Keymap::commandId("Edit", "Undo Move Clip"), "Edit/Undo");
    EXPECT_EQ(Keymap::commandId("File", "Undo Move Clip"), "File/Undo Move Clip");
    EXPECT_FALSE(Keymap::parse(""));
}

}  // namespace
