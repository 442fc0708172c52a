#include "persistence/key_value_store.h"
#include "platform/updater.h"
#include "platform/window_controls.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace qm::platform;
using qm::persistence::MemoryKeyValueStore;

TEST(WindowBounds, StoredFormsRestoreOrAreRefused) {
    struct Case {
        const char* json;
        std::optional<WindowBounds> want;
    };
    const Case cases[] = {
        {R"({"x": 10.6, "y": -3.5, "width": 1280.0, "height": 720, "maximized": true})", WindowBounds{11, -4, 1280, 720, true}},
        {R"({"x": 0, "y": 0, "width": 640, "height": 400, "maximized": "yes"})", WindowBounds{0, 0, 640, 400, false}},
        {R"({"x": 0, "y": 0, "width": 639, "height": 720})", std::nullopt},
        {R"({"x": 0, "y": 0, "width": 800, "height": 399})", std::nullopt},
        {R"({"x": 40001, "y": 0, "width": 800, "height": 600})", std::nullopt},
        {R"({"x": "1", "y": 0, "width": 800, "height": 600})", std::nullopt},
        {R"({"y": 0, "width": 800, "height": 600})", std::nullopt},
        {R"([1, 2])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowBounds::fromJson(nlohmann::json::parse(c.json)), c.want) << c.json;
    WindowBounds b{10, 10, 1280, 720, true};
    EXPECT_EQ(b.toString(), "WindowBounds(10,10 1280x720 maximized)");
    EXPECT_EQ(b.toJson().dump(), R"({"x":10,"y":10,"width":1280,"height":720,"maximized":true})");
}

namespace {

class FakeRunner {
public:
    explicit FakeRunner(ChannelBus& bus) : bus_(bus) {
        bus.setHandler("quillmere/window", ChannelEnd::host, [this](const QString& m, const QVariant& a) {
            calls.push_back(m.toStdString());
            if (m == "getBounds") return bounds ? MethodResult::ok(bounds->toVariant()) : MethodResult::notImplemented();
            if (m == "setBounds") set = WindowBounds::fromVariant(a);
            return MethodResult::ok();
        });
    }
    MethodResult nativeClose(QVariant args = {}) { return bus_.invoke("quillmere/window", ChannelEnd::app, "nativeclose", args); }
    std::optional<WindowBounds> bounds;
    std::optional<WindowBounds> set;
    std::vector<std::string> calls;

private:
    ChannelBus& bus_;
};

}  // namespace

TEST(WindowGeometryTracker, RestoresThenWritesOnlyChangedBounds) {
    ChannelBus bus;
    FakeRunner runner(bus);
    MethodChannelWindowControls controls(bus);
    MemoryKeyValueStore kv;
    kv.setString(WindowGeometryStore::kKey, R"({"x":5,"y":6,"width":1280,"height":720,"maximized":false})");
    WindowGeometryStore store(kv);
    WindowGeometryTracker tracker(store, controls);
    tracker.start();
    ASSERT_TRUE(runner.set);
    EXPECT_EQ(*runner.set, (WindowBounds{5, 6, 1280, 720, false}));

    runner.bounds = WindowBounds{5, 6, 1280, 720, false};
    kv.remove(WindowGeometryStore::kKey);
    tracker.save();  // unchanged: not rewritten
    EXPECT_FALSE(kv.getString(WindowGeometryStore::kKey));
    runner.bounds = WindowBounds{50, 60, 1300, 700, true};
    tracker.save();
    EXPECT_EQ(*kv.getString(WindowGeometryStore::kKey), R"({"x":50,"y":60,"width":1300,"height":700,"maximized":true})");
}

TEST(WindowControls, CloseHandshakeOverTheChannel) {
    ChannelBus bus;
    FakeRunner runner(bus);
    MethodChannelWindowControls controls(bus);
    EXPECT_EQ(runner.nativeClose().kind, MethodResult::Kind::notImplemented);  // no handler yet

    std::vector<bool> seen;
    controls.setOnCloseRequested([&] { seen.push_back(controls.quitRequested()); });
    EXPECT_TRUE(runner.nativeClose().isSuccess());
    runner.nativeClose(QVariantMap{{"quit", true}});
    runner.nativeClose(QVariantMap{{"quit", "true"}});
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(controls.quitRequested());

    controls.sendNativeCommand("minimize");
    controls.sendNativeCommand("cancel-close");
    controls.setOnCloseRequested({});
    controls.requestQuit();  // no handler: straight to forceClose
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"cancelClose", "forceClose"}));
}

