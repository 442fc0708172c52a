#include "platform/log.h"
#include "platform/tests/manual_scheduler.h"
#include "platform/throttled.h"

#include <QTemporaryDir>

#include <fstream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qm::platform;
using namespace std::chrono_literals;

TEST(Throttled, FirstCallPassesBurstEndsWithLastValue) {
    qm::platform::test::ManualScheduler scheduler;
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

TEST(LogHelpers, SwallowedLineStartupLogAndDerHeaders) {
    std::vector<std::string> lines;
    setStudioLogSink([&](const std::string& l) { lines.push_back(l); });
    logSwallowed("exit", "save window geometry", "timeout");
    setStudioLogSink({});
    EXPECT_EQ(lines, std::vector<std::string>{"[exit] save window geometry: timeout"});

    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/startup.log";
    std::ofstream(path) << "old run\n";
    setenv("QUILLMERE_STARTUP_LOG", "", 1);
    EXPECT_FALSE(StartupLog::begin());
    setenv("QUILLMERE_STARTUP_LOG", path.c_str(), 1);
    auto log = StartupLog::begin();
    unsetenv("QUILLMERE_STARTUP_LOG");
    ASSERT_TRUE(log);
    log->mark("engine_connected");
    log->mark("engine_connected");
    std::ifstream in(path);
    std::vector<std::string> marks;
    for (std::string name, wall, since; in >> name >> wall >> since;) {
        marks.push_back(name);
        EXPECT_EQ(wall.size(), 13u);
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"main_enter", "engine_connected"}));

    std::vector<std::uint8_t> big = {0x30, 0x82, 0x01, 0x00};
    big.resize(4 + 256);
    auto t = Tlv::read(big, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tag, 0x30);
    EXPECT_EQ(t->valueStart, 4u);
    EXPECT_EQ(t->end, 260u);
    big.pop_back();
    EXPECT_FALSE(Tlv::read(big, 0));
    auto small = Tlv::read({0x02, 0x01, 0x05}, 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->end, 3u);
    for (auto bad : {std::vector<std::uint8_t>{0x30, 0x80}, {0x30}, {0x30, 0x85, 1, 1, 1, 1, 1}, {0x02, 0x01}})
        EXPECT_FALSE(Tlv::read(bad, 0));
    EXPECT_FALSE(Tlv::read({0x02, 0x01, 0x05}, 5));
}
