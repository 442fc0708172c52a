#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/theme/qm_surface.h"
#include "ui/theme/stage_theme.h"

namespace {

struct LookGuard {
  explicit LookGuard(bool on) : was(QmSurface::enabled) { QmSurface::enabled = on; }
  ~LookGuard() { QmSurface::enabled = was; }
  bool was;
};

QImage canvas(int w = 40, int h = 20) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  return img;
}

TEST(Surface, ShiftMovesLightnessAndKeepsAlpha) {
  struct Case {
    QRgb in;
    double amount;
    QRgb expected;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0.1, 0xFFFFFFFF},   // white stays white
      {0xFF000000, -0.1, 0xFF000000},  // black stays black
      {0x80000000, 0.5, 0x80808080},   // alpha unchanged, grey at half lightness
      {0xFF808080, -0.5, 0xFF000000},
  };
  for (const Case &c : cases) {
    const QColor out = QmSurface::shift(QColor::fromRgba(c.in), c.amount);
    EXPECT_NEAR(qRed(out.rgba()), qRed(c.expected), 1) << std::hex << c.in;
    EXPECT_EQ(qAlpha(out.rgba()), qAlpha(c.expected)) << std::hex << c.in;
  }
}

TEST(Surface, ControlDecorationFollowsLookAndPressed) {
  {
    LookGuard on(true);
    const QmBoxDecoration raised = QmSurface::control(QColor(0xFF33333D), QColor(0xFF46464F), 3);
    ASSERT_TRUE(raised.gradient && raised.shadow);
    EXPECT_EQ(raised.shadow->color.rgba(), 0x4D000000u);
    EXPECT_EQ(raised.shadow->offset, QPointF(0, 1));
    EXPECT_GT(raised.gradient->top.lightnessF(), raised.gradient->bottom.lightnessF());
    const QmBoxDecoration pressed = QmSurface::control(QColor(0xFF33333D), QColor(0xFF46464F), 3, true);
    ASSERT_TRUE(pressed.gradient);
    EXPECT_FALSE(pressed.shadow);
    EXPECT_LT(pressed.gradient->top.lightnessF(), pressed.gradient->bottom.lightnessF());  // recessed
  }
  LookGuard off(false);
  const QmBoxDecoration flat = QmSurface::control(QColor(0xFF33333D), QColor(0xFF46464F), 5);
  EXPECT_FALSE(flat.gradient);
  EXPECT_FALSE(flat.shadow);
  EXPECT_EQ(flat.radius, 5);
  EXPECT_FALSE(QmSurface::laneGradient());
  EXPECT_FALSE(QmSurface::trackGradient(Qt::red));
}

TEST(Surface, LookOffPaintsCallerPaint) {
  LookGuard off(false);
  QImage img = canvas();
  QPainter p(&img);
  QmSurface::paintLane(p, QRectF(0, 0, 10, 20), QColor(0xFF2060A0), QBrush(Qt::red));
  QmSurface::paintClipBody(p, QRectF(10, 0, 10, 20), QColor(0xFF2060A0), QBrush(Qt::green));
  QmSurface::paintSheen(p, QRectF(20, 0, 10, 20));
  QmSurface::paintKnobFace(p, QPointF(35, 10), QBrush(Qt::blue), 4);
  p.end();
  EXPECT_EQ(img.pixel(5, 10), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(15, 0), qRgb(0, 255, 0));  // no highlight edge either
  EXPECT_EQ(img.pixel(25, 10), qRgb(0, 0, 0));   // no sheen
  EXPECT_EQ(img.pixel(35, 10), qRgb(0, 0, 255));
}

TEST(Surface, LookOnPaintsReliefAndSkipsThinBoxes) {
  LookGuard on(true);
  QImage img = canvas(40, 40);
  QPainter p(&img);
  const QColor blue(0xFF2060A0);
  QmSurface::paintLane(p, QRectF(0, 0, 10, 40), blue, QBrush(Qt::red));
  QmSurface::paintClipBody(p, QRectF(10, 0, 10, 3), blue, QBrush(Qt::green));  // 3 high: flat fallback
  QmSurface::paintClipBody(p, QRectF(20, 0, 10, 40), blue, QBrush(Qt::green));
  QmSurface::paintSheen(p, QRectF(30, 0, 10, 3));  // 3 high: not drawn
  p.end();
  const QColor laneTop(img.pixel(5, 0)), laneBottom(img.pixel(5, 39));
  EXPECT_GT(laneTop.lightness(), laneBottom.lightness());
  EXPECT_EQ(img.pixel(15, 1), qRgb(0, 255, 0));
  EXPECT_GT(QColor(img.pixel(25, 0)).lightness(), QColor(img.pixel(25, 1)).lightness());  // highlight edge
  EXPECT_EQ(img.pixel(35, 1), qRgb(0, 0, 0));
}

TEST(Surface, PaintCacheEmptiesPastItsLimitAndWarmFramesMakeNoBrush) {
  LookGuard on(true);
  QmSurface::clearCaches();
  QImage img = canvas(8, 600);
  QPainter p(&img);
  const QColor c(0xFF406080);
  for (int h = 1; h <= 513; ++h) QmSurface::paintLane(p, QRectF(0, 0, 4, h), c, QBrush(Qt::red));
  EXPECT_EQ(QmSurface::paintCacheSize(), 513);
  QmSurface::paintLane(p, QRectF(0, 0, 4, 514), c, QBrush(Qt::red));  // 514th distinct height
  EXPECT_EQ(QmSurface::paintCacheSize(), 1);

  QmSurface::clearCaches();
  auto frame = [&] {
    for (int i = 0; i < 50; ++i) {
      QmSurface::paintLane(p, QRectF(0, i, 8, 30), QColor(0xFF202020 + i), QBrush(Qt::red));
      QmSurface::paintClipBody(p, QRectF(0, i, 8, 24), QColor(0xFF604020 + i), QBrush(Qt::red));
      QmSurface::paintSheen(p, QRectF(0, i, 8, 24));
    }
  };
  frame();
  const quint64 made = QmSurface::brushesMade();
  const int shifts = QmSurface::shiftCacheSize();
  frame();
  EXPECT_EQ(QmSurface::brushesMade(), made);
  EXPECT_EQ(QmSurface::shiftCacheSize(), shifts);
}

TEST(StageTheme, CarriesTheStudioColours) {
  const StageTheme t = buildStageTheme();
  EXPECT_EQ(t.primary.rgba(), 0xFF4C8BC4u);
  EXPECT_EQ(t.canvas.rgba(), 0xFF1E1F22u);
  EXPECT_EQ(t.palette.color(QPalette::Window).rgba(), 0xFF1E1F22u);
  EXPECT_EQ(t.role(QmTextRole::titleSmall).color.rgba(), 0xFF9A9AA5u);
  EXPECT_EQ(t.role(QmTextRole::labelLarge).families.first(), "Arial");
  EXPECT_FALSE(t.styleSheet.contains('%'));  // every placeholder filled
}

}  // namespace
