#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <QListWidget>

#include "ui/kit/layout_widgets.h"
#include "ui/kit/licenses.h"
#include "ui/kit/level_meter.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/kit/qm_dropdown.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/kit/qm_menus.h"
#include "ui/kit/web_kit.h"
#include "ui/theme/platform_prefs.h"
#include "ui/theme/qm_surface.h"
#include "ui/theme/qm_surface_scope.h"

namespace {

// A top-level window of a given size with the widget under test inside it.
struct Window {
  explicit Window(int w = 800, int h = 600) {
    root.resize(w, h);
    root.show();
    root.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
  }
  template <typename T>
  T *place(T *widget, QRect geometry) {
    widget->setParent(&root);
    widget->setGeometry(geometry);
    widget->show();
    return widget;
  }
  QWidget root;
};

void settle() { QTest::qWait(5); }

QmMenuPopup *openPopup() {
  settle();
  return dynamic_cast<QmMenuPopup *>(QApplication::activePopupWidget());
}

// ---------------------------------------------------------------------------------------------
// Buttons and toggles

TEST(KitButton, ColoursByKindSelectionAndHover) {
  struct Case {
    QmButtonKind kind;
    bool selected, hovered, enabled;
    QRgb fill, border;
  };
  const Case cases[] = {
      {QmButtonKind::normal, false, false, true, 0xFF33333D, 0xFF46464F},
      {QmButtonKind::primary, false, false, true, 0xFF2F5F8A, 0xFF3D78AD},
      {QmButtonKind::danger, false, false, true, 0xFF33333D, 0xFF6B2F34},
      {QmButtonKind::dialog, false, false, true, 0xFF343A44, 0xFF535B68},
      {QmButtonKind::danger, true, false, true, 0xFF2F668F, 0xFF5AA9E6},
      {QmButtonKind::normal, true, true, true, 0xFF2F668F, 0xFF5AA9E6},
      {QmButtonKind::dialog, true, true, true, 0xFF484E59, 0xFF8995A8},
      {QmButtonKind::primary, false, true, false, 0xFF2F5F8A, 0xFF3D78AD},  // disabled keeps its colours
  };
  for (const Case &c : cases) {
    const QmControlColors got = QmButton::colors(c.kind, c.selected, c.hovered, c.enabled);
    EXPECT_EQ(got.fill.rgba(), c.fill) << int(c.kind);
    EXPECT_EQ(got.border.rgba(), c.border) << int(c.kind);
  }
}

TEST(KitButton, DisabledCannotBeFocusedOrPressed) {
  Window w;
  int pressed = 0;
  auto *enabled = w.place(new QmButton({.label = "On", .onPressed = [&] { ++pressed; }}), {10, 10, 80, 22});
  auto *disabled = w.place(new QmButton({.label = "Off"}), {100, 10, 80, 22});
  disabled->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(disabled->hasFocus());
  EXPECT_EQ(disabled->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(disabled, Qt::LeftButton);
  QTest::keyClick(disabled, Qt::Key_Space);
  EXPECT_EQ(pressed, 0);

  EXPECT_EQ(enabled->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(enabled, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(enabled->focusHighlight());  // pointer focus shows no ring
  enabled->clearFocus();
  enabled->setFocus(Qt::TabFocusReason);  // focus arriving from the keyboard
  EXPECT_TRUE(enabled->focusHighlight());
  QTest::keyClick(enabled, Qt::Key_Space);
  QTest::keyClick(enabled, Qt::Key_Return);
  EXPECT_EQ(pressed, 3);
}

TEST(KitButton, MetricsFollowKindAndPhoneLayout) {
  for (int width : {500, 800}) {
    Window w(width, 400);
    auto *small = w.place(new QmButton({.label = "x", .onPressed = [] {}, .height = 22}), {0, 0, 60, 22});
    EXPECT_EQ(small->sizeHint().height(), width < 600 ? 32 : 22) << width;
  }
  Window w;
  auto *dialog = w.place(new QmButton({.label = "OK", .onPressed = [] {}, .kind = QmButtonKind::dialog}), {0, 0, 80, 36});
  auto *large = w.place(new QmButton({.label = "Go", .onPressed = [] {}, .large = true}), {0, 40, 80, 36});
  EXPECT_EQ(dialog->sizeHint().height(), 36);
  EXPECT_EQ(dialog->ringRadius(), 5);
  EXPECT_EQ(dialog->captionFont().pixelSize(), 13);
  EXPECT_EQ(large->sizeHint().height(), 36);
  EXPECT_EQ(large->ringRadius(), 3);
}

TEST(KitToggle, FlipsAndResyncsOnlyOnAChangedValue) {
  Window w;
  std::vector<bool> reported;
  QmToggle::Props props{.label = "Loop", .value = false, .onChanged = [&](bool v) { reported.push_back(v); }};
  auto *t = w.place(new QmToggle(props), {10, 10, 60, 20});
  QTest::mouseClick(t, Qt::LeftButton);
  EXPECT_TRUE(t->checked());
  t->setProps(props);  // the owner ignored the change and rebuilt with the old value
  EXPECT_TRUE(t->checked());
  props.value = true;
  t->setProps(props);
  props.value = false;
  t->setProps(props);  // a different value resynchronises
  EXPECT_FALSE(t->checked());
  EXPECT_EQ(reported, std::vector<bool>({true}));
  EXPECT_EQ(QmToggle::colors(true, true, true).fill.rgba(), 0xFF2F668Fu);  // hover leaves the on look
  EXPECT_EQ(QmToggle::colors(false, true, true).fill.rgba(), 0xFF484E59u);
}

TEST(KitSlider, DragReportsEveryValueAndCommitsOnRelease) {
  Window w;
  std::vector<double> changed, ended;
  auto *s = w.place(new QmSlider({.label = "Gain", .min = 0, .max = 2, .value = 1, .step = 0.05,
                                  .onChanged = [&](double v) { changed.push_back(v); },
                                  .onChangeEnd = [&](double v) { ended.push_back(v); },
                                  .format = [](double v) { return QString::number(v, 'f', 2); },
                                  .labelWidth = 60, .valueWidth = 40}),
                    {0, 0, 400, 28});
  const QRectF t = s->trackRect();
  const int y = int(t.center().y());
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(int(t.left()), y));
  QTest::mouseMove(s, QPoint(int(t.center().x()), y));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(int(t.right()), y));
  EXPECT_GE(changed.size(), 2u);
  EXPECT_EQ(changed.front(), 0);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NEAR(ended[0], 2, 1e-9);
  s->setFocus(Qt::TabFocusReason);
  QTest::keyClick(s, Qt::Key_Left);
  ASSERT_EQ(ended.size(), 2u);  // a keyboard change commits once
  EXPECT_NEAR(ended[1], 1.95, 1e-9);
}

TEST(KitTap, ActivatesByPointerAndKeyboardOnlyWithAnAction) {
  Window w;
  int taps = 0, cancels = 0;
  auto *content = new QLabel("content");
  auto *tap = w.place(new QmTap({.onTap = [&] { ++taps; }, .onTapCancel = [&] { ++cancels; }}, content), {10, 10, 100, 30});
  QTest::mouseClick(tap, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mousePress(tap, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseRelease(tap, Qt::LeftButton, {}, QPoint(300, 10));  // released outside: a cancel
  tap->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tap, Qt::Key_Return);
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(cancels, 1);
  tap->setProps({.radius = 5});
  EXPECT_EQ(tap->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(tap->hasFocus());
}

TEST(KitPhoneTouch, EnlargesOnlyInThePhoneLayout) {
  for (int width : {500, 800}) {
    Window w(width, 300);
    auto *inner = new QLabel("Snap");
    auto *touch = w.place(new QmPhoneTouch(inner), {0, 0, 40, 40});
    EXPECT_EQ(touch->sizeHint().height(), width < 600 ? 32 : inner->sizeHint().height()) << width;
    EXPECT_LT(inner->sizeHint().height(), 32);
    EXPECT_EQ(inner->x(), 0);
  }
}

TEST(KitSurfaceScope, HighContrastTurnsTheReliefOff) {
  QmPlatformPrefs::setHighContrast(true);
  { QmSurfaceScope scope(new QLabel("app")); EXPECT_FALSE(QmSurface::enabled); }
  QmPlatformPrefs::setHighContrast(false);
  { QmSurfaceScope scope(new QLabel("app")); EXPECT_TRUE(QmSurface::enabled); }
}

// ---------------------------------------------------------------------------------------------
// Dropdown, dialogs, toasts

TEST(KitDropdown, SelectionPickingAndDisabled) {
  Window w;
  std::vector<int> picked;
  using D = QmDropdown<int>;
  auto *dd = w.place(new D({.label = "Rate", .options = {{44100, "44.1 kHz"}, {48000, "48 kHz"}}, .value = 48000,
                            .onChanged = [&](const int &v) { picked.push_back(v); }}),
                     {10, 10, 300, 22});
  EXPECT_EQ(dd->selectedIndex(), 1);
  dd->setProps({.label = "Rate", .options = {{44100, "44.1 kHz"}}, .value = 96000,
                .onChanged = [&](const int &v) { picked.push_back(v); }});
  EXPECT_EQ(dd->selectedIndex(), -1);  // outdated value: no selection, no error
  QmMenuPopup *list = dd->open();
  ASSERT_TRUE(list);
  list->choose(0);
  settle();
  EXPECT_EQ(picked, std::vector<int>({44100}));

  auto *empty = w.place(new D({.label = "None", .onChanged = [&](const int &v) { picked.push_back(v); }}), {10, 40, 300, 22});
  QmMenuPopup *none = empty->open();
  ASSERT_TRUE(none);
  QTest::keyClick(none, Qt::Key_Escape);
  settle();
  auto *off = w.place(new D({.label = "Off", .options = {{1, "one"}}, .enabled = false}), {10, 70, 300, 22});
  EXPECT_EQ(off->open(), nullptr);
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_EQ(dd->fieldHeight(), 22);
  Window phone(500, 400);
  auto *small = phone.place(new D({.label = "Rate", .options = {{1, "one"}}}), {10, 10, 300, 34});
  EXPECT_EQ(small->fieldHeight(), 34);
}

TEST(KitDialog, ChoiceDialogIgnoresEscapeAndBarrier) {
  Window w(1000, 700);
  auto future = showQmChoiceDialog<bool>(&w.root, qmConfirmChoices("Delete"), "Delete it?", "Delete");
  QmDialogRoute *route = QmDialogRoute::topmost();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->contentGeometry().width(), 480);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(future.isFinished());
  EXPECT_EQ(QmDialogRoute::topmost(), route);
  QList<QmButton *> buttons = route->findChildren<QmButton *>();
  ASSERT_EQ(buttons.size(), 2);
  QmButton *del = buttons[0]->props().label == "Delete" ? buttons[0] : buttons[1];
  QTest::mouseClick(del, Qt::LeftButton);
  ASSERT_TRUE(future.isFinished());
  ASSERT_TRUE(future.result().has_value());
  EXPECT_TRUE(*future.result());
}

TEST(KitDialog, DismissibleDialogClosesWithNothing) {
  Window w(400, 600);
  auto future = showQmDialog<int>(&w.root, [](QmDialogRoute &) {
    return new QmDialog({.title = "T", .body = new QLabel("body"), .maxWidth = 480});
  });
  QmDialogRoute *route = QmDialogRoute::topmost();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->contentGeometry().width(), 368);  // 0.92 x 400
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : route, Qt::Key_Escape);
  ASSERT_TRUE(future.isFinished());
  EXPECT_FALSE(future.result().has_value());

  QFuture<std::optional<int>> orphan;
  {
    Window gone(400, 600);
    orphan = showQmDialog<int>(&gone.root, [](QmDialogRoute &) { return new QLabel("body"); });
  }
  ASSERT_TRUE(orphan.isFinished());  // the route went with its window
  EXPECT_FALSE(orphan.isCanceled());
  EXPECT_FALSE(orphan.result().has_value());
}

TEST(KitDialog, TitleRowAndStatusLineOnlyWhenAsked) {
  auto *bare = new QmDialog({.body = new QLabel("x"), .maxWidth = 300});
  auto *closeOnly = new QmDialog({.body = new QLabel("x"), .maxWidth = 300, .onClose = [] {}});
  auto *emptyStatus = new QmDialog({.body = new QLabel("x"), .maxWidth = 300, .status = QString("")});
  auto *status = new QmDialog({.body = new QLabel("x"), .maxWidth = 300, .status = QString("Saved"), .statusKind = StatusKind::ok});
  EXPECT_FALSE(bare->hasTitleRow());
  EXPECT_TRUE(closeOnly->hasTitleRow());
  EXPECT_TRUE(closeOnly->closeButton());
  EXPECT_EQ(closeOnly->closeButton()->toolTip(), "Close");
  EXPECT_FALSE(emptyStatus->statusLabel());
  ASSERT_TRUE(status->statusLabel());
  EXPECT_EQ(status->statusLabel()->palette().color(QPalette::WindowText), statusKindColor(StatusKind::ok));
  auto *wide = new QmDialog({.body = new QLabel("x"), .maxWidth = 400, .minWidth = 600});
  EXPECT_EQ(wide->widthIn(1000, 800), 600);
  for (QWidget *d : {bare, closeOnly, emptyStatus, status, wide}) delete d;
}

TEST(KitToast, StacksInPlaceAndLeavesOnItsOwnTimer) {
  Window w(800, 600);
  // The long toast outlives any wait here; the short one leaves on its timer, however late it fires.
  auto removeLong = showToast(&w.root, "Saved", 3600000, ToastKind::success);
  showToast(&w.root, "Short", 300);
  QList<QmToastView *> toasts = w.root.findChildren<QmToastView *>();
  ASSERT_EQ(toasts.size(), 2);
  EXPECT_EQ(toasts[0]->geometry().bottom(), toasts[1]->geometry().bottom());  // same place
  EXPECT_EQ(w.root.children().indexOf(toasts[1]) > w.root.children().indexOf(toasts[0]), true);  // newer on top
  EXPECT_NEAR(toasts[1]->opacity(), 0.6, 0.05);
  EXPECT_EQ(toasts[0]->opacity(), 1.0);
  EXPECT_TRUE(toasts[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(w.root.height() - 1 - toasts[0]->geometry().bottom(), 34);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.root.findChildren<QmToastView *>().size() == 1; }, 60000));
  EXPECT_EQ(w.root.findChildren<QmToastView *>().front(), toasts[0]);
  removeLong();
  removeLong();  // a second call does nothing
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.root.findChildren<QmToastView *>().isEmpty(); }, 60000));
}

