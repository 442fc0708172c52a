#include "ui/gallery/kit_gallery.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/studio_localizations.h"
#include "ui/kit/layout_widgets.h"
#include "ui/kit/level_meter.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/kit/qm_dropdown.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/kit/qm_menus.h"
#include "ui/kit/web_kit.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_surface.h"

namespace {

QColor argb(QRgb v) { return QColor::fromRgba(v); }
const QColor kCanvas = QColor::fromRgba(0xFF1E1F22);

// Puts a widget into a state the pointer or keyboard would give it.
void hover(QWidget *w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(w, &e);
}
void keyboardFocus(QWidget *w) {
  QFocusEvent e(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(w, &e);
}

template <typename T>
T *named(T *w, const QString &name) {
  w->setObjectName(name);
  return w;
}

// A fixed-size box that places children at given positions, so screenshots stay put.
class Board : public QWidget {
 public:
  Board(int w, int h, QColor background = kCanvas) {
    setFixedSize(w, h);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
  }
  template <typename T>
  T *at(T *child, int x, int y, int w = -1, int h = -1) {
    child->setParent(this);
    const QSize s = child->sizeHint();
    child->setGeometry(x, y, w > 0 ? w : s.width(), h > 0 ? h : s.height());
    return child;
  }
  QLabel *caption(const QString &text, int x, int y) {
    auto *l = new QLabel(text, this);
    l->setFont(QmFonts::theme(10));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, argb(0xFF9A9AA5));
    l->setPalette(pal);
    l->move(x, y);
    l->adjustSize();
    return l;
  }
};

// Lanes, clip bodies, sheens and knob faces, with the look on and off.
class SurfaceBoard : public QWidget {
 public:
  SurfaceBoard() { setFixedSize(560, 150); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), kCanvas);
    const bool was = QmSurface::enabled;
    for (int half = 0; half < 2; ++half) {
      QmSurface::enabled = half == 0;
      const double x0 = half * 280;
      QmSurface::paintLane(p, QRectF(x0 + 10, 10, 260, 40), argb(0xFF2A2B2E), QBrush(argb(0xFF2A2B2E)));
      QmSurface::paintClipBody(p, QRectF(x0 + 20, 15, 120, 30), argb(0xFF2F5F8A), QBrush(argb(0xFF2F5F8A)));
      QmSurface::paintClipBody(p, QRectF(x0 + 150, 15, 110, 30), argb(0xFF8A4F2F), QBrush(argb(0xFF8A4F2F)));
      p.fillRect(QRectF(x0 + 10, 60, 260, 30), argb(0xFF4DCC72));
      QmSurface::paintSheen(p, QRectF(x0 + 10, 60, 260, 30));
      QmSurface::paintKnobFace(p, QPointF(x0 + 40, 122), QBrush(argb(0xFF555560)), 18);
      QmSurface::paintDecoration(p, QRectF(x0 + 80, 106, 80, 30),
                                 QmSurface::control(argb(0xFF33333D), argb(0xFF46464F), 5));
      QmSurface::paintDecoration(p, QRectF(x0 + 170, 106, 80, 30),
                                 QmSurface::control(argb(0xFF2F668F), argb(0xFF5AA9E6), 3, true));
    }
    QmSurface::enabled = was;
  }
};

QList<QmMenuItem> sampleItems() {
  return {
      {false, "Cut", [] {}, ShortcutSpec::parse("Mod+X"), true, std::nullopt},
      {false, "Copy", [] {}, ShortcutSpec::parse("Mod+C"), true, std::nullopt},
      {false, "Paste", [] {}, ShortcutSpec::parse("Mod+V"), false, std::nullopt},
      QmMenuItem::separatorItem(),
      {false, "Snap to grid", [] {}, ShortcutSpec::parse("Alt+G"), true, true},
      {false, "Follow playhead", [] {}, std::nullopt, true, false},
      {false, "A long entry whose label is cut with an ellipsis at the end", [] {}, std::nullopt, true, std::nullopt},
  };
}

}  // namespace

