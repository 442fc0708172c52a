// Screenshots of the kit gallery, saved into the build folder, with a pixel check per family
// so that a broken paint fails.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "ui/gallery/kit_gallery.h"
#include "ui/kit/layout_widgets.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dropdown.h"
#include "ui/kit/qm_menus.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/theme/stage_theme.h"

namespace {

QString artifactDir() {
  const QString dir = QStringLiteral(QM_BINARY_DIR "/artifacts/ui_gallery");
  QDir().mkpath(dir);
  return dir;
}

class Gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window = new QScrollArea;
    window->setWidgetResizable(true);
    gallery = new KitGallery;
    window->setWidget(gallery);
    window->resize(1280, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Hover colours animate (80 ms): shots are taken once every animation has come to rest.
    ASSERT_TRUE(QTest::qWaitFor([] {
      const auto animations = window->findChildren<QAbstractAnimation *>();
      return std::all_of(animations.begin(), animations.end(),
                         [](QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Stopped; });
    }, 60000));
  }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
  }

  // Grabs a section once, saves it, and answers colours at points of named widgets.
  QImage shot(const QString &section) {
    QWidget *s = gallery->section(section);
    EXPECT_TRUE(s) << section.toStdString();
    QImage img = s->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString path = artifactDir() + "/" + section + ".png";
    EXPECT_TRUE(img.save(path)) << path.toStdString();
    _current = img;
    _section = s;
    return img;
  }
  QWidget *child(const QString &name) {
    auto *w = _section->findChild<QWidget *>(name);
    EXPECT_TRUE(w) << name.toStdString();
    return w;
  }
  QColor at(const QString &name, QPointF local) {
    QWidget *w = child(name);
    if (!w) return QColor();
    const QPoint p = w->mapTo(_section, local.toPoint());
    return QColor(_current.pixel(p));
  }

  QImage _current;
  QWidget *_section = nullptr;
  static QScrollArea *window;
  static KitGallery *gallery;
};

QScrollArea *Gallery::window = nullptr;
KitGallery *Gallery::gallery = nullptr;

// Channel-wise closeness: gradients and shadows move colours a few steps.
::testing::AssertionResult near(const QColor &got, QRgb expected, int tolerance = 8) {
  const QColor e = QColor::fromRgb(expected);
  const int d = std::max({std::abs(got.red() - e.red()), std::abs(got.green() - e.green()), std::abs(got.blue() - e.blue())});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.name().toStdString() << ", expected " << e.name().toStdString();
}

// A colour drawn at an opacity over a background.
QRgb over(QRgb colour, double alpha, QRgb background) {
  auto mix = [&](int c, int b) { return int(std::lround(c * alpha + b * (1 - alpha))); };
  return qRgb(mix(qRed(colour), qRed(background)), mix(qGreen(colour), qGreen(background)),
              mix(qBlue(colour), qBlue(background)));
}

constexpr QRgb kCanvas = 0xFF1E1F22;

TEST_F(Gallery, WholeGallerySaves) {
  const QImage all = gallery->grab().toImage();
  EXPECT_TRUE(all.save(artifactDir() + "/gallery.png"));
  EXPECT_EQ(gallery->sectionNames().size(), 11);
}

TEST_F(Gallery, Buttons) {
  shot("buttons");
  const struct {
    const char *name;
    QRgb fill;
  } fills[] = {{"button.normal", 0xFF33333D},   {"button.primary", 0xFF2F5F8A},   {"button.danger", 0xFF33333D},
               {"button.selected", 0xFF2F668F}, {"button.hovered", 0xFF2F668F},   {"button.dialog", 0xFF343A44},
               {"button.dialogHovered", 0xFF484E59}, {"button.disabled", over(0xFF33333D, 0.45, kCanvas)}};
  for (const auto &f : fills) {
    QWidget *w = child(f.name);
    ASSERT_TRUE(w);
    EXPECT_TRUE(near(at(f.name, QPointF(5, w->height() / 2.0)), f.fill)) << f.name;
  }
  EXPECT_TRUE(near(at("button.danger", QPointF(child("button.danger")->width() / 2.0, 0)), 0xFF6B2F34, 24));
  EXPECT_TRUE(near(at("button.focused", QPointF(1, child("button.focused")->height() / 2.0)), 0xFF5AA9E6, 12));
  EXPECT_EQ(child("button.normal")->height(), 22);
  EXPECT_EQ(child("button.dialog")->height(), 36);
  EXPECT_EQ(child("button.large")->height(), 36);
}

