#include "ui/kit/layout_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace qm::kit;

TEST(FormatTimecode, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, const char*> cases[] = {{65.3, "1:05.3"}, {5, "0:05.0"},     {600, "10:00.0"},  {-3, "0:00.0"},
                                                    {nan, "0:00.0"},  {59.96, "1:00.0"}, {59.94, "0:59.9"}, {INFINITY, "0:00.0"}};
    for (auto [s, want] : cases) EXPECT_EQ(formatTimecode(s), want) << s;
}

TEST(LayoutRules, PhoneWidthAndTouchHeight) {
    EXPECT_TRUE(qmIsPhone(599.5));
    EXPECT_FALSE(qmIsPhone(600));
    EXPECT_FALSE(qmIsPhone(std::nan("")));
    EXPECT_EQ(qmTouchHeight(400, 20), 32);
    EXPECT_EQ(qmTouchHeight(800, 20), 20);
}