KitGallery::KitGallery(QWidget *parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, argb(0xFF121212));
  setPalette(pal);
  StudioL10n::provide(this, std::make_shared<StudioLocalizationsEn>());
  auto *col = new QVBoxLayout(this);
  col->setSpacing(12);
  col->setContentsMargins(12, 12, 12, 12);
  addSection("buttons", buttons());
  addSection("toggles", toggles());
  addSection("sliders", sliders());
  addSection("dropdowns", dropdowns());
  addSection("dialogs", dialogs());
  addSection("toasts", toasts());
  addSection("menus", menus());
  addSection("meters", meters());
  addSection("layout", layoutHelpers());
  addSection("surfaces", surfaces());
  addSection("web", web());
  col->addStretch(1);
}

QWidget *KitGallery::addSection(const QString &name, QWidget *content) {
  auto *title = new QLabel(name.toUpper(), this);
  title->setFont(QmFonts::theme(12, QFont::DemiBold));
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, argb(0xFF9A9AA5));
  title->setPalette(pal);
  QWidget::layout()->addWidget(title);
  content->setParent(this);
  content->setObjectName("section." + name);
  static_cast<QVBoxLayout *>(QWidget::layout())->addWidget(content, 0, Qt::AlignLeft);
  _order << name;
  _sections.insert(name, content);
  return content;
}

QWidget *KitGallery::buttons() {
  auto *b = new Board(900, 130);
  auto noop = [] {};
  int x = 10;
  auto add = [&](const QString &name, QmButton::Props props, int y = 10) {
    auto *w = b->at(named(new QmButton(props), name), x, y);
    b->caption(name.section('.', 1), x, y + w->height() + 4);
    x += w->width() + 14;
    return w;
  };
  add("button.normal", {.label = "Normal", .onPressed = noop});
  add("button.primary", {.label = "Primary", .onPressed = noop, .kind = QmButtonKind::primary});
  add("button.danger", {.label = "Danger", .onPressed = noop, .kind = QmButtonKind::danger});
  add("button.selected", {.label = "Selected", .onPressed = noop, .selected = true});
  hover(add("button.hovered", {.label = "Hovered", .onPressed = noop}));
  add("button.disabled", {.label = "Disabled"});
  keyboardFocus(add("button.focused", {.label = "Focused", .onPressed = noop}));
  add("button.icon", {.label = "Record", .onPressed = noop, .icon = QString::fromUtf8("\u25CF")});
  x = 10;
  add("button.dialog", {.label = "Dialog", .onPressed = noop, .kind = QmButtonKind::dialog}, 62);
  hover(add("button.dialogHovered", {.label = "Dialog hovered", .onPressed = noop, .kind = QmButtonKind::dialog}, 62));
  add("button.large", {.label = "Large", .onPressed = noop, .large = true}, 62);
  add("button.disabledPrimary", {.label = "Disabled primary", .kind = QmButtonKind::primary, .large = true}, 62);
  auto *cut = b->at(named(new QmButton({.label = "A caption too long for its box", .onPressed = noop}), "button.elided"),
                    x, 62, 120, 22);
  b->caption("elided", x, 88);
  Q_UNUSED(cut);
  return b;
}

QWidget *KitGallery::toggles() {
  auto *b = new Board(500, 60);
  int x = 10;
  auto add = [&](const QString &name, QmToggle::Props props) {
    auto *w = b->at(named(new QmToggle(props), name), x, 10);
    b->caption(name.section('.', 1), x, 14 + w->height());
    x += std::max(w->width(), 50) + 16;
    return w;
  };
  add("toggle.on", {.label = "Loop", .value = true, .onChanged = [](bool) {}, .minWidth = 48});
  add("toggle.off", {.label = "Loop", .value = false, .onChanged = [](bool) {}, .minWidth = 48});
  hover(add("toggle.hovered", {.label = "Snap", .value = false, .onChanged = [](bool) {}, .minWidth = 48}));
  add("toggle.disabled", {.label = "Metro", .value = true, .onChanged = [](bool) {}, .enabled = false, .minWidth = 48});
  return b;
}

