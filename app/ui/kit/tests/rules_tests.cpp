#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/kit/breakpoints.h"
#include "ui/kit/dialog_rules.h"
#include "ui/kit/menu_layout.h"
#include "ui/kit/meter_math.h"
#include "ui/kit/slider_model.h"
#include "ui/kit/viewport_layout.h"
#include "ui/kit/web_kit.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// ---------------------------------------------------------------------------------------------
// Menus

TEST(MenuRules, PopupWidthFollowsWindowWidth) {
  const std::pair<double, double> cases[] = {{190, 180}, {500, 250}, {300, 250}, {260, 236},
                                             {599, 250}, {600, 340}, {900, 340}, {1023, 340},
                                             {1024, 210}, {1280, 210}};
  for (auto [w, expected] : cases) EXPECT_EQ(qmPopupWidth(w), expected) << w;
}

QList<QmMenuItem> menuOf(int items, int separators) {
  QList<QmMenuItem> out;
  for (int i = 0; i < items; ++i) out << QmMenuItem{false, QString::number(i), [] {}, std::nullopt, true, std::nullopt};
  for (int i = 0; i < separators; ++i) out << QmMenuItem::separatorItem();
  return out;
}

TEST(MenuRules, ContextMenuMovesUpToFit) {
  const QRectF window(0, 0, 800, 600);
  struct Case {
    std::optional<QRectF> caller;
    QPointF p;
    int items, separators;
    QPointF topLeft;
    double estimate, maxHeight;
  };
  const Case cases[] = {
      {std::nullopt, {100, 550}, 10, 2, {100, 246}, 354, 592},
      {std::nullopt, {100, 40}, 10, 2, {100, 40}, 354, 592},
      {std::nullopt, {100, 300}, 30, 0, {100, 8}, 976, 592},  // taller than the window: capped, scrolls
      {QRectF(0, 100, 300, 200), {20, 280}, 3, 0, {20, 188}, 112, 192},  // caller's rectangle bounds it
      {QRectF(0, 100, 300, 90), {20, 180}, 3, 0, {20, 180}, 112, 592},   // caller under 96 high: whole window
      {QRectF(0, 500, 300, 300), {20, 580}, 1, 0, {20, 552}, 48, 92},    // intersected with the window
  };
  for (const Case &c : cases) {
    const QmContextMenuPlacement pl = qmPlaceContextMenu(window, c.caller, c.p, menuOf(c.items, c.separators));
    EXPECT_EQ(pl.topLeft, c.topLeft) << c.p.y();
    EXPECT_EQ(pl.estimatedHeight, c.estimate);
    EXPECT_EQ(pl.maxHeight, c.maxHeight);
  }
  const QRectF tiny(0, 0, 200, 50);
  EXPECT_EQ(qmPlaceContextMenu(tiny, std::nullopt, {0, 0}, menuOf(5, 0)).maxHeight, 64);
}

