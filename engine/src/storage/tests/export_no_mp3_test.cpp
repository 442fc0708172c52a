// The export writers built without MP3 support.
#include "storage/export_writers.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <utility>

namespace daw {
namespace {

TEST(ExportWithoutMp3, EveryMp3FileFailsWithTheBuildOptionMessage) {
    test::TempFolder dir;
    const std::vector<float> stereo(2 * 4800, 0.25f);
    std::vector<std::pair<int, int>> calls;
    const auto results = writeExportFiles(dir.path(), "mix", stereo.data(), 4800, 48000, ExportFormats{0, 0, 0, 1},
                                          [&](int done, int total) { calls.emplace_back(done, total); }, nullptr);
    const std::string message = "MP3 export is not built into this engine (build with QM_ENABLE_MP3_LAME)";
    EXPECT_EQ(mp3ExportUnavailableMessage(), message);
    EXPECT_TRUE(results.written.empty());
    EXPECT_EQ(results.errors, (std::vector<std::string>{"mix_mono.mp3: " + message, "mix_stereo.mp3: " + message}));
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "mix_mono.mp3"));
}

}  // namespace
}  // namespace daw
