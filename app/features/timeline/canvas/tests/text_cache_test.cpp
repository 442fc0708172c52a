// The timeline's text cache: painters shared while cached, keyed by text, colour and size,
// the least recently used dropped past 512, the text laid out in the studio's font.

#include "timeline_canvas/text_cache.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using qm::timeline::TextCache;

class TextCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache.clear(); }
    TextCache& cache = TextCache::instance();
};

TEST_F(TextCacheTest, SameTextColourAndSizeShareOnePainterOthersDoNot) {
    const auto a = cache.get("Vocals", Qt::white, 12);
    EXPECT_EQ(cache.get("Vocals", Qt::white, 12), a);
    EXPECT_NE(cache.get("Vocals", Qt::red, 12), a) << "another colour is another painter";
    EXPECT_NE(cache.get("Vocals", Qt::white, 13), a) << "another size is another painter";
    EXPECT_EQ(cache.get("Vocals", Qt::red, 12)->colour(), QColor(Qt::red));
    EXPECT_EQ(cache.size(), 3u);
}

TEST_F(TextCacheTest, TheLeastRecentlyUsedGoesPastTheCapacity) {
    const auto first = cache.get("0", Qt::white, 10);
    const auto second = cache.get("1", Qt::white, 10);
    for (int i = 2; i < static_cast<int>(TextCache::kCapacity); ++i) cache.get(QString::number(i), Qt::white, 10);
    EXPECT_EQ(cache.get("0", Qt::white, 10), first);  // used again: now the newest
    cache.get("overflow", Qt::white, 10);
    EXPECT_EQ(cache.size(), TextCache::kCapacity);
    EXPECT_EQ(cache.get("0", Qt::white, 10), first);
    EXPECT_NE(cache.get("1", Qt::white, 10), second) << "the oldest entry was dropped and made anew";
}

TEST_F(TextCacheTest, TextIsLaidOutOnOneLineInTheStudioFontAndPaints) {
    const auto painter = cache.get("Take 12 - Lead vocal with a long name", QColor(0xFF, 0xCC, 0x00), 11);
    EXPECT_EQ(painter->font().families().value(0), "Segoe UI");
    EXPECT_FALSE(QFontInfo(painter->font()).family().isEmpty());
    const QSizeF size = painter->size();
    EXPECT_GT(size.width(), 100.0);
    EXPECT_LT(size.height(), 30.0) << "one line";

    QImage image(400, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    painter->paint(p, {2, 2});
    p.end();
    bool coloured = false;
    for (int y = 0; y < image.height() && !coloured; ++y)
        for (int x = 0; x < image.width() && !coloured; ++x) coloured = qRed(image.pixel(x, y)) > 128;
    EXPECT_TRUE(coloured);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