// ---------------------------------------------------------------------------------------------
// Menus

TEST(KitMenus, ContextMenuRunsTheChosenActionThenCompletes) {
  Window w;
  int ran = 0;
  QList<QmMenuItem> items{{false, "Cut", [&] { ++ran; }, ShortcutSpec::parse("Mod+X"), true, std::nullopt},
                          QmMenuItem::separatorItem(),
                          {false, "No action", {}, std::nullopt, true, std::nullopt}};
  auto future = showQmContextMenu(&w.root, QPointF(50, 50), items);
  QmMenuPopup *popup = openPopup();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->height(), 16 + 32 + 9 + 32);
  popup->choose(2);  // enabled without an action: shown disabled, not chooseable
  settle();
  EXPECT_FALSE(future.isFinished());
  popup->choose(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
  EXPECT_EQ(ran, 1);

  auto dismissed = showQmContextMenu(&w.root, QPointF(50, 50), items);
  popup = openPopup();
  ASSERT_TRUE(popup);
  QTest::keyClick(popup, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed.isFinished(); }, 60000));
  EXPECT_EQ(ran, 1);
}

TEST(KitMenus, MenuBarCollapsesAndPlacesCentre) {
  struct Case {
    int width;
    int buttons;
    bool centre;
  };
  for (const Case &c : {Case{500, 1, false}, Case{700, 2, false}, Case{900, 2, true}}) {
    Window w(c.width, 300);
    auto *centre = new QLabel("Title");
    QmMenuBar::Props props;
    props.groups = {{"File", {{false, "Open", [] {}, ShortcutSpec::parse("Mod+O"), true, std::nullopt}}},
                    {"Edit", {QmMenuItem::separatorItem(), {false, "Undo", [] {}, std::nullopt, true, true}}}};
    props.center = centre;
    auto *bar = w.place(new QmMenuBar(props), {0, 0, c.width, 40});
    EXPECT_EQ(bar->barButtons().size(), c.buttons) << c.width;
    EXPECT_EQ(centre->isVisible(), c.centre) << c.width;
    QmMenuPopup *panel = bar->openPanel(c.buttons == 1 ? 0 : 1);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->width(), int(qmPopupWidth(c.width))) << c.width;
    if (c.buttons == 2) {
      EXPECT_EQ(panel->height(), 6 + 35 + 6);  // the separator takes no space
    }
    panel->close();
    settle();
  }
}

