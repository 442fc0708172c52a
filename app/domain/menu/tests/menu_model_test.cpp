#include <gtest/gtest.h>

#include "menu/menu_model.h"
#include "menu/shortcut_spec.h"

namespace {

TEST(ShortcutSpec, ParsesAndLabels) {
    struct Case {
        const char* text;
        bool apple;
        QString label;
        QString appleLabel;
    };
    const Case cases[] = {
        {"Mod+Z", false, "Ctrl+Z", QString::fromUtf8("\u2303Z")},
        {"Mod+Z", true, "Win+Z", QString::fromUtf8("\u2318Z")},
        {"Ctrl+Shift+K", false, "Ctrl+Shift+K", QString::fromUtf8("\u2303\u21E7K")},
        {"Ctrl++", false, "Ctrl++", QString::fromUtf8("\u2303+")},
        {"Shift+/", false, "Shift+/", QString::fromUtf8("\u21E7/")},
        {"f12", false, "F12", "F12"},
        {"Alt+Left", false, "Alt+Left", QString::fromUtf8("\u2325Left")},
        {"ctrl+del", false, "Ctrl+Delete", QString::fromUtf8("\u2303Delete")},
        {"Esc", false, "Esc", "Esc"},
        {"Return", false, "Enter", "Enter"},
        {"space", false, "Space", "Space"},
        {"Ctrl+Alt+Shift+Win+PageUp", false, "Ctrl+Alt+Shift+Win+PAGE UP", QString::fromUtf8("\u2303\u2325\u21E7\u2318PAGE UP")},
        {"A+B", false, "B", "B"},  // several key pieces: the last wins
    };
    for (const Case& c : cases) {
        const ShortcutSpec s = ShortcutSpec::parse(c.text, c.apple);
        EXPECT_EQ(s.label(), c.label) << c.text;
        EXPECT_EQ(s.label(true), c.appleLabel) << c.text;
    }
    EXPECT_EQ(ShortcutSpec::parse("Ctrl+K").toString(), "ShortcutSpec(Ctrl+K)");
}

TEST(ShortcutSpec, EqualityIgnoresSpellingAndCase) {
    EXPECT_EQ(ShortcutSpec::parse(" ctrl + k "), ShortcutSpec::parse("Ctrl+K"));
    EXPECT_EQ(ShortcutSpec::parse("Control+A"), ShortcutSpec::parse("Ctrl+A"));
    EXPECT_EQ(ShortcutSpec::parse("option+cmd+x"), ShortcutSpec::parse("Alt+Meta+X"));
    EXPECT_EQ(qHash(ShortcutSpec::parse("Ctrl+K")), qHash(ShortcutSpec::parse("control+k")));
    EXPECT_FALSE(ShortcutSpec::parse("Ctrl+K") == ShortcutSpec::parse("Ctrl+Shift+K"));
    const ShortcutSpec modZ = ShortcutSpec::parse("Mod+Z", true);
    EXPECT_TRUE(modZ.meta);
    EXPECT_FALSE(modZ.ctrl);
    EXPECT_EQ(ShortcutSpec::parse("Ctrl+Shift+K").toQt(), QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K));
}

TEST(ShortcutSpec, RejectsWhatIsNoShortcut) {
    struct Case {
        const char* text;
        QString message;
        QString source;
    };
    const Case cases[] = {
        {"Ctrl+Shift", "No key in shortcut", "Ctrl+Shift"},
        {"", "No key in shortcut", ""},
        {"F0", "Unknown key", "F0"},
        {"F13", "Unknown key", "F13"},
        {"Ctrl+", "Unknown key", "Ctrl+"},  // one piece: a final "+" is never split off
        {"Ctrl+Banana", "Unknown key", "Banana"},
    };
    for (const Case& c : cases) {
        try {
            ShortcutSpec::parse(c.text);
            ADD_FAILURE() << c.text << " parsed";
        } catch (const ShortcutFormatError& e) {
            EXPECT_EQ(e.message, c.message) << c.text;
            EXPECT_EQ(e.source, c.source) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Menus

TEST(MenuModel, ItemsAreChooseableOnlyEnabledWithAction) {
    QmMenuItem noAction{false, "x", {}, std::nullopt, true, std::nullopt};
    QmMenuItem disabled{false, "x", [] {}, std::nullopt, false, std::nullopt};
    QmMenuItem ok{false, "x", [] {}, std::nullopt, true, true};
    EXPECT_FALSE(noAction.chooseable());
    EXPECT_FALSE(disabled.chooseable());
    EXPECT_TRUE(ok.chooseable());
    EXPECT_FALSE(QmMenuItem::separatorItem().chooseable());
}

}  // namespace
