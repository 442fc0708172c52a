#include "ui/theme/qm_fonts.h"

namespace QmFonts {

const QStringList &themeFamilies() {
  static const QStringList families{"Segoe UI", "Roboto", "Helvetica", "Arial", "DejaVu Sans"};
  return families;
}

const QStringList &arialFamilies() {
  static const QStringList families{"Arial", "Segoe UI", "Helvetica", "DejaVu Sans"};
  return families;
}

QFont font(const QStringList &families, double pixelSize, QFont::Weight weight) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(qMax(1, qRound(pixelSize)));
  f.setWeight(weight);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont theme(double pixelSize, QFont::Weight weight) { return font(themeFamilies(), pixelSize, weight); }
QFont arial(double pixelSize, QFont::Weight weight) { return font(arialFamilies(), pixelSize, weight); }

}  // namespace QmFonts