// ---------------------------------------------------------------------------------------------
// Meters

TEST(KitMeter, PeakFallsOnTicksAndTapClearsTheLatch) {
  Window w;
  qint64 now = 0;
  auto *m = w.place(new LevelMeter, {0, 0, 300, 24});
  m->setClock([&] { return now; });
  m->setLevelDb(-6);
  m->setLevelDb(0.5);
  EXPECT_TRUE(m->clipped());
  EXPECT_EQ(m->accessibleValue(), "0.5 dBFS, clipped");
  now = 100'000;
  m->setLevelDb(-30);
  EXPECT_TRUE(m->tickerRunning());
  now = 2'100'000;
  m->tick();
  EXPECT_NEAR(m->displayedPeakDb(), 0.5 - 12, 1e-6);  // 0.6 s of fall after the 1.5 s hold
  now = 4'000'000;
  m->tick();
  EXPECT_EQ(m->displayedPeakDb(), -30);
  EXPECT_FALSE(m->tickerRunning());  // the peak met the level
  QTest::mouseClick(m, Qt::LeftButton);
  EXPECT_FALSE(m->clipped());
  EXPECT_EQ(m->accessibleValue(), "-30.0 dBFS");
}

TEST(KitMeter, TickLabelsNeedTwentyPixelsAndAvoidTheCentreText) {
  EXPECT_TRUE(LevelMeterPainter::tickLabels(QSizeF(300, 19), "-12.0").empty());
  const auto labels = LevelMeterPainter::tickLabels(QSizeF(318, 24), "-12.0");
  ASSERT_FALSE(labels.empty());
  const QRectF centre = LevelMeterPainter::centreTextBox(QSizeF(318, 24), "-12.0").adjusted(-2, -2, 2, 2);
  for (const auto &l : labels) {
    EXPECT_FALSE(l.box.intersects(centre)) << l.db;
    EXPECT_GE(l.box.left(), 0);
    EXPECT_LE(l.box.right(), 300);
  }
  EXPECT_EQ(labels.front().db, -60);
  EXPECT_EQ(LevelMeterPainter::peakMarkerRight(-100, 300), 1);
  EXPECT_EQ(LevelMeterPainter::peakMarkerRight(-30, 300), 150);

  ReadoutMeter hot({.label = "Output Peak (dBFS)", .valueDb = -1.0});
  ReadoutMeter cool({.label = "Output Peak (dBFS)", .valueDb = -1.04});
  EXPECT_TRUE(hot.hot());
  EXPECT_EQ(hot.accessibleValue(), "-1.0 HOT");
  EXPECT_FALSE(cool.hot());
  EXPECT_EQ(cool.valueText(), "-1.0");
}

