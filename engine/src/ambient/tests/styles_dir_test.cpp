// The styles folder search, run from a folder with no styles anywhere above it (this program is
// built deep below the build folder for that), so every case sees only what it lays out itself.

#include "ambient/instrument.h"
#include "ambient/styles_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace qm_ambient;

namespace {

class StylesDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("AMBIENT_STYLES_DIR");
        saved_ = fs::current_path();
        fs::current_path(temp_.path());
    }
    void TearDown() override {
        fs::current_path(saved_);
        ::unsetenv("AMBIENT_STYLES_DIR");
    }
    fs::path folder(const std::string& relative, const char* entry, bool entryIsFolder = false) {
        const fs::path p = fs::path(temp_.path()) / relative;
        fs::create_directories(p);
        if (entry != nullptr) {
            if (entryIsFolder)
                fs::create_directories(p / entry);
            else
                std::ofstream(p / entry) << "{}";
        }
        return p;
    }

    ambient::test::TempFolder temp_;
    fs::path saved_;
};

}  // namespace

TEST_F(StylesDirTest, SearchOrder) {
    const fs::path empty = folder("empty", nullptr);
    const fs::path good = folder("good", "_defaults.json");
    folder("indexonly", "index.json");
    folder("subfolder", "_defaults.json", true);

    EXPECT_EQ(findStylesDir(""), "");
    ::setenv("AMBIENT_STYLES_DIR", "", 1);  // counts as unset
    EXPECT_EQ(findStylesDir(empty.string()), "");
    ::setenv("AMBIENT_STYLES_DIR", good.string().c_str(), 1);
    EXPECT_EQ(findStylesDir(empty.string()), good.string());  // a folder without index files is passed over
    EXPECT_EQ(findStylesDir("indexonly"), "indexonly");        // given values come back as written
    EXPECT_EQ(findStylesDir("subfolder"), "subfolder");
    ::setenv("AMBIENT_STYLES_DIR", "good", 1);
    EXPECT_EQ(findStylesDir(""), "good");
    ::unsetenv("AMBIENT_STYLES_DIR");

    // Beside the file that holds this code.
    const fs::path lib = engineLibraryFolder();
    ASSERT_FALSE(lib.empty());
    const fs::path beside = lib / "ambient" / "styles";
    fs::create_directories(beside);
    std::ofstream(beside / "index.json") << "{}";
    EXPECT_EQ(findStylesDir(""), beside.string());
    fs::remove_all(lib / "ambient");
    EXPECT_EQ(findStylesDir(""), "");
}

TEST_F(StylesDirTest, GenerationWithoutAnyStylesFolderChangesNothing) {
    auto inst = AmbientInstrument::create("");
    EXPECT_EQ(inst->stylesDir(), "");
    std::string error;
    ASSERT_TRUE(inst->setClipPlayback(true, error)) << error;  // a track without a style needs no styles
    EXPECT_FALSE(inst->generate(GenerationRequest{}, error));
    EXPECT_EQ(error, "styles directory not found");
    EXPECT_TRUE(inst->clipPlayback());
    EXPECT_EQ(inst->sectionsJson(), "[]");
    std::vector<float> l(256), r(256);
    inst->process(l.data(), r.data(), 256);  // it still renders
    EXPECT_EQ(inst->engine().clock(), 256);
}
