#pragma once

#include <QPainterPath>
#include <QString>

// Parses SVG path data (M L H V C S Q T A Z, absolute and relative) into a painter path.
// Malformed data is read as far as it makes sense: stray numbers are skipped and a command
// short of numbers ends the path.
QPainterPath parseSvgPath(const QString &data);

// The process-wide glyph cache: each distinct path text is parsed once, never evicted.
const QPainterPath &cachedSvgPath(const QString &data);
int svgPathCacheSize();