// ---------------------------------------------------------------------------------------------
// Splitters, viewport, linked scrolling

struct SplitterLog {
  int starts = 0, ends = 0, doubles = 0;
  std::vector<double> drags, nudges;
  SplitterHandle::Props props(Qt::Orientation axis) {
    return {axis,
            [this] { ++starts; },
            [this](double d) { drags.push_back(d); },
            [this] { ++ends; },
            [this](double d) { nudges.push_back(d); },
            [this] { ++doubles; },
            6,
            "Resize mixer",
            "200 px"};
  }
};

TEST(KitSplitter, DragsAlongItsAxisAndEndsOnce) {
  Window w;
  SplitterLog log;
  auto *h = w.place(new SplitterHandle(log.props(Qt::Vertical)), {0, 100, 400, 6});
  QTest::mousePress(h, Qt::LeftButton, {}, QPoint(50, 3));
  QTest::mouseMove(h, QPoint(50, 13));
  QTest::mouseMove(h, QPoint(50, -7));
  QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(50, -7));
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.drags, std::vector<double>({10, -10}));
  EXPECT_EQ(log.ends, 1);
  EXPECT_TRUE(h->hasFocus());  // a press asks for keyboard focus

  QTest::mousePress(h, Qt::LeftButton, {}, QPoint(50, 3));
  QTest::mouseMove(h, QPoint(90, 4));  // across the axis: ignored
  QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(90, 4));
  EXPECT_EQ(log.starts, 1);

  QTest::mousePress(h, Qt::LeftButton, {}, QPoint(50, 3));
  QTest::mouseMove(h, QPoint(50, 9));
  h->cancelDrag();
  h->cancelDrag();
  QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(50, 9));
  EXPECT_EQ(log.ends, 2);
}