TEST_F(Gallery, Toggles) {
  shot("toggles");
  EXPECT_TRUE(near(at("toggle.on", QPointF(4, 10)), 0xFF2F668F));
  EXPECT_TRUE(near(at("toggle.off", QPointF(4, 10)), 0xFF33333D));
  EXPECT_TRUE(near(at("toggle.hovered", QPointF(4, 10)), 0xFF484E59));
  EXPECT_TRUE(near(at("toggle.disabled", QPointF(4, 10)), over(0xFF2F668F, 0.45, kCanvas)));
}

TEST_F(Gallery, Sliders) {
  shot("sliders");
  auto *s = static_cast<QmSlider *>(child("slider.stepped"));
  ASSERT_TRUE(s);
  const QRectF t = s->trackRect();
  EXPECT_TRUE(near(at("slider.stepped", QPointF(t.left() + 12, t.center().y())), 0xFF4C8BC4));
  EXPECT_TRUE(near(at("slider.stepped", QPointF(t.right() - 12, t.center().y())), 0xFF3A3A42));
  const double thumbX = t.left() + t.width() * 1.35 / 2;
  EXPECT_TRUE(near(at("slider.stepped", QPointF(thumbX, t.center().y() - 5)), 0xFF4C8BC4));
}

TEST_F(Gallery, Dropdowns) {
  shot("dropdowns");
  auto *d = dynamic_cast<QmDropdownBase *>(child("dropdown.inline"));
  ASSERT_TRUE(d);
  const QRectF f = d->fieldRect();
  EXPECT_TRUE(near(at("dropdown.inline", QPointF(f.left() + 2, f.top() + 3)), 0xFF17171A, 3));
  EXPECT_TRUE(near(at("dropdown.inline", QPointF(f.center().x(), f.top())), 0xFF3A3A42, 6));
  EXPECT_EQ(d->selectedIndex(), 1);
  EXPECT_EQ(dynamic_cast<QmDropdownBase *>(child("dropdown.disabled"))->selectedIndex(), -1);
}

TEST_F(Gallery, Dialogs) {
  shot("dialogs");
  const double h = child("dialog.card")->height() / 2.0;
  EXPECT_TRUE(near(at("dialog.card", QPointF(6, h)), 0xFF292A2E, 2));
  EXPECT_TRUE(near(at("dialog.card", QPointF(0, h)), 0xFF596273, 12));
  EXPECT_TRUE(near(at("dialog.panel", QPointF(6, 60)), 0xFF1E1E22, 2));
  EXPECT_TRUE(near(at("dialog.native", QPointF(1, 90)), 0xFFDDDDDD, 12));
  // The scrim leaves the top 40 pixels alone and dims the rest.
  EXPECT_TRUE(near(at("dialog.scrim", QPointF(5, 20)), 0xFF4C8BC4, 2));
  EXPECT_TRUE(near(at("dialog.scrim", QPointF(5, 190)), over(0xFF000000, 0.6, 0xFF4C8BC4), 3));
}

TEST_F(Gallery, Toasts) {
  shot("toasts");
  for (const char *name : {"toast.0", "toast.1", "toast.2"}) {
    QWidget *t = child(name);
    ASSERT_TRUE(t);
    EXPECT_TRUE(near(at(name, QPointF(4, t->height() / 2.0)), 0xFF2A2B2E, 2)) << name;
    EXPECT_EQ(t->parentWidget()->height() - (t->y() + t->height()), 34) << name;
    EXPECT_LE(t->width(), 520);
  }
}

TEST_F(Gallery, Menus) {
  shot("menus");
  auto *chrome = child("menu.chrome");
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->height(), 40);
  auto *bar = static_cast<QmWindowChrome *>(chrome)->menuBar();
  EXPECT_EQ(bar->barButtons().size(), 3);
  auto *compact = static_cast<QmMenuBar *>(child("menu.compactBar"));
  EXPECT_EQ(compact->barButtons().size(), 1);
  EXPECT_TRUE(near(at("menu.chrome", QPointF(700, 20)), 0xFF2A2B2E, 4));
  EXPECT_TRUE(near(at("menu.chrome", QPointF(700, 39)), 0xFF3A3B3E, 3));
  auto *context = static_cast<QmMenuPopup *>(child("menu.context"));
  EXPECT_EQ(context->height(), 16 + 6 * 32 + 9);
  EXPECT_TRUE(near(at("menu.context", QPointF(4, 4)), 0xFF2A2B2E, 2));
  auto *panel = static_cast<QmMenuPopup *>(child("menu.panel"));
  EXPECT_EQ(panel->width(), 340);
  EXPECT_EQ(panel->height(), 6 + 6 * 35 + 6);  // no space for the separator
  EXPECT_TRUE(near(at("menu.panel", QPointF(4, 4)), 0xFF292A2E, 2));
  EXPECT_TRUE(near(at("menu.pageBack", QPointF(6, child("menu.pageBack")->height() / 2.0)), 0xFF182538, 3));
  EXPECT_GE(child("menu.pageBack")->height(), 44);
}