namespace {

struct FakeUpdater {
    explicit FakeUpdater(ChannelBus& bus, bool available) : bus_(bus) {
        bus.setHandler("quillmere/updater", ChannelEnd::host, [this, available](const QString& m, const QVariant&) {
            asked.push_back(m.toStdString());
            if (m == "available") return MethodResult::ok(available);
            if (m == "version") return MethodResult::ok("2.1.0");
            return MethodResult::ok(QVariantMap{{"phase", "idle"}});
        });
    }
    void push(QVariantMap state) { bus_.invoke("quillmere/updater", ChannelEnd::app, "state", state); }
    std::vector<std::string> asked;
    ChannelBus& bus_;
};

}  // namespace

TEST(UpdateGate, CoversEarlyBackgroundUpdatesAndNotifiesUserChecks) {
    ChannelBus bus;
    FakeUpdater plugin(bus, true);
    UpdaterChannel channel(bus);
    auto now = std::chrono::steady_clock::time_point{};
    UpdateGateModel::Options options;
    options.clock = [&] { return now; };
    UpdateGateModel gate(channel, options);
    channel.init();
    EXPECT_EQ(channel.appVersion(), "2.1.0");

    now += std::chrono::seconds(10);
    plugin.push({{"phase", "found"}, {"version", "2.1.0"}, {"build", "88"}});
    EXPECT_TRUE(gate.covering());
    EXPECT_EQ(gate.screen().line, "Updating Quillmere Vuduvu");
    plugin.push({{"phase", "downloading"}, {"version", "2.1.0"}, {"progress", 0.426}});
    EXPECT_EQ(gate.screen().secondLine, "Version 2.1.0 \u00b7 43%");
    now += std::chrono::seconds(300);
    EXPECT_FALSE(gate.covering());  // past the cover window
    plugin.push({{"phase", "installing"}});
    EXPECT_TRUE(gate.covering());  // installing always covers
    EXPECT_FALSE(gate.notice());   // background checks show no notices

    plugin.push({{"phase", "checking"}, {"userInitiated", true}});
    EXPECT_FALSE(gate.notice());
    plugin.push({{"phase", "uptodate"}, {"userInitiated", true}});
    EXPECT_EQ(gate.notice(), "Quillmere Vuduvu is up to date.");
    plugin.push({{"phase", "error"}, {"userInitiated", true}});
    EXPECT_EQ(gate.notice(), "The update check failed");
    plugin.push({{"phase", "paused"}, {"userInitiated", true}});
    EXPECT_EQ(channel.state().phase, UpdatePhase::idle);
}

TEST(UpdateGate, UnavailablePluginIsNeverAskedForState) {
    ChannelBus bus;
    FakeUpdater plugin(bus, false);
    UpdaterChannel channel(bus);
    UpdateGateModel gate(channel);
    channel.init();
    EXPECT_EQ(plugin.asked, std::vector<std::string>{"available"});
    plugin.push({{"phase", "installing"}});
    EXPECT_FALSE(gate.covering());

    ChannelBus empty;
    UpdaterChannel missing(empty);
    missing.init();
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.appVersion(), "");
}

TEST(UpdateGate, CoverEndsAtTheMaximumAndNoticesExpire) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    ChannelBus bus;
    FakeUpdater plugin(bus, true);
    UpdaterChannel channel(bus);
    UpdateGateModel::Options options;
    options.maxCover = std::chrono::milliseconds(20);
    options.noticeTime = std::chrono::milliseconds(20);
    UpdateGateModel gate(channel, options);
    channel.init();
    plugin.push({{"phase", "installing"}});
    ASSERT_TRUE(gate.covering());
    plugin.push({{"phase", "uptodate"}, {"userInitiated", true}});
    plugin.push({{"phase", "installing"}, {"userInitiated", true}});
    ASSERT_TRUE(gate.notice());
    for (int i = 0; i < 200 && (gate.covering() || gate.notice()); ++i) QTest::qWait(10);
    EXPECT_TRUE(gate.coverTimedOut());
    EXPECT_FALSE(gate.covering());
    EXPECT_FALSE(gate.notice());
    plugin.push({{"phase", "idle"}});  // back to idle: a later install may cover again
    plugin.push({{"phase", "installing"}});
    EXPECT_TRUE(gate.covering());
}