TEST(KitSplitter, ArrowKeysOfItsAxisNudge) {
  Window w;
  SplitterLog log;
  auto *h = w.place(new SplitterHandle(log.props(Qt::Vertical)), {0, 100, 400, 6});
  h->setFocus();
  QTest::keyClick(h, Qt::Key_Down);
  QTest::keyClick(h, Qt::Key_Up, Qt::ShiftModifier);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(h, &left);
  EXPECT_FALSE(left.isAccepted());  // the other axis passes on
  h->increase();
  h->decrease();
  EXPECT_EQ(log.nudges, std::vector<double>({8, -40, 16, -16}));
  QTest::mouseDClick(h, Qt::LeftButton, {}, QPoint(10, 3));
  EXPECT_EQ(log.doubles, 1);
  EXPECT_EQ(h->cursor().shape(), Qt::SplitVCursor);
}

TEST(KitViewport, ScrollsBelowTheMinimumSize) {
  struct Case {
    int W, H;
    QSize child;
    int hRange, vRange;
    bool bars;
  };
  for (const Case &c : {Case{500, 300, {640, 400}, 140, 100, true}, Case{700, 300, {700, 400}, 0, 100, true},
                        Case{800, 600, {800, 600}, 0, 0, false}}) {
    auto *content = new QWidget;
    MinWindowViewport vp(content);
    vp.resize(c.W, c.H);
    vp.show();
    EXPECT_EQ(content->size(), c.child) << c.W << "x" << c.H;
    EXPECT_EQ(vp.horizontalBar()->maximum(), c.hRange);
    EXPECT_EQ(vp.verticalBar()->maximum(), c.vRange);
    EXPECT_EQ(vp.verticalBar()->isVisible(), c.bars);
    if (c.vRange > 0) {
      vp.verticalBar()->setValue(60);
      EXPECT_EQ(content->y(), -60);
    }
  }
}