QWidget *KitGallery::sliders() {
  auto *b = new Board(500, 100);
  auto fmt = [](double v) { return QString::number(v, 'f', 2); };
  b->at(named(new QmSlider({.label = "Gain", .min = 0, .max = 2, .value = 1.35, .step = 0.05, .onChanged = [](double) {},
                            .format = fmt, .labelWidth = 80, .valueWidth = 40}),
              "slider.stepped"),
        10, 10, 420, 28);
  b->at(named(new QmSlider({.label = "A caption cut short", .min = -1, .max = 1, .value = -0.25,
                            .onChanged = [](double) {}, .format = fmt, .labelWidth = 80, .valueWidth = 40}),
              "slider.continuous"),
        10, 50, 420, 28);
  return b;
}

QWidget *KitGallery::dropdowns() {
  auto *b = new Board(700, 110);
  using D = QmDropdown<int>;
  const QList<DropdownOption<int>> rates{{44100, "44.1 kHz"}, {48000, "48 kHz"}, {96000, "96 kHz"}};
  b->at(named(new D({.label = "Sample rate", .options = rates, .value = 48000, .onChanged = [](const int &) {}}), "dropdown.inline"),
        10, 10, 300, 22);
  b->at(named(new D({.label = "Stacked caption", .options = rates, .value = 44100, .onChanged = [](const int &) {},
                     .stacked = true}),
              "dropdown.stacked"),
        10, 44, 300, 44);
  b->at(named(new D({.label = "Bare", .options = rates, .value = 96000, .onChanged = [](const int &) {}, .bare = true}),
              "dropdown.bare"),
        340, 10, 200, 22);
  b->at(named(new D({.label = "Disabled", .options = rates, .value = 12345, .onChanged = [](const int &) {},
                     .enabled = false}),
              "dropdown.disabled"),
        340, 44, 200, 22);
  b->at(named(new D({.label = "Arrow", .options = rates, .value = 48000, .onChanged = [](const int &) {}, .height = 24,
                     .iconSize = 24, .chevron = false}),
              "dropdown.arrow"),
        340, 76, 200, 24);
  return b;
}

QWidget *KitGallery::dialogs() {
  auto *b = new Board(1100, 250, argb(0xFF121212));
  auto body = [](const QString &text) {
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    l->setFont(QmFonts::theme(13));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, argb(0xFFE6E6E6));
    l->setPalette(pal);
    return l;
  };
  QList<QWidget *> cardActions{new QmButton({.label = "Cancel", .onPressed = [] {}, .kind = QmButtonKind::dialog}),
                               new QmButton({.label = "Delete", .onPressed = [] {}, .kind = QmButtonKind::primary})};
  b->at(named(new QmDialog({.title = QString("Delete the take?"), .body = body("The take and its audio file are removed."),
                            .actions = cardActions, .maxWidth = 340, .status = QString("Saved"),
                            .statusKind = StatusKind::ok}),
              "dialog.card"),
        10, 10, 340, 200);
  b->at(named(new QmDialog({.body = body("A panel look without a border."), .maxWidth = 300, .onClose = [] {},
                            .status = QString("Engine not reachable"), .statusKind = StatusKind::error,
                            .statusBelowActions = true, .look = QmDialogLook::panel}),
              "dialog.panel"),
        370, 10, 300, 140);
  b->at(named(new QmDialog({.title = QString("Native"), .body = body("The native dialog look."),
                            .actions = {new QmButton({.label = "OK", .onPressed = [] {}, .kind = QmButtonKind::dialog})},
                            .maxWidth = 300, .actionsAtStart = true, .look = QmDialogLook::nativeDialog}),
              "dialog.native"),
        690, 10, 260, 180);
  // A scrim over a small screen: the top 40 pixels stay undimmed.
  auto *screen = b->at(new Board(120, 200, argb(0xFF4C8BC4)), 970, 10);
  auto *panel = new QLabel("panel");
  panel->setAlignment(Qt::AlignCenter);
  named(new QmModalScrim(QColor::fromRgba(0x99000000), 0, panel, screen), "dialog.scrim")->setGeometry(0, 0, 120, 200);
  return b;
}