TEST(MenuRules, BarCollapsesAndShowsCentreOnlyWhenWide) {
  struct Case {
    double width;
    bool compact, centre;
    double bandLeft, bandWidth;
  };
  const Case cases[] = {{599, true, false, 0, 0}, {600, false, false, 0, 0}, {799, false, false, 0, 0},
                        {800, false, true, 288, 224}, {2000, false, true, 790, 420}};
  for (const Case &c : cases) {
    const QmMenuBarLayout l = qmMenuBarLayout(c.width);
    EXPECT_EQ(l.compact, c.compact) << c.width;
    EXPECT_EQ(l.showCenter, c.centre) << c.width;
    if (c.centre) {
      EXPECT_NEAR(l.centerBand.left(), c.bandLeft, 1e-9);
      EXPECT_NEAR(l.centerBand.width(), c.bandWidth, 1e-9);
      EXPECT_EQ(l.centerBand.height(), 40);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Meters

TEST(MeterMath, FractionLinearAndText) {
  const std::pair<double, double> fractions[] = {{kNaN, 0}, {-kInf, 0}, {-70, 0}, {-60, 0},
                                                 {-30, 0.5}, {0, 1}, {6, 1}, {kInf, 1}};
  for (auto [db, f] : fractions) EXPECT_DOUBLE_EQ(meterFraction(db), f) << db;
  EXPECT_EQ(dbToLinear(-70), 0.0);
  EXPECT_EQ(dbToLinear(-80), 0.0);
  EXPECT_EQ(dbToLinear(0), 1.0);
  EXPECT_NEAR(dbToLinear(-6), 0.501, 0.001);
  const std::pair<double, const char *> texts[] = {{-kInf, "-inf"}, {kNaN, "-inf"}, {kInf, "+inf"},
                                                   {0, "0.0"},       {-12.345, "-12.3"}, {3.25, "3.3"}};
  for (auto [db, text] : texts) EXPECT_EQ(formatDb(db), text) << db;
  EXPECT_EQ(formatDb(-12.345, 2), "-12.35");
  EXPECT_EQ(meterZone(-3), MeterZone::red);
  EXPECT_EQ(meterZone(-3.01), MeterZone::yellow);
  EXPECT_EQ(meterZone(-12), MeterZone::yellow);
  EXPECT_EQ(meterZone(-12.01), MeterZone::green);
  EXPECT_EQ(meterZone(kNaN), MeterZone::green);
  EXPECT_TRUE(readoutIsHot(-1.0));
  EXPECT_FALSE(readoutIsHot(-1.04));
  EXPECT_FALSE(readoutIsHot(kNaN));
}

using Micros = PeakHold::Micros;
Micros ms(double v) { return Micros(qint64(v * 1000)); }

TEST(PeakHold, HoldsThenFallsAtTwentyDbPerSecondWhateverTheUpdateRate) {
  PeakHold everyFrame, once;
  everyFrame.update(ms(1000), -6);
  once.update(ms(1000), -6);
  double shownAtHoldEnd = 0;
  for (double t = 1016; t <= 3000; t += 16) {
    const double v = everyFrame.update(ms(t), -40);
    if (t <= 2500) shownAtHoldEnd = v;
  }
  EXPECT_EQ(shownAtHoldEnd, -6);  // unchanged for the whole 1.5 s
  PeakHold byFrames;
  byFrames.update(ms(1000), -6);
  for (double t = 1016; t < 3000; t += 16) byFrames.update(ms(t), -40);
  EXPECT_NEAR(byFrames.update(ms(3000), -40), -16, 1e-9);
  EXPECT_NEAR(once.update(ms(3000), -40), -16, 1e-9);
  EXPECT_NEAR(once.update(ms(2500), -40), -16, 1e-9);  // a clock step back does not raise it
}

TEST(PeakHold, HigherLevelRestartsHoldAndNaNIsSilence) {
  PeakHold h;
  h.update(ms(0), -10);
  EXPECT_NEAR(h.update(ms(2000), -50), -20, 1e-9);  // falling
  EXPECT_EQ(h.update(ms(2100), -15), -15);           // above the falling peak: replaces it
  EXPECT_EQ(h.update(ms(3600), -50), -15);           // a new 1.5 s hold
  EXPECT_NEAR(h.update(ms(3700), -50), -17, 1e-9);
  PeakHold n;
  EXPECT_EQ(n.update(ms(0), kNaN), -kInf);
  EXPECT_EQ(n.update(ms(100), -20), -20);
  EXPECT_EQ(n.update(ms(200), kNaN), -20);
}

TEST(ClipLatch, LatchesOnlyOnUpwardCrossings) {
  ClipLatch latch;
  struct Step {
    double db;
    bool reset;
    bool latched;
  };
  const Step steps[] = {
      {-1, false, false}, {0.5, false, true}, {0.2, true, false},  // reset while still over: stays clear
      {-1, false, false}, {0.0, false, true},                      // a new crossing latches again
      {kNaN, true, false}, {0.5, false, false},                    // NaN before: not a crossing
      {kNaN, false, false},
  };
  for (const Step &s : steps) {
    if (s.reset) latch.reset();
    EXPECT_EQ(latch.update(s.db), s.latched) << s.db;
  }
}

// ---------------------------------------------------------------------------------------------
// Dialogs and toasts

TEST(DialogRules, WidthLimitsAndSpacing) {
  struct Case {
    double W, maxWidth, minWidth, upper, lower;
  };
  const Case cases[] = {
      {400, 480, 0, 368, 0},
      {1000, 400, 600, 600, 600},
      {1000, 480, 0, 480, 0},
      {500, 400, 600, 460, 460},
  };
  for (const Case &c : cases) {
    const QmDialogSize s = qmDialogSize(c.W, 800, c.maxWidth, c.minWidth);
    EXPECT_DOUBLE_EQ(s.upper, c.upper) << c.W;
    EXPECT_DOUBLE_EQ(s.lower, c.lower) << c.W;
    EXPECT_DOUBLE_EQ(s.maxHeight, 720);
  }
  EXPECT_EQ(qmDialogPadding(QmDialogLook::card, std::nullopt), QMarginsF(22, 22, 22, 22));
  EXPECT_EQ(qmDialogPadding(QmDialogLook::nativeDialog, std::nullopt), QMarginsF(20, 20, 20, 20));
  EXPECT_EQ(qmDialogTitleGap(QmDialogLook::card, std::nullopt), 12);
  EXPECT_EQ(qmDialogTitleGap(QmDialogLook::panel, std::nullopt), 8);
  EXPECT_EQ(qmDialogTitleGap(QmDialogLook::panel, 3.0), 3);
  EXPECT_EQ(qmDialogActionsGap(true, std::nullopt), 8);
  EXPECT_EQ(qmDialogActionsGap(false, std::nullopt), 20);
  EXPECT_NE(statusKindColor(StatusKind::ok), statusKindColor(StatusKind::none));
  EXPECT_NE(statusKindColor(StatusKind::error), statusKindColor(StatusKind::loading));
  EXPECT_EQ(toastTextColor(ToastKind::success).rgba(), 0xFF8ADA8Au);
}

TEST(ToastTiming, FullStrengthThenLinearFade) {
  struct Case {
    int duration;
    double elapsed, opacity;
  };
  const Case cases[] = {
      {300, 0, 0.6},     {300, 150, 0.42},    {300, 300, 0.24},  // short toasts fade over 500 ms   {500, 0, 1.0},     {500, 250, 0.5},
      {3500, 0, 1.0},    {3500, 2999, 1.0},   {3500, 3000, 1.0}, {3500, 3250, 0.5}, {3500, 3500, 0.0},
      {3500, 9000, 0.0},
  };
  for (const Case &c : cases) EXPECT_NEAR(toastOpacityAt(c.duration, c.elapsed), c.opacity, 1e-9) << c.duration << "@" << c.elapsed;
}

// ---------------------------------------------------------------------------------------------
// Slider

TEST(SliderModel, DivisionsAndSnapping) {
  struct Case {
    double min, max, step;
    int divisions;
    double raw, snapped;
  };
  const Case cases[] = {
      {0, 2, 0.05, 40, 1.337, 1.35},
      {0, 1, 0.3, 3, 1.0, 0.9},  // the top is not a whole number of steps away
      {0, 1, 0, 0, 0.1234, 0.1234},
      {0, 1, -1, 0, 0.77, 0.77},
      {-1, 1, 0.5, 4, -0.8, -1.0},
      {0, 360, 1, 360, 400, 360},
  };
  for (const Case &c : cases) {
    QmSliderModel m;
    m.min = c.min;
    m.max = c.max;
    m.step = c.step;
    EXPECT_EQ(m.divisions(), c.divisions) << c.step;
    EXPECT_NEAR(m.snap(c.raw), c.snapped, 1e-12) << c.step;
  }
}

TEST(SliderModel, ReportsChangesAndCommits) {
  std::vector<std::pair<char, double>> calls;
  QmSliderModel m;
  m.min = 0;
  m.max = 2;
  m.step = 0.05;
  m.onChanged = [&](double v) { calls.push_back({'c', v}); };
  m.onChangeEnd = [&](double v) { calls.push_back({'e', v}); };
  m.setOwnerValue(5);
  EXPECT_EQ(m.value(), 2);  // clamped
  m.gestureStart();
  m.change(1.337);
  m.setOwnerValue(0.2);  // an echo during the drag is ignored
  EXPECT_NEAR(m.value(), 1.35, 1e-12);
  m.gestureEnd(1.41);
  m.change(0.52);  // a change without a gesture commits at once
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].first, 'c');
  EXPECT_EQ(calls[1].first, 'e');
  EXPECT_NEAR(calls[1].second, 1.4, 1e-12);
  EXPECT_EQ(calls[2].first, 'c');
  EXPECT_EQ(calls[3].first, 'e');
  EXPECT_NEAR(calls[3].second, 0.5, 1e-12);

  calls.clear();
  m.onChangeEnd = nullptr;  // then onChanged takes the commit too
  m.change(0.1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], calls[1]);
}

