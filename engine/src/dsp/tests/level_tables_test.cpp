#include "dsp/level_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(LevelTables, PowerToDbAtItsEdgesAndInBetween) {
    struct Case {
        double power;
        double db;
        double tolerance;
    };
    const Case cases[] = {
        {0.0, -160.0, 0.0},
        {9.9e-17, -160.0, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), -160.0, 0.0},
        {-1.0, -160.0, 0.0},
        {1e-16, -160.0, 1e-6},
        {1.0, 0.0, 0.0},
        {2.0, 3.010299956639812, 1e-12},
        {0.005, -23.0103, 1e-4},
        {123.456, 10.0 * std::log10(123.456), 1e-6},
        {1.9999999, 10.0 * std::log10(1.9999999), 1e-6},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qm::powerToDb(c.power), c.db, c.tolerance) << c.power;
}

TEST(LevelTables, DbToGainClampsToTheTableAndRejectsNonFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double db;
        double gain;
        double tolerance;
    };
    const Case cases[] = {
        {-200.0, 1e-6, 1e-18},
        {-120.0, 1e-6, 1e-18},
        {0.0, 1.0, 1e-12},
        {-6.0, std::pow(10.0, -6.0 / 20.0), 1e-9},
        {12.345, std::pow(10.0, 12.345 / 20.0), 1e-6},
        {30.0, std::pow(10.0, 1.5), 1e-9},
        {40.0, std::pow(10.0, 1.5), 1e-9},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
        {inf, 0.0, 0.0},
        {-inf, 0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qm::dbToGain(c.db), c.gain, c.tolerance) << c.db;
}

} // namespace