QWidget *KitGallery::toasts() {
  auto *b = new Board(1000, 100);
  const std::pair<ToastKind, QString> kinds[] = {
      {ToastKind::info, "Project saved"}, {ToastKind::success, "Export finished"}, {ToastKind::error, "Device lost"}};
  int x = 0;
  for (const auto &[kind, text] : kinds) {
    auto *holder = b->at(new Board(320, 100), x, 0);
    // A long duration keeps the toast at full strength while the screenshot is taken.
    named(new QmToastView(holder, text, kind, 600000), QString("toast.%1").arg(int(kind)));
    x += 330;
  }
  return b;
}

QWidget *KitGallery::menus() {
  auto *b = new Board(1000, 400, argb(0xFF121212));
  auto makeBar = [](int width) {
    QmMenuBar::Props props;
    props.groups = {{"File", sampleItems()}, {"Edit", sampleItems()}, {"View", sampleItems()}};
    auto *title = new QLineEdit("Untitled project");
    title->setFixedSize(200, 26);
    props.center = title;
    props.trailing = new QmToggle({.label = "Mixer", .value = true, .onChanged = [](bool) {}, .minWidth = 48});
    Q_UNUSED(width);
    return new QmMenuBar(props);
  };
  b->at(named(new QmWindowChrome(makeBar(980)), "menu.chrome"), 10, 10, 980, 40);
  b->at(named(makeBar(500), "menu.compactBar"), 10, 60, 500, 40);
  auto *context = new QmMenuPopup(QmMenuPopup::entriesOf(sampleItems()), QmPopupStyle::contextMenu());
  context->embed(b);
  named(context, "menu.context")->move(10, 110);
  auto *panel = new QmMenuPopup(QmMenuPopup::entriesOf(sampleItems()), QmPopupStyle::menuBarPanel(qmPopupWidth(900)));
  panel->embed(b);
  named(panel, "menu.panel")->move(320, 110);
  b->at(named(new PageBackButton([] {}, StudioL10n::l10n(this)->voiceBackToEditor(), argb(0xFF182538), argb(0xFF40516A),
                                 argb(0xFF22334D), 13),
              "menu.pageBack"),
        700, 110);
  return b;
}

QWidget *KitGallery::meters() {
  auto *b = new Board(700, 170);
  const std::pair<QString, double> levels[] = {{"meter.green", -30}, {"meter.yellow", -8}, {"meter.red", -1}};
  int y = 10;
  for (const auto &[name, db] : levels) {
    auto *m = b->at(named(new LevelMeter, name), 10, y, 420, 24);
    m->setLevelDb(db);
    y += 32;
  }
  auto *clipped = b->at(named(new LevelMeter, "meter.clipped"), 10, y, 420, 24);
  clipped->setLevelDb(-20);
  clipped->setLevelDb(0.8);
  clipped->setLevelDb(-12);  // the peak holds at +0.8 and the latch stays set
  b->at(named(new ReadoutMeter({.label = "Input Peak (dBFS)", .valueDb = -12.34}), "meter.readout"), 450, 10);
  b->at(named(new ReadoutMeter({.label = "Output Peak (dBFS)", .valueDb = -0.5}), "meter.readoutHot"), 450, 40);
  return b;
}

QWidget *KitGallery::layoutHelpers() {
  auto *b = new Board(900, 240);
  auto props = [](Qt::Orientation axis) {
    SplitterHandle::Props p;
    p.axis = axis;
    p.semanticLabel = "Resize mixer";
    p.semanticValue = "200 px";
    return p;
  };
  b->at(named(new SplitterHandle(props(Qt::Vertical)), "splitter.idle"), 10, 10, 300, 6);
  auto *active = b->at(named(new SplitterHandle(props(Qt::Vertical)), "splitter.hovered"), 10, 30, 300, 6);
  hover(active);
  b->at(named(new SplitterHandle(props(Qt::Horizontal)), "splitter.horizontal"), 330, 10, 6, 100);
  auto *content = new Board(640, 400, argb(0xFF2A2B2E));
  content->caption("640 x 400 content in a 400 x 200 window", 10, 10);
  b->at(named(new MinWindowViewport(content), "layout.viewport"), 360, 10, 400, 200);
  return b;
}

QWidget *KitGallery::surfaces() {
  auto *s = new SurfaceBoard;
  s->setObjectName("surfaces.board");
  return s;
}

