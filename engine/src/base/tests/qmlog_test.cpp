#include "base/qmlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    int level;
    std::string text;
    std::string expectOut;
    std::string expectErr;
};

TEST(QmLog, RoutesLinesByLevelWithOneLineFeed) {
    const Case cases[] = {
        {1, "[daw] started", "[daw] started\n", ""},
        {3, "[ws] failed\n", "", "[ws] failed\n"},
        {2, "[audio] slow", "", "[audio] slow\n"},
        {0, "[daw] dropped", "", ""},
        {-4, "[daw] dropped", "", ""},
        {1, "", "\n", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        qmlog::write(c.level, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expectOut) << c.level << " " << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectErr) << c.level << " " << c.text;
    }
}

TEST(QmLog, StreamWritesOnDestructionAndSinkTakesTheLine) {
    std::vector<std::pair<int, std::string>> got;
    qmlog::setSink([&](int level, const std::string& line) { got.emplace_back(level, line); });
    { qmlog::LogStream(qmlog::Warning) << "[rt] xruns " << 5 << "\n"; }
    qmlog::write(0, "[rt] below minimum");
    qmlog::setSink({});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 2);
    EXPECT_EQ(got[0].second, "[rt] xruns 5");
}

TEST(QmLog, HistoryKeepsTheNewestLines) {
    qmlog::setHistoryCapacity(2);
    testing::internal::CaptureStdout();
    qmlog::write(1, "a");
    qmlog::write(1, "b\n");
    qmlog::write(1, "c");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qmlog::recentLines(), (std::vector<std::string>{"b", "c"}));
    qmlog::setHistoryCapacity(0);
    EXPECT_TRUE(qmlog::recentLines().empty());
}

}  // namespace
