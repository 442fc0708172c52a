// The editor host on an owner thread of the test's own: tasks, timed state calls, plug-in loads
// and scans through its queues.

#include "plugins/plugin_editor_host.h"
#include "plugins/tests/scan_fixture.h"
#include "plugins/tests/test_bundles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using daw::PluginEditorHost;
using SyncStatus = daw::PluginEditorHost::SyncStatus;
using namespace std::chrono_literals;

// An owner thread that builds the host and pumps it once `pumping` is set, until the test ends.
class OwnerThread {
public:
    explicit OwnerThread(bool pumping = true) : pumping_(pumping) {
        std::promise<PluginEditorHost*> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made] {
            PluginEditorHost host;
            made.set_value(&host);
            while (!stop_) {
                if (pumping_) host.pumpMessages(20);
                else std::this_thread::yield();
            }
            // What the thread loaded goes away here, on its owner.
            host.pumpMessages(0);
        });
        host_ = ready.get();
    }
    ~OwnerThread() {
        stop_ = true;
        thread_.join();
    }
    PluginEditorHost& host() { return *host_; }
    void startPumping() { pumping_ = true; }

    // Waits for a result in one of the host's outbound queues.
    template <class T, class Pop>
    bool waitFor(T& out, Pop pop, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pop(out)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::atomic<bool> pumping_;
    std::atomic<bool> stop_{false};
    PluginEditorHost* host_ = nullptr;
    std::thread thread_;
};

daw::PluginLoadResult load(OwnerThread& owner, const std::string& path) {
    owner.host().requestLoad({1, path, 48000.0, 256});
    daw::PluginLoadResult result;
    EXPECT_TRUE(owner.waitFor(result, [&](daw::PluginLoadResult& r) { return owner.host().popLoadResult(r); }));
    return result;
}

TEST(PluginEditorHost, OnTheOwnerThreadWorkRunsAtOnce) {
    PluginEditorHost host;
    int ran = 0;
    EXPECT_TRUE(host.runOnUiThread([&] { ++ran; }));
    EXPECT_EQ(ran, 1) << "no pump needed";
}

TEST(PluginEditorHost, TasksRunOnTheOwnerAndTheirExceptionsReachTheCaller) {
    OwnerThread owner;
    std::thread::id ranOn;
    EXPECT_TRUE(owner.host().runOnUiThread([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, owner.host().uiThreadId());
    EXPECT_THROW(owner.host().runOnUiThread([] { throw std::invalid_argument("from the task"); }),
                 std::invalid_argument);
    EXPECT_TRUE(owner.host().runOnUiThread([] {})) << "the owner goes on";
}

TEST(PluginEditorHost, AStuckOwnerLeavesTheTaskUnrun) {
    OwnerThread owner(false);
    owner.host().setSyncTimeouts(100, 20000);
    std::atomic<int> ran{0};
    EXPECT_FALSE(owner.host().runOnUiThread([&] { ++ran; }));
    owner.startPumping();
    EXPECT_TRUE(owner.host().runOnUiThread([] {})) << "the owner has taken the stale task by now";
    EXPECT_EQ(ran.load(), 0);
}

TEST(PluginEditorHost, AStateReadThatHangsTimesOutAndFaultsThePluginOnce) {
    daw::testing::TestBundle bundle("qm_test_gain");
    ASSERT_TRUE(bundle.loaded());
    auto hold = reinterpret_cast<void (*)(int)>(dlsym(dlopen(daw::testing::ScanFolder::binaryOf("qm_test_gain").c_str(),
                                                             RTLD_NOW | RTLD_NOLOAD),
                                                      "qmTestHoldState"));
    ASSERT_NE(hold, nullptr);
    OwnerThread owner;
    auto loaded = load(owner, bundle.path);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    daw::Vst3Instance* instance = loaded.instance.get();

    std::vector<std::uint8_t> state = {1, 2, 3};
    ASSERT_EQ(owner.host().getStateSync(instance, state), SyncStatus::Ok);
    EXPECT_GT(state.size(), 8u);

    owner.host().setSyncTimeouts(10000, 200);
    const auto faultsBefore = daw::pluginFaultCount();
    hold(1);
    std::vector<std::uint8_t> untouched = {9};
    EXPECT_EQ(owner.host().getStateSync(instance, untouched), SyncStatus::TimedOut);
    EXPECT_TRUE(instance->faulted());
    EXPECT_EQ(untouched, std::vector<std::uint8_t>{9});
    // The owner is still inside the first read: the second never starts.
    owner.host().setSyncTimeouts(200, 200);
    EXPECT_EQ(owner.host().getStateSync(instance, untouched), SyncStatus::NotStarted);
    hold(0);
    owner.host().setSyncTimeouts(10000, 20000);
    bool applied = false;
    EXPECT_EQ(owner.host().setStateSync(instance, state, applied), SyncStatus::Ok);
    EXPECT_TRUE(applied);
    EXPECT_EQ(daw::pluginFaultCount(), faultsBefore + 1);
}

TEST(PluginEditorHost, LoadsAnswerWithTheInstanceOrTheReason) {
    OwnerThread owner;
    const std::string failing = daw::testing::bundlePath("qm_test_setup_fails");
    auto bad = load(owner, failing);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.instance, nullptr);
    EXPECT_TRUE(bad.error.ends_with(" for " + failing)) << bad.error;
    EXPECT_GT(bad.error.size(), (" for " + failing).size());

    auto missing = load(owner, "/nonexistent/x.vst3");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());

    auto good = load(owner, daw::testing::bundlePath("qm_test_gain"));
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_NE(good.instance, nullptr);
}

TEST(PluginEditorHost, OpenRequestsAreAnsweredClosed) {
    OwnerThread owner;
    owner.host().requestOpen({3, 1, nullptr, "Gain"});
    daw::EditorEvent event;
    ASSERT_TRUE(owner.waitFor(event, [&](daw::EditorEvent& e) { return owner.host().popEditorEvent(e); }));
    EXPECT_EQ(event.trackIndex, 3u);
    EXPECT_EQ(event.slotIndex, 1u);
    EXPECT_FALSE(event.open);
    EXPECT_FALSE(event.error.empty());
}

TEST(PluginEditorHost, ScansRunBesideTheOwnerThread) {
    daw::PluginScanner::setWorkerPath(QM_PROBER);
    daw::testing::ScanFolder d;
    d.addBundle("qm_test_entry_hang", "h.vst3");
    d.addBundle("qm_test_gain", "g.vst3");
    OwnerThread owner;
    owner.host().requestScan({5, {d.path()}, 1000});
    // The owner answers while the scan waits on the hanging module.
    EXPECT_TRUE(owner.host().runOnUiThread([] {}));
    daw::PluginScanResult result;
    ASSERT_TRUE(owner.waitFor(result, [&](daw::PluginScanResult& r) { return owner.host().popScanResult(r); }));
    EXPECT_EQ(result.id, 5u);
    ASSERT_EQ(result.plugins.size(), 1u) << result.report;
    EXPECT_EQ(result.plugins[0].path, d.text() + "/g.vst3");
    EXPECT_NE(result.report.find("Problem plug-in: " + d.text() + "/h.vst3 | timed out during scan"), std::string::npos);
}

}  // namespace
