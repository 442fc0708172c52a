#include "ui/kit/svg_path.h"

#include <QHash>
#include <QRegularExpression>
#include <QtMath>
#include <cmath>
#include <variant>
#include <vector>

namespace {

using Token = std::variant<QChar, double>;

std::vector<Token> tokenize(const QString &data) {
  static const QRegularExpression re(
      QStringLiteral("[MmLlHhVvCcSsQqTtAaZz]|-?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?"));
  std::vector<Token> tokens;
  auto it = re.globalMatch(data);
  while (it.hasNext()) {
    const QString m = it.next().captured(0);
    if (m.size() == 1 && m.at(0).isLetter()) {
      tokens.emplace_back(m.at(0));
    } else {
      const double v = m.toDouble();
      tokens.emplace_back(std::isfinite(v) ? v : 0.0);  // an overflowing number reads as 0
    }
  }
  return tokens;
}

int paramCount(QChar cmd) {
  switch (cmd.toUpper().unicode()) {
    case 'M': case 'L': case 'T': return 2;
    case 'H': case 'V': return 1;
    case 'C': return 6;
    case 'S': case 'Q': return 4;
    case 'A': return 7;
    default: return 0;
  }
}

// Elliptical arc from the current point to `to`, as cubic segments (endpoint to centre form,
// then quarter-turn pieces), so a rotated ellipse is drawn exactly as the data asks.
void arcTo(QPainterPath &path, QPointF from, double rx, double ry, double rotationDeg, bool largeArc, bool sweep,
           QPointF to) {
  if (from == to) return;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotationDeg) || !std::isfinite(to.x()) ||
      !std::isfinite(to.y()) || !std::isfinite(from.x()) || !std::isfinite(from.y())) {
    return;  // nothing sensible to draw; the segment count below must stay finite
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const double phi = qDegreesToRadians(rotationDeg);
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
  const double x1p = cosPhi * dx + sinPhi * dy;
  const double y1p = -sinPhi * dx + cosPhi * dy;
  const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  if (largeArc == sweep) coef = -coef;
  const double cxp = coef * rx * y1p / ry;
  const double cyp = -coef * ry * x1p / rx;
  const double cx = cosPhi * cxp - sinPhi * cyp + (from.x() + to.x()) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (from.y() + to.y()) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
  double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
  if (!sweep && delta > 0) delta -= 2 * M_PI;
  if (sweep && delta < 0) delta += 2 * M_PI;

  const int segments = std::max(1, int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9)));
  const double step = delta / segments;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto point = [&](double t) {
    const double x = rx * std::cos(t), y = ry * std::sin(t);
    return QPointF(cosPhi * x - sinPhi * y + cx, sinPhi * x + cosPhi * y + cy);
  };
  auto derivative = [&](double t) {
    const double x = -rx * std::sin(t), y = ry * std::cos(t);
    return QPointF(cosPhi * x - sinPhi * y, sinPhi * x + cosPhi * y);
  };
  double t = theta1;
  for (int i = 0; i < segments; ++i) {
    const double t2 = t + step;
    const QPointF p1 = point(t), p2 = (i == segments - 1) ? to : point(t2);
    path.cubicTo(p1 + k * derivative(t), p2 - k * derivative(t2), p2);
    t = t2;
  }
}

}  // namespace

QPainterPath parseSvgPath(const QString &data) {
  QPainterPath path;
  const std::vector<Token> tokens = tokenize(data);
  QChar cmd;  // null until the first command
  QChar prev;
  QPointF cur, start, lastControl;
  size_t i = 0;
  while (i < tokens.size()) {
    if (const QChar *letter = std::get_if<QChar>(&tokens[i])) {
      cmd = *letter;
      ++i;
      if (cmd.toUpper() == 'Z') {
        path.closeSubpath();
        cur = start;
        prev = cmd;
      } else if (paramCount(cmd) == 0) {
        cmd = QChar();  // unknown letter: ignored
      }
      continue;
    }
    const int n = paramCount(cmd);
    if (n == 0) {  // a number with no command to take it
      ++i;
      continue;
    }
    if (i + size_t(n) > tokens.size()) break;
    double a[7];
    bool allNumbers = true;
    for (int k = 0; k < n; ++k) {
      if (const double *d = std::get_if<double>(&tokens[i + k])) a[k] = *d;
      else allNumbers = false;
    }
    if (!allNumbers) break;
    i += n;
    const bool rel = cmd.isLower();
    const QPointF base = rel ? cur : QPointF(0, 0);
    const QChar upper = cmd.toUpper();
    const bool prevCubic = prev.toUpper() == 'C' || prev.toUpper() == 'S';
    const bool prevQuad = prev.toUpper() == 'Q' || prev.toUpper() == 'T';
    switch (upper.unicode()) {
      case 'M':
        cur = base + QPointF(a[0], a[1]);
        path.moveTo(cur);
        start = cur;
        break;
      case 'L':
        cur = base + QPointF(a[0], a[1]);
        path.lineTo(cur);
        break;
      case 'H':
        cur.setX((rel ? cur.x() : 0) + a[0]);
        path.lineTo(cur);
        break;
      case 'V':
        cur.setY((rel ? cur.y() : 0) + a[0]);
        path.lineTo(cur);
        break;
      case 'C': {
        const QPointF c1 = base + QPointF(a[0], a[1]), c2 = base + QPointF(a[2], a[3]), end = base + QPointF(a[4], a[5]);
        path.cubicTo(c1, c2, end);
        lastControl = c2;
        cur = end;
        break;
      }
      case 'S': {
        const QPointF c1 = prevCubic ? 2 * cur - lastControl : cur;
        const QPointF c2 = base + QPointF(a[0], a[1]), end = base + QPointF(a[2], a[3]);
        path.cubicTo(c1, c2, end);
        lastControl = c2;
        cur = end;
        break;
      }
      case 'Q': {
        const QPointF c = base + QPointF(a[0], a[1]), end = base + QPointF(a[2], a[3]);
        path.quadTo(c, end);
        lastControl = c;
        cur = end;
        break;
      }
      case 'T': {
        const QPointF c = prevQuad ? 2 * cur - lastControl : cur;
        const QPointF end = base + QPointF(a[0], a[1]);
        path.quadTo(c, end);
        lastControl = c;
        cur = end;
        break;
      }
      case 'A': {
        const QPointF end = base + QPointF(a[5], a[6]);
        arcTo(path, cur, a[0], a[1], a[2], a[3] != 0, a[4] != 0, end);
        cur = end;
        break;
      }
    }
    prev = cmd;
    // Pairs after a move continue as lines.
    if (cmd == 'M') cmd = 'L';
    else if (cmd == 'm') cmd = 'l';
  }
  return path;
}

namespace {
QHash<QString, QPainterPath> &glyphCache() {
  static QHash<QString, QPainterPath> cache;
  return cache;
}
}  // namespace

const QPainterPath &cachedSvgPath(const QString &data) {
  auto &cache = glyphCache();
  auto it = cache.find(data);
  if (it == cache.end()) it = cache.insert(data, parseSvgPath(data));
  return *it;
}

int svgPathCacheSize() { return int(glyphCache().size()); }
