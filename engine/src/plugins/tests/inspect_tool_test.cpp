#include "plugins/tests/test_bundles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace daw {
namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

ToolRun inspect(const std::string& module) {
    const std::string command = std::string(QM_BINARY_DIR) + "/engine/qm_vst3_inspect '" + module + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    while (const std::size_t n = fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Vst3Inspect, DescribesTheGainAndSurvivesTheCrash) {
    const ToolRun gain = inspect(testing::bundlePath("qm_test_gain"));
    ASSERT_EQ(gain.exitCode, 0) << gain.out;
    const auto line = nlohmann::json::parse(gain.out);
    EXPECT_EQ(line["name"], "QM Test Gain");
    EXPECT_EQ(line["classId"].get<std::string>().size(), 32u);
    EXPECT_EQ(line["latency"], 64);
    EXPECT_EQ(line["tail"], 1000);
    EXPECT_EQ(line["params"][0]["t"], "Gain");
    EXPECT_EQ(line["state"].get<std::string>().substr(0, 16), "4441574658303031");  // "DAWFX001"
    EXPECT_EQ(line["faulted"], false);
    EXPECT_NEAR(line["rms"].get<double>(), 0.5 / std::sqrt(2.0), 0.01);

    const ToolRun crash = inspect(testing::bundlePath("qm_test_crash"));
    ASSERT_EQ(crash.exitCode, 0) << crash.out;
    EXPECT_EQ(nlohmann::json::parse(crash.out)["faulted"], true);

    const ToolRun missing = inspect("/nonexistent/x.vst3");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(nlohmann::json::parse(missing.out).contains("error"));
}

}  // namespace
}  // namespace daw
