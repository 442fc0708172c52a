#include "plugins/plugin_presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace daw {
namespace {

namespace fs = std::filesystem;

// A fresh engine data folder for each test.
class PluginPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_presets_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("DAW_DATA_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DAW_DATA_DIR");
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(PluginPresetsTest, FolderNamesAndPresetNames) {
    EXPECT_EQ(PluginPresets::folder("Echo Box 2", "ABC"), dir_ / "presets" / "Echo_Box_2-ABC");
    EXPECT_EQ(PluginPresets::folder("", "A.B"), dir_ / "presets" / "plugin-A_B");
    EXPECT_EQ(PluginPresets::sanitizeKey("\xC3\xA9t\xC3\xA9"), "__t__");
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"Lead", true},  {"Lead.", false}, {"Lead ", false}, {"a/b", false},
                 {"", false},     {"x\ty", false},  {"a:b", false},   {"Bass 1.5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PluginPresets::validName(c.name), c.valid);
        std::string error;
        EXPECT_EQ(PluginPresets::save("P", "ID", c.name, {1, 2}, error), c.valid);
        if (!c.valid) {
            EXPECT_EQ(error, "Invalid preset name");
        }
    }
}

TEST_F(PluginPresetsTest, SaveLoadListRemove) {
    std::string error;
    EXPECT_TRUE(PluginPresets::list("Echo Box 2", "ABC").empty());
    ASSERT_TRUE(PluginPresets::save("Echo Box 2", "ABC", "b", {1, 2, 3}, error)) << error;
    ASSERT_TRUE(PluginPresets::save("Echo Box 2", "ABC", "A", {}, error)) << error;
    const fs::path folder = PluginPresets::folder("Echo Box 2", "ABC");
    std::ofstream(folder / "c.txt") << "x";
    std::ofstream(folder / "D.BIN") << "x";
    fs::create_directories(folder / "sub.bin");
    EXPECT_EQ(PluginPresets::list("Echo Box 2", "ABC"), (std::vector<std::string>{"A", "b"}));

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(PluginPresets::load("Echo Box 2", "ABC", "b", bytes, error)) << error;
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(PluginPresets::save("Echo Box 2", "ABC", "b", {9}, error)) << error;
    ASSERT_TRUE(PluginPresets::load("Echo Box 2", "ABC", "b", bytes, error));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9}));

    EXPECT_FALSE(PluginPresets::load("Echo Box 2", "ABC", "missing", bytes, error));
    EXPECT_EQ(error, "preset not found");
    EXPECT_TRUE(PluginPresets::remove("Echo Box 2", "ABC", "b", error));
    EXPECT_FALSE(PluginPresets::remove("Echo Box 2", "ABC", "b", error));
    EXPECT_EQ(error, "preset not found");
    EXPECT_EQ(PluginPresets::list("Echo Box 2", "ABC"), (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace daw