TEST(KitLinkedScroll, MirrorsClampedAndOnlyWithOnePositionEach) {
  QScrollBar a(Qt::Vertical), b(Qt::Vertical), extra(Qt::Vertical);
  a.setRange(0, 1000);
  b.setRange(0, 300);
  extra.setRange(0, 1000);
  LinkedScrollPair pair;
  pair.a().attach(&a);
  pair.b().attach(&b);
  a.setValue(200);
  EXPECT_EQ(b.value(), 200);
  a.setValue(800);
  EXPECT_EQ(b.value(), 300);  // clamped to b's range
  b.setValue(50);
  EXPECT_EQ(a.value(), 50);
  EXPECT_FALSE(pair.syncing());
  pair.a().attach(&extra);  // two positions on a: nothing is mirrored
  a.setValue(120);
  EXPECT_EQ(b.value(), 50);
  pair.dispose();
  pair.a().attach(&a);
  a.setValue(10);
  EXPECT_EQ(b.value(), 50);
}

// ---------------------------------------------------------------------------------------------
// Web-style kit

TEST(KitWeb, SelectRangeModalAndButtons) {
  Window w(500, 600);
  WebSelect<int>::Props sel{.label = "Mode", .value = 2, .options = {{1, "One"}, {2, "Two"}}};
  auto *disabled = w.place(new WebSelect<int>(sel), {10, 10, 300, 70});
  auto *field = dynamic_cast<WebSelectField *>(disabled->field());
  ASSERT_TRUE(field);
  EXPECT_FALSE(field->isOpenable());
  EXPECT_EQ(field->open(), nullptr);
  EXPECT_EQ(field->selected(), 1);

  auto *range = w.place(new SettingsRange({.label = "Hue", .value = 400, .min = 0, .max = 360, .valueText = "400",
                                           .step = 1.0, .onChanged = [](double) {}}),
                        {10, 90, 300, 60});
  EXPECT_EQ(range->divisions(), 360);
  EXPECT_EQ(range->shownValue(), 360);
  auto *continuous = w.place(new SettingsRange({.label = "Gain", .value = 0.5, .valueText = "0.5", .onChanged = [](double) {}}),
                             {10, 160, 300, 60});
  EXPECT_EQ(continuous->divisions(), 0);

  EXPECT_EQ(WebModal::widthIn(500, 560), 462);
  EXPECT_EQ(WebModal::paddingIn(500), 16);
  auto future = showWebModal<int>(&w.root, [](QmDialogRoute &) { return new QLabel("Modes"); }, 480, false);
  QmDialogRoute *route = QmDialogRoute::topmost();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->contentGeometry().width(), 462);
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  EXPECT_FALSE(future.isFinished());
  route->close(QVariant(7));
  ASSERT_TRUE(future.isFinished());
  EXPECT_EQ(future.result(), std::optional<int>(7));

  WebButton lift({.label = "Go", .onPressed = [] {}, .background = QColor(0, 0, 0), .border = QColor(100, 100, 100),
                  .liftOnHover = true});
  EXPECT_EQ(lift.currentBackground(), QColor(0, 0, 0));
  WebButton off({.label = "Go", .background = Qt::black, .border = Qt::gray});
  EXPECT_EQ(off.cursor().shape(), Qt::ForbiddenCursor);
  EXPECT_EQ(off.focusPolicy(), Qt::NoFocus);
  EXPECT_NEAR(WebButton::lineHeightFactor(14), (13 + 3) / 14.0, 1e-12);
}