// ---------------------------------------------------------------------------------------------
// Layout helpers

TEST(Breakpoints, PhoneAndWebSizes) {
  EXPECT_TRUE(qmIsPhoneWidth(599.9));
  EXPECT_FALSE(qmIsPhoneWidth(600));
  EXPECT_FALSE(qmIsPhoneWidth(kNaN));
  EXPECT_EQ(qmTouchHeightFor(500, 22), 32);
  EXPECT_EQ(qmTouchHeightFor(500, 40), 40);
  EXPECT_EQ(qmTouchHeightFor(800, 22), 22);
  struct Case {
    double width, control, glyph;
  };
  const Case web[] = {{480, 52, 22}, {481, 42, 20}, {300, 52, 22}, {kNaN, 42, 20}};
  for (const Case &c : web) {
    EXPECT_EQ(WebBreakpoints::of(c.width).controlHeight(), c.control) << c.width;
    EXPECT_EQ(WebBreakpoints::of(c.width).glyphSize(), c.glyph) << c.width;
  }
  EXPECT_NEAR(WebFonts::normalHeight(), 20 / 14.4, 1e-12);
}

TEST(ViewportLayout, NeverSmallerThanTheMinimum) {
  struct Case {
    double W, H;
    QSizeF child;
    bool scrolls, h, v;
  };
  const Case cases[] = {
      {500, 300, {640, 400}, true, true, true},
      {700, 300, {700, 400}, true, false, true},
      {500, 700, {640, 700}, true, true, false},
      {640, 400, {640, 400}, false, false, false},
      {1280, 720, {1280, 720}, false, false, false},
  };
  for (const Case &c : cases) {
    const MinViewportLayout l = minViewportLayout(c.W, c.H);
    EXPECT_EQ(l.childSize, c.child) << c.W << "x" << c.H;
    EXPECT_EQ(l.scrolls, c.scrolls);
    EXPECT_EQ(l.horizontalRange, c.h);
    EXPECT_EQ(l.verticalRange, c.v);
  }
  EXPECT_FALSE(minViewportLayout(kInf, 300).scrolls);
}

}  // namespace
