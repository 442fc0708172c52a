#pragma once

#include <QFont>
#include <QStringList>

// Font families of the studio. The first family is what the look was drawn with; the
// fallbacks follow, and fontconfig picks what the machine has (DejaVu on a bare Debian).
namespace QmFonts {
const QStringList &themeFamilies();  // "Segoe UI", "Roboto", "Helvetica", "Arial"
const QStringList &arialFamilies();  // "Arial", "Segoe UI", "Helvetica"

// A font of the given families at a pixel size and weight.
QFont font(const QStringList &families, double pixelSize, QFont::Weight weight = QFont::Normal);
QFont theme(double pixelSize, QFont::Weight weight = QFont::Normal);
QFont arial(double pixelSize, QFont::Weight weight = QFont::Normal);
}  // namespace QmFonts