QWidget *KitGallery::web() {
  auto *b = new Board(1000, 300, argb(0xFF101722));
  const std::pair<QString, QString> glyphs[] = {
      {"stop", "M6 6h12v12H6z"},
      {"expand", "M16.59 8.59 12 13.17 7.41 8.59 6 10l6 6 6-6Z"},
      {"menu", "M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z"},
      {"battery", "M15.67 4H14V2h-4v2H8.33C7.6 4 7 4.6 7 5.33v15.33C7 21.4 7.6 22 8.33 22h7.33c.74 0 1.34-.6 1.34-1.33V5.33C17 4.6 16.4 4 15.67 4z"},
      {"vibration", "M0 15h2V9H0v6zm3 2h2V7H3v10zm19-8v6h2V9h-2zm-3 8h2V7h-2v10zM16.5 3h-9C6.67 3 6 3.67 6 4.5v15c0 .83.67 1.5 1.5 1.5h9c.83 0 1.5-.67 1.5-1.5v-15c0-.83-.67-1.5-1.5-1.5zM16 19H8V5h8v14z"},
      {"people", "M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5c-1.66 0-3 1.34-3 3s1.34 3 3 3zm-8 0c1.66 0 2.99-1.34 2.99-3S9.66 5 8 5C6.34 5 5 6.34 5 8s1.34 3 3 3zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5c0-2.33-4.67-3.5-7-3.5zm8 0c-.29 0-.62.02-.97.05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5c0-2.33-4.67-3.5-7-3.5z"},
  };
  int x = 10;
  for (const auto &[name, data] : glyphs) {
    b->at(named(new WebGlyph(data, 48, argb(0xFFEEF5FF)), "glyph." + name), x, 10, 48, 48);
    x += 60;
  }
  class StrokeBoard : public QWidget {
   public:
    StrokeBoard() { setFixedSize(200, 48); }

   protected:
    void paintEvent(QPaintEvent *) override {
      QPainter p(this);
      int gx = 0;
      for (StrokeGlyph g : {StrokeGlyph::power, StrokeGlyph::pencil, StrokeGlyph::trash, StrokeGlyph::plus}) {
        paintStrokeGlyph(p, g, QRectF(gx, 0, 48, 48), QColor::fromRgba(0xFFEEF5FF));
        gx += 50;
      }
    }
  };
  b->at(named(new StrokeBoard, "glyph.strokes"), 380, 10);
  b->at(named(new SettingsBtn("Apply", [] {}), "web.settingsBtn"), 10, 80);
  b->at(named(new SettingsBtn("Remove", [] {}, std::nullopt, true), "web.settingsBtnDanger"), 110, 80);
  b->at(named(new SettingsBtn("Unavailable", {}), "web.settingsBtnDisabled"), 220, 80);
  b->at(named(new IconBtn("M6 6h12v12H6z", "Stop All", [] {}, true, "Stop every device",
                          "Emergency stop: stop all haptic devices"),
              "web.iconBtn"),
        370, 80);
  b->at(named(new SettingsCheckRow(true, [](bool) {}, WebLabel::text("Vibrate on beat")), "web.checkRow"), 10, 140, 220, 24);
  b->at(named(new WebCheckbox(false, true), "web.checkboxOff"), 240, 145);
  b->at(named(new WebCheckbox(true, false), "web.checkboxDisabled"), 260, 145);
  b->at(named(new WebSelect<int>({.label = "Control mode", .value = 2, .options = {{1, "Manual"}, {2, "Pattern"}},
                                  .onChanged = [](const int &) {}, .help = QString("How the device follows the music.")}),
              "web.select"),
        500, 80, 280, 110);
  b->at(named(new WebSelect<int>({.label = "Disabled select", .value = 1, .options = {{1, "Manual"}}}), "web.selectDisabled"),
        500, 195, 280, 70);
  b->at(named(new SettingsRange({.label = "Intensity", .value = 40, .min = 0, .max = 100, .valueText = "40 %",
                                 .step = 1.0, .onChanged = [](double) {}}),
              "web.range"),
        10, 180, 300, 60);
  auto *edit = b->at(named(new QLineEdit("Server address"), "web.input"), 800, 80, 180, 34);
  edit->setStyleSheet(webInputDecoration().styleSheet());
  return b;
}
