// The code-path choice. AMBIENT_SIMD is read once per process, so CTest runs this program once per
// forced value (see the ambient CMakeLists); QM_FAKE_NO_AVX2 installs a processor without AVX2.

#include "ambient/dsp/code_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ambient;

bool noAvx2() { return false; }

TEST(SimdLevelFromName, NamesMatchWithoutRegardToCase) {
    struct Case {
        const char* text;
        bool parses;
        bool automatic;
        int level;
    };
    const Case cases[] = {{"auto", true, true, -1},  {"BEST", true, true, -1},  {"", true, true, -1},
                          {"SCALAR", true, false, 0}, {"off", true, false, 0},  {"None", true, false, 0},
                          {"0", true, false, 0},      {"sse", true, false, 1},  {"SSE2", true, false, 1},
                          {"avx2", true, false, 2},   {"Avx", true, false, 2},  {"neon", true, false, 3},
                          {"foo", false, false, -1},  {"avx22", false, false, -1}, {"sc", false, false, -1}};
    for (const auto& c : cases) {
        int level = -1;
        bool automatic = false;
        EXPECT_EQ(simdLevelFromName(c.text, level, automatic), c.parses) << c.text;
        EXPECT_EQ(automatic, c.automatic) << c.text;
        EXPECT_EQ(level, c.level) << c.text;
    }
}

TEST(ResolveCodePath, ForcedLevelsAgainstTheProcessor) {
    struct Case {
        const char* value;
        bool avx2;
        int level;
    };
#ifdef QM_AMBIENT_X86_64
    const Case cases[] = {{nullptr, true, 2}, {nullptr, false, 1}, {"SCALAR", true, 0}, {"sse", true, 1},
                          {"avx2", true, 2},  {"avx2", false, 1},  {"neon", true, 2},   {"neon", false, 1},
                          {"", false, 1},     {"foo", true, 2},    {"auto", false, 1}};
#else
    const Case cases[] = {{nullptr, false, 0}, {"sse", false, 0}, {"avx2", false, 0}, {"scalar", false, 0}};
#endif
    for (const auto& c : cases)
        EXPECT_EQ(resolveCodePath(c.value, c.avx2), c.level) << (c.value ? c.value : "(unset)") << " avx2=" << c.avx2;
}

// The process-wide choice for this run's AMBIENT_SIMD, and that it never changes afterwards.
TEST(CodePathChoice, ServesTheForcedLevelOnce) {
    const bool fake = std::getenv("QM_FAKE_NO_AVX2") != nullptr;
    if (fake) setAvx2ProbeForTesting(&noAvx2);
    ASSERT_EQ(chosenCodePath(), -1);
    const char* value = std::getenv("AMBIENT_SIMD");
    const bool avx2 = !fake && cpuPassesAvx2Test();
    EXPECT_EQ(detectCodePath(), resolveCodePath(nullptr, avx2));
    const int expected = resolveCodePath(value, avx2);

    const AmbientKernels& kernels = currentKernels();
    EXPECT_EQ(kernels.codePath, expected);
    EXPECT_EQ(chosenCodePath(), expected);
    if (const char* want = std::getenv("QM_EXPECT_CODE_PATH")) {
        EXPECT_EQ(expected, std::atoi(want));
    }

    setenv("AMBIENT_SIMD", expected == 0 ? "avx2" : "scalar", 1);
    setAvx2ProbeForTesting(nullptr);
    chooseCodePath();
    EXPECT_EQ(currentKernels().codePath, expected);
    EXPECT_EQ(chosenCodePath(), expected);
}

}  // namespace
