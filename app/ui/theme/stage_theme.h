#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;

// One text role of the theme.
struct QmTextStyle {
  QStringList families;
  double pixelSize = 12;
  QFont::Weight weight = QFont::Normal;
  double letterSpacing = 0;
  double lineHeight = 0;  // factor of the size; 0 = the font's own
  QColor color;
  bool tabularFigures = false;
  QFont font() const;
};

enum class QmTextRole { titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall };

// The studio's one dark look: palette, fonts, text roles and the defaults of Qt's stock
// widgets (as a style sheet), built once for the application.
struct StageTheme {
  bool dark = true;
  QColor primary, onPrimary, secondary, onSecondary, error, onError;
  QColor surface, onSurface, outline, background, onBackground, canvas, divider;
  QStringList fontFamilies;
  QMap<QmTextRole, QmTextStyle> text;
  QPalette palette;
  QString styleSheet;

  // Stock component defaults.
  QColor dialogBackground, dialogBorder, dialogShadow;
  QColor inputFill, inputBorder, inputFocusBorder;
  QColor buttonBackground, buttonText, buttonBorder, textButtonText;
  QColor tooltipBackground, tooltipBorder, tooltipText;
  QColor scrollThumb;
  QColor popupBackground, popupBorder, popupText;
  double buttonMinHeight = 36;

  QmTextStyle role(QmTextRole r) const { return text.value(r); }
};

StageTheme buildStageTheme();
// Sets palette, font and style sheet on the application.
void applyStageTheme(QApplication &app, const StageTheme &theme);
