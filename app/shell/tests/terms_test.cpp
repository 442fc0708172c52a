// The terms store's stored form and the terms screen's gate, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "shell/terms.h"

using namespace qm::shell;

TEST(TermsStore, DecodesOnlyAValidCurrentAcceptance) {
    struct Case {
        std::optional<std::string> text;
        bool hasAcceptance;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {R"({"version":"2026-10-11","acceptedAt":"2027-03-05T00:30:00.000Z"})", true, true},
        {R"({"version":"2025-01-01","acceptedAt":"2027-03-05T00:30:00.000Z"})", true, false},
        {R"({"version":"","acceptedAt":"2027-03-05T00:30:00.000Z"})", false, false},
        {R"({"version":"2026-10-11","acceptedAt":"yesterday"})", false, false},
        {"not json", false, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        TermsStore store([&] { return c.text; }, {});
        store.load();
        EXPECT_TRUE(store.loaded());
        EXPECT_EQ(store.acceptance().has_value(), c.hasAcceptance) << c.text.value_or("none");
        EXPECT_EQ(store.accepted(), c.accepted) << c.text.value_or("none");
    }
}

TEST(TermsStore, AcceptWritesTheCurrentVersionAndAFailedWriteStillAccepts) {
    std::optional<std::string> stored;
    TermsStore store([&] { return stored; }, [&](const std::string& t) { stored = t; });
    store.load();
    store.accept();
    ASSERT_TRUE(stored);
    TermsStore again([&] { return stored; }, {});
    again.load();
    EXPECT_TRUE(again.accepted());

    TermsStore failing([] { return std::optional<std::string>(); }, [](const std::string&) { throw std::runtime_error("disk full"); });
    failing.load();
    failing.accept();
    EXPECT_TRUE(failing.accepted());
}

TEST(TermsGate, TheAppIsBuiltOnlyAfterAcceptingAtTheEnd) {
    static int argc = 1;
    static char arg0[] = "terms";
    static char* argv[] = {arg0, nullptr};
    if (!qApp) new QApplication(argc, argv);  // left to the process's end
    std::optional<std::string> stored;
    TermsStore store([&] { return stored; }, [&](const std::string& t) { stored = t; });
    int built = 0;
    TermsGate gate(store, [&] {
        ++built;
        return new QWidget;
    });
    gate.resize(700, 300);
    gate.show();
    EXPECT_EQ(gate.currentIndex(), 0);  // blank until loaded
    store.load();
    auto* accept = gate.findChild<QPushButton*>("terms-accept");
    auto* scroll = gate.findChild<QScrollArea*>("terms-scroll");
    ASSERT_TRUE(accept && scroll);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 10; }, 5000));
    EXPECT_FALSE(accept->isEnabled());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_TRUE(accept->isEnabled());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() - 3);
    EXPECT_FALSE(accept->isEnabled());

    gate.findChild<QPushButton*>("terms-decline")->click();
    EXPECT_TRUE(gate.findChild<QWidget*>("terms-declined-panel")->isVisible());
    gate.findChild<QPushButton*>("terms-read-again")->click();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(accept->isEnabled());
    EXPECT_EQ(built, 0);
    accept->click();
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(store.accepted());
    EXPECT_TRUE(stored.has_value());
}
