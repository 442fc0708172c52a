#include "ui/theme/stage_theme.h"

#include <QApplication>

#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_radii.h"

QFont QmTextStyle::font() const {
  QFont f = QmFonts::font(families, pixelSize, weight);
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  // Qt 6.4 has no OpenType feature switch; DejaVu's figures are tabular already.
  return f;
}

namespace {
QColor argb(QRgb v) { return QColor::fromRgba(v); }
QString css(const QColor &c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()); }
}  // namespace

StageTheme buildStageTheme() {
  StageTheme t;
  t.primary = argb(0xFF4C8BC4);
  t.onPrimary = Qt::white;
  t.secondary = argb(0xFF5AA9E6);
  t.onSecondary = Qt::black;
  t.error = argb(0xFFE5686F);
  t.onError = Qt::white;
  t.surface = argb(0xFF232427);
  t.onSurface = argb(0xFFE6E6E6);
  t.outline = argb(0xFF3A3A42);
  t.background = argb(0xFF121212);
  t.onBackground = Qt::white;
  t.canvas = argb(0xFF1E1F22);
  t.divider = argb(0xFF3A3B3E);
  t.fontFamilies = QmFonts::themeFamilies();

  const QStringList &theme = QmFonts::themeFamilies();
  t.text[QmTextRole::titleMedium] = {theme, 14, QFont::DemiBold, 0, 0, argb(0xFFEEEEEE), false};
  t.text[QmTextRole::titleSmall] = {theme, 12, QFont::DemiBold, 0.6, 0, argb(0xFF9A9AA5), false};
  t.text[QmTextRole::bodyLarge] = {theme, 13, QFont::Normal, 0, 1.4, argb(0xFFE6E6E6), false};
  t.text[QmTextRole::bodyMedium] = {theme, 12, QFont::Normal, 0, 1.4, argb(0xFFDDDDDD), false};
  t.text[QmTextRole::bodySmall] = {theme, 10, QFont::Normal, 0, 0, argb(0xFFB7B7C0), false};
  t.text[QmTextRole::labelLarge] = {QmFonts::arialFamilies(), 11, QFont::Normal, 0, 0, argb(0xFFEEEEEE), false};
  t.text[QmTextRole::labelMedium] = {theme, 10, QFont::Normal, 0, 0, argb(0xFFB7B7C0), false};
  t.text[QmTextRole::labelSmall] = {theme, 10, QFont::Normal, 0, 0, argb(0xFFDDDDDD), true};

  t.dialogBackground = argb(0xFF292A2E);
  t.dialogBorder = argb(0xFF596273);
  t.dialogShadow = argb(0x4D000000);
  t.inputFill = argb(0xFF17171A);
  t.inputBorder = argb(0xFF3A3A42);
  t.inputFocusBorder = argb(0xFF5AA9E6);
  t.buttonBackground = argb(0xFF343A44);
  t.buttonText = argb(0xFFEEF1F6);
  t.buttonBorder = argb(0xFF535B68);
  t.textButtonText = argb(0xFF5AA9E6);
  t.tooltipBackground = argb(0xFF2A2B2E);
  t.tooltipBorder = argb(0xFF3A3B3E);
  t.tooltipText = argb(0xFFDDDDDD);
  t.scrollThumb = argb(0xFF3A3B3E);
  t.popupBackground = argb(0xFF2A2B2E);
  t.popupBorder = argb(0xFF3A3B3E);
  t.popupText = argb(0xFFE6E6E6);

  QPalette &p = t.palette;
  p.setColor(QPalette::Window, t.canvas);
  p.setColor(QPalette::WindowText, t.onSurface);
  p.setColor(QPalette::Base, t.inputFill);
  p.setColor(QPalette::AlternateBase, t.surface);
  p.setColor(QPalette::Text, t.onSurface);
  p.setColor(QPalette::PlaceholderText, argb(0xFF888C96));
  p.setColor(QPalette::Button, t.buttonBackground);
  p.setColor(QPalette::ButtonText, t.buttonText);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, t.primary);
  p.setColor(QPalette::HighlightedText, t.onPrimary);
  p.setColor(QPalette::ToolTipBase, t.tooltipBackground);
  p.setColor(QPalette::ToolTipText, t.tooltipText);
  p.setColor(QPalette::Link, t.secondary);
  p.setColor(QPalette::Mid, t.divider);
  p.setColor(QPalette::Dark, t.background);
  p.setColor(QPalette::Shadow, t.dialogShadow);

  t.styleSheet =
      QStringLiteral(
          "QDialog { background: %1; }"
          "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox { background: %2; color: %3;"
          " border: 1px solid %4; border-radius: %5px; padding: 6px; }"
          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid %6; }"
          "QPushButton { background: %7; color: %8; min-height: 36px; border: 1px solid %9;"
          " border-radius: %10px; padding: 0 12px; }"
          "QPushButton:flat { background: transparent; border: none; color: %11; }"
          "QToolTip { background: %12; color: %13; border: 1px solid %14; border-radius: %5px; font-size: 12px; }"
          "QScrollBar::handle { background: %15; border-radius: 3px; }"
          "QMenu { background: %16; color: %17; border: 1px solid %18; border-radius: %19px; font-size: 13px; }")
          .arg(css(t.dialogBackground), css(t.inputFill), css(t.onSurface), css(t.inputBorder))
          .arg(QmRadii::rSm)
          .arg(css(t.inputFocusBorder), css(t.buttonBackground), css(t.buttonText), css(t.buttonBorder))
          .arg(QmRadii::rButton)
          .arg(css(t.textButtonText), css(t.tooltipBackground), css(t.tooltipText), css(t.tooltipBorder),
               css(t.scrollThumb), css(t.popupBackground), css(t.popupText), css(t.popupBorder))
          .arg(QmRadii::rMd);
  return t;
}

void applyStageTheme(QApplication &app, const StageTheme &theme) {
  app.setPalette(theme.palette);
  QFont f = QmFonts::theme(13);
  app.setFont(f);
  app.setStyleSheet(theme.styleSheet);
}