TEST(KitAccessibility, ControlsOfferRolesValuesAndActions) {
  Window w;
  int pressed = 0;
  auto *button = w.place(new QmButton({.label = "Export", .onPressed = [&] { ++pressed; }}), {0, 0, 80, 22});
  auto *off = w.place(new QmButton({.label = "Off"}), {100, 0, 80, 22});
  auto *toggle = w.place(new QmToggle({.label = "Loop", .value = true, .onChanged = [](bool) {}}), {200, 0, 60, 20});
  SplitterLog log;
  auto *splitter = w.place(new SplitterHandle(log.props(Qt::Vertical)), {0, 40, 300, 6});
  std::vector<double> commits;
  auto *slider = w.place(new QmSlider({.label = "Pan", .min = -1, .max = 1, .value = 0, .step = 0.1,
                                       .onChanged = [](double) {}, .onChangeEnd = [&](double v) { commits.push_back(v); }}),
                         {0, 60, 300, 28});
  auto *meter = w.place(new LevelMeter, {0, 100, 300, 24});
  meter->setLevelDb(-20);
  meter->setLevelDb(1);

  QAccessibleInterface *b = QAccessible::queryAccessibleInterface(button);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->role(), QAccessible::Button);
  EXPECT_EQ(b->text(QAccessible::Name), "Export");
  EXPECT_EQ(b->childCount(), 0);
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, 1);
  QAccessibleInterface *o = QAccessible::queryAccessibleInterface(off);
  EXPECT_TRUE(o->state().disabled);
  EXPECT_TRUE(o->actionInterface()->actionNames().isEmpty());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(toggle)->state().checked);

  QAccessibleInterface *h = QAccessible::queryAccessibleInterface(splitter);
  EXPECT_EQ(h->role(), QAccessible::Splitter);
  EXPECT_EQ(h->text(QAccessible::Name), "Resize mixer");
  EXPECT_EQ(h->text(QAccessible::Value), "200 px");
  h->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  h->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(log.nudges, std::vector<double>({16, -16}));

  QAccessibleInterface *sl = QAccessible::queryAccessibleInterface(slider);
  ASSERT_TRUE(sl->valueInterface());
  sl->valueInterface()->setCurrentValue(0.43);
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_NEAR(commits[0], 0.4, 1e-9);

  QAccessibleInterface *m = QAccessible::queryAccessibleInterface(meter);
  EXPECT_EQ(m->text(QAccessible::Name), "Voice level");
  EXPECT_EQ(m->text(QAccessible::Value), "1.0 dBFS, clipped");
  m->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(m->text(QAccessible::Value), "1.0 dBFS");

  showToast(&w.root, "Saved");
  auto *toast = w.root.findChild<QmToastView *>();
  ASSERT_TRUE(toast);
  QAccessibleInterface *t = QAccessible::queryAccessibleInterface(toast);
  EXPECT_EQ(t->role(), QAccessible::Notification);
  EXPECT_EQ(t->text(QAccessible::Name), "Saved");
}

TEST(KitLicences, PageListsEveryEntryOnceHoweverOftenItOpens) {
  qputenv("QUILLMERE_ASSET_DIR", QM_SOURCE_DIR "/app/assets");
  QWidget *first = showQuillmereLicensePage(nullptr);
  QWidget *second = showQuillmereLicensePage(nullptr);
  const int expected = int(LicenseRegistry::instance().collect().size());
  for (QWidget *page : {first, second}) {
    auto *list = page->findChild<QListWidget *>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), expected);
    EXPECT_GE(expected, 5);
    delete page;
  }
}

}  // namespace
