#include "history/tests/fakes.h"
#include "platform/layout_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qm::platform;
using namespace std::chrono_literals;

TEST(Throttled, FirstCallPassesBurstEndsWithLastValue) {
    qm::history::test::ManualScheduler scheduler;
    auto clock = [&] { return std::chrono::steady_clock::time_point(scheduler.now); };
    std::vector<std::pair<long, int>> runs;
    Throttled<int> t([&](const int& v) { runs.push_back({long(scheduler.now.count()), v}); }, scheduler, clock);
    t.call(1);
    scheduler.advance(5ms);
    t.call(2);
    scheduler.advance(5ms);
    t.call(3);
    scheduler.advance(6ms);
    EXPECT_EQ(runs, (std::vector<std::pair<long, int>>{{0, 1}, {16, 3}}));

    // A flush delivers the pending value at once; the next call waits a full interval after it.
    runs.clear();
    scheduler.advance(16ms);  // 32
    t.call(4);
    scheduler.advance(5ms);
    t.call(5);
    scheduler.advance(7ms);  // 44
    t.flush();
    scheduler.advance(2ms);
    t.call(6);
    scheduler.advance(14ms);
    EXPECT_EQ(runs, (std::vector<std::pair<long, int>>{{32, 4}, {44, 5}, {60, 6}}));

    runs.clear();
    scheduler.advance(16ms);
    t.call(7);
    scheduler.advance(1ms);
    t.call(8);
    t.cancel();
    scheduler.advance(50ms);
    EXPECT_EQ(runs, (std::vector<std::pair<long, int>>{{76, 7}}));
}

TEST(FormatTimecode, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, const char*> cases[] = {{65.3, "1:05.3"}, {5, "0:05.0"}, {600, "10:00.0"}, {-3, "0:00.0"},
                                                    {nan, "0:00.0"},  {59.96, "1:00.0"}, {59.94, "0:59.9"}, {INFINITY, "0:00.0"}};
    for (auto [s, want] : cases) EXPECT_EQ(formatTimecode(s), want) << s;
}

TEST(SplitterStores, KeyValueTextsAndPhoneHelpers) {
    qm::history::MemoryKeyValueStore kv;
    KeyValueSplitterStore store(kv);
    store.write("daw-ui-mixer-height", 106);
    EXPECT_EQ(kv.getString("splitter.daw-ui-mixer-height"), "106.0");
    EXPECT_EQ(store.read("daw-ui-mixer-height"), 106.0);
    for (const char* bad : {"abc", "inf", "nan", "12px", ""}) {
        kv.setString("splitter.k", bad);
        EXPECT_FALSE(store.read("k")) << bad;
    }
    EXPECT_FALSE(store.read("missing"));
    EXPECT_EQ(shortestDoubleText(0.1), "0.1");

    EXPECT_TRUE(qmIsPhone(599.5));
    EXPECT_FALSE(qmIsPhone(600));
    EXPECT_FALSE(qmIsPhone(std::nan("")));
    EXPECT_EQ(qmTouchHeight(400, 20), 32);
    EXPECT_EQ(qmTouchHeight(800, 20), 20);
}