TEST_F(Gallery, Meters) {
  shot("meters");
  // At 45 % of the height the sheen is clear, so zone colours show exactly.
  EXPECT_TRUE(near(at("meter.green", QPointF(120, 11)), 0xFF4DCC72, 4));
  EXPECT_TRUE(near(at("meter.yellow", QPointF(120, 11)), 0xFFE0C64E, 4));
  EXPECT_TRUE(near(at("meter.red", QPointF(120, 11)), 0xFFED5C5C, 4));
  EXPECT_TRUE(near(at("meter.green", QPointF(385, 11)), 0xFF732A2A, 4));  // dim band past 92 %
  EXPECT_TRUE(near(at("meter.green", QPointF(411, 20)), 0xFF27191B, 3));  // clip box off
  EXPECT_TRUE(near(at("meter.clipped", QPointF(411, 20)), 0xFFFF1717, 3));
  EXPECT_TRUE(near(at("meter.clipped", QPointF(401, 11)), 0xFFED5C5C, 4));  // held peak at full scale
  EXPECT_EQ(child("meter.green")->height(), 24);
}

TEST_F(Gallery, LayoutHelpers) {
  shot("layout");
  EXPECT_TRUE(near(at("splitter.idle", QPointF(150, 3)), 0xFF3A3B3E, 2));
  EXPECT_TRUE(near(at("splitter.hovered", QPointF(150, 3)), 0xFF5A8FD8, 2));
  auto *vp = static_cast<MinWindowViewport *>(child("layout.viewport"));
  EXPECT_EQ(vp->child()->size(), QSize(640, 400));
  EXPECT_TRUE(vp->verticalBar()->isVisible());
  EXPECT_TRUE(vp->horizontalBar()->isVisible());
}

TEST_F(Gallery, Surfaces) {
  const QImage img = shot("surfaces");
  // Look on: the lane is lighter at the top; look off: flat.
  EXPECT_GT(QColor(img.pixel(15, 11)).lightness(), QColor(img.pixel(15, 48)).lightness());
  EXPECT_EQ(img.pixel(295, 11), img.pixel(295, 48));
  EXPECT_TRUE(near(QColor(img.pixel(295, 30)), 0xFF2A2B2E, 0));
  // Sheen: darker at the bottom of the green bar with the look on, plain green with it off.
  EXPECT_LT(QColor(img.pixel(100, 88)).lightness(), QColor(img.pixel(100, 70)).lightness());
  EXPECT_TRUE(near(QColor(img.pixel(380, 88)), 0xFF4DCC72, 0));
}

TEST_F(Gallery, WebKit) {
  shot("web");
  EXPECT_TRUE(near(at("glyph.stop", QPointF(24, 24)), 0xFFEEF5FF, 2));
  EXPECT_TRUE(near(at("glyph.stop", QPointF(4, 4)), 0xFF101722, 2));
  EXPECT_TRUE(near(at("glyph.menu", QPointF(24, 25)), 0xFFEEF5FF, 16));   // middle bar, y 11..13 of 24
  EXPECT_TRUE(near(at("glyph.menu", QPointF(24, 30)), 0xFF101722, 16));   // gap between bars
  EXPECT_TRUE(near(at("web.settingsBtn", QPointF(4, 8)), 0xFF182538, 3));
  EXPECT_TRUE(near(at("web.settingsBtnDanger", QPointF(4, 8)), over(0xFFC62828, 0x59 / 255.0, 0xFF101722), 3));
  EXPECT_EQ(child("web.settingsBtn")->height(), 42);
  EXPECT_EQ(child("web.iconBtn")->height(), 42);
  EXPECT_TRUE(near(at("web.checkboxOff", QPointF(6, 3)), 0xFF3B3B3B, 3));
  EXPECT_TRUE(near(at("web.checkboxDisabled", QPointF(2, 2)), over(0xFF99C8FF, 0.5, 0xFF101722), 4));
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char runtimeDir[] = "/tmp/qm-gallery-XXXXXX";
  if (mkdtemp(runtimeDir)) qputenv("XDG_RUNTIME_DIR", runtimeDir);
  QApplication app(argc, argv);
  applyStageTheme(app, buildStageTheme());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
