// The runner window in process on a private channel bus: the link intake and its record
// checks, the close handshake and the bounds methods on a fake work area.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "host/runner_window.h"

using namespace qm::runner;
using qm::platform::ChannelBus;
using qm::platform::ChannelEnd;
using qm::platform::MethodResult;

namespace {

int argc = 1;
char arg0[] = "runner_tests";
char* argv[] = {arg0, nullptr};

QApplication& app() {
    // Left to the process's end: a QApplication destroyed among the static objects crashes.
    static auto* a = new QApplication(argc, argv);
    return *a;
}

struct Rig {
    ChannelBus bus;
    std::unique_ptr<RunnerWindow> window;
    QStringList pushed;
    explicit Rig(bool noFocus = false) {
        app();
        RunnerWindow::Options o;
        o.noFocus = noFocus;
        o.workArea = [](const QRect&) { return std::optional<QRect>(QRect(0, 0, 1000, 800)); };
        window = std::make_unique<RunnerWindow>(bus, o);
        window->create("Quillmere Vuduvu", {10, 10}, {1280, 720});
        bus.setHandler("quillmere/deeplink", ChannelEnd::app, [this](const QString& m, const QVariant& a) {
            if (m == "link") pushed << a.toString();
            return MethodResult::ok();
        });
    }
    MethodResult call(const QString& channel, const QString& method, const QVariant& args = {}) {
        return bus.invoke(channel, ChannelEnd::host, method, args);
    }
};

QByteArray record(const QByteArray& link) { return link + '\0'; }

}  // namespace

TEST(RunnerWindow, LinksWaitUntilReadyThenArriveOneByOne) {
    Rig r;
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(r.window->takeRecord(RunnerWindow::kLinkTag, record("quillmere:" + QByteArray::number(i))), 1);
    const MethodResult ready = r.call("quillmere/deeplink", "ready");
    ASSERT_TRUE(ready.isSuccess());
    const QStringList links = ready.value.toStringList();
    ASSERT_EQ(links.size(), 8);
    EXPECT_EQ(links.first(), "quillmere:1");
    EXPECT_EQ(links.last(), "quillmere:8");
    r.window->takeRecord(RunnerWindow::kLinkTag, record("quillmere:late"));
    EXPECT_EQ(r.pushed, QStringList{"quillmere:late"});
    EXPECT_TRUE(r.call("quillmere/deeplink", "ready").value.toStringList().isEmpty());
}

TEST(RunnerWindow, RecordsThatAreNotLinksAreIgnored) {
    Rig r;
    QByteArray big = "quillmere:" + QByteArray(8183, 'a');  // 8193 bytes
    ASSERT_EQ(big.size(), 8193);
    EXPECT_EQ(r.window->takeRecord(RunnerWindow::kLinkTag, big), 0);
    EXPECT_EQ(r.window->takeRecord(RunnerWindow::kLinkTag, big.left(8191) + '\0'), 1);  // 8192 bytes: taken
    EXPECT_EQ(r.window->takeRecord(0x58444D51 /* QMDX */, record("quillmere:x")), 0);
    EXPECT_EQ(r.window->takeRecord(RunnerWindow::kLinkTag, record("notalink:x")), 1);  // answered, not kept
    EXPECT_EQ(r.window->takeRecord(RunnerWindow::kLinkTag, QByteArray()), 0);
    EXPECT_EQ(r.call("quillmere/deeplink", "ready").value.toStringList().size(), 1);
}

TEST(RunnerWindow, CloseHandshake) {
    struct Case {
        const char* name;
        std::optional<MethodResult> answer;  // none: the app has no handler
        bool destroyedAtOnce;
    };
    const std::vector<Case> cases = {
        {"no handler", std::nullopt, true},
        {"error answer", MethodResult::fail("boom"), true},
        {"success answer", MethodResult::ok(), false},
    };
    for (const auto& c : cases) {
        Rig r;
        int asked = 0;
        if (c.answer)
            r.bus.setHandler("quillmere/window", ChannelEnd::app, [&](const QString& m, const QVariant&) {
                if (m == "nativeclose") ++asked;
                return *c.answer;
            });
        r.window->close();
        EXPECT_EQ(r.window->destroyed(), c.destroyedAtOnce) << c.name;
        if (c.destroyedAtOnce) continue;
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(r.window->closePending());
        r.call("quillmere/window", "cancelClose");
        EXPECT_FALSE(r.window->destroyed());
        r.window->close();
        r.window->close();  // a second close while the first is unanswered
        EXPECT_TRUE(r.window->destroyed()) << c.name;
    }
}

TEST(RunnerWindow, ForceCloseDestroysTheWindow) {
    Rig r;
    bool gone = false;
    QObject::connect(r.window.get(), &RunnerWindow::windowDestroyed, [&] { gone = true; });
    EXPECT_TRUE(r.call("quillmere/window", "forceClose").isSuccess());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone; }, 5000));
}

TEST(RunnerWindow, SetBoundsOnAFakeWorkArea) {
    Rig r;
    const auto bounds = [](int x, int y, int w, int h) {
        return QVariantMap{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"maximized", false}};
    };
    const MethodResult small = r.call("quillmere/window", "setBounds", bounds(0, 0, 319, 400));
    EXPECT_EQ(small.kind, MethodResult::Kind::error);
    EXPECT_EQ(small.errorCode, "bounds");
    EXPECT_EQ(small.errorMessage, "size too small");
    ASSERT_TRUE(r.call("quillmere/window", "setBounds", bounds(5000, 5000, 640, 480)).isSuccess());
    EXPECT_EQ(r.window->geometry(), QRect(900, 760, 640, 480));
    const QVariantMap got = r.call("quillmere/window", "getBounds").value.toMap();
    EXPECT_EQ(got.value("x").toInt(), 900);
    EXPECT_EQ(got.value("height").toInt(), 480);
    EXPECT_FALSE(got.value("maximized").toBool());

    Rig noFocus(true);
    EXPECT_EQ(noFocus.call("quillmere/window", "getBounds").kind, MethodResult::Kind::notImplemented);
    EXPECT_EQ(noFocus.call("quillmere/window", "setBounds", bounds(0, 0, 640, 480)).kind, MethodResult::Kind::notImplemented);
}

TEST(RunnerWindow, UpdaterChannelHasANullPeer) {
    Rig r;
    EXPECT_EQ(r.call("quillmere/updater", "available").value, QVariant(false));
    EXPECT_FALSE(r.call("quillmere/updater", "version").value.toString().isEmpty());
}
