// The runner's link test, window size and work-area clamp, as tables of cases.

#include <gtest/gtest.h>

#include "links.h"

using namespace qm::runner;

TEST(RunnerLinks, AcceptedLinks) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"QUILLMERE-STUDIO:", true},
        {"quillmere:x", true},
        {"quillmere_studio:pair?x=1", true},
        {"quillmere-studio", false},
        {"quillmerey:x", false},
        {"https://live.quillmere.test/s/abc", true},
        {"https://ab.quillmere.test/s/abc", true},
        {"https://live.quillmere.test:443/s/abc", false},  // a port
        {"https://user@live.quillmere.test/s/abc", false},
        {"https://a.quillmere.test/s/abc", false},  // one-character host
        {"https://live.quillmere.test/s/abc?x", false},
        {"https://live.quillmere.test/s/", false},
        {"https://live.quillmere.test/s/a/b", false},
        {"https://live.example.test/s/abc", false},
        {"https://live.quillmere.test/s/" + QString(2048 - 30, 'a'), true},
        {"https://live.quillmere.test/s/" + QString(2049 - 30, 'a'), false},
    };
    for (const auto& [text, accepted] : cases) EXPECT_EQ(isAcceptedLink(text), accepted) << text.left(60).toStdString();
}

TEST(RunnerLinks, RecordBytesAboveAsciiNeverPass) {
    EXPECT_TRUE(isAcceptedLink(QByteArray("quillmere:x")));
    EXPECT_FALSE(isAcceptedLink(QByteArray("https://live.quillmere.test/s/\xC3\xA9")));
    EXPECT_EQ(findLinkArgument({"studio", "--flag", "quillmere:one", "quillmere:two"}), "quillmere:one");
    EXPECT_EQ(findLinkArgument({"quillmere:program-name-only"}), "");
}

TEST(RunnerLinks, WindowSizeAndFocusSwitch) {
    const std::vector<std::pair<QByteArray, std::optional<QSize>>> cases = {
        {"320x240", QSize(320, 240)}, {"1024x768px", QSize(1024, 768)}, {"7680x4320", QSize(7680, 4320)},
        {"320x239", std::nullopt},    {"640X480", std::nullopt},        {"7680x4321", std::nullopt},
        {"800", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(parseWindowSize(text), size) << text.toStdString();
    EXPECT_EQ(startWindowSize("640X480"), QSize(1280, 720));
    EXPECT_TRUE(noFocusOn("1x"));
    EXPECT_FALSE(noFocusOn("0"));
    EXPECT_FALSE(noFocusOn(""));
}

TEST(RunnerLinks, ClampToWorkArea) {
    const QRect work(0, 0, 1000, 800);
    struct Case {
        QRect in, out;
    };
    const std::vector<Case> cases = {
        {{100, 100, 640, 480}, {100, 100, 640, 480}},
        {{5000, 100, 640, 480}, {900, 100, 640, 480}},   // left edge at right - 100
        {{100, 5000, 640, 480}, {100, 760, 640, 480}},   // top at bottom - 40
        {{-5000, -50, 640, 480}, {-540, 0, 640, 480}},   // 100 pixels stay on the area
        {{0, 0, 3000, 2000}, {0, 0, 1000, 800}},         // never larger than the area
    };
    for (const auto& c : cases) EXPECT_EQ(clampToWorkArea(c.in, work), c.out);
}
